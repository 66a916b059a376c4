// Decoding: matching by tag with optional and default members, explicit
// and implicit tags, lists, choices, constructed strings, and every
// validation failure.

#include "tesk-asn1x-private.h"
#include "tesk-test-cert.h"
#include "tesk-test-defs.h"
#include "tesk-test-util.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tesktest;

namespace {

// Decodes hand-built DER against the test definition tables and checks each success or the exact
// failure text left in tesk_asn1x_message. Certificate cases start from a valid CertParts
// assembly, and a lambda changes one part before parts.der() joins them. Type cases name a type or
// an OID and give hex input directly. Failures found while matching the definitions are prefixed
// with the name of the node where decoding stopped; failures of the element reader carry no
// prefix. Further tests check that values point into the input, that decoding again resets the
// tree, what validate reports on fresh trees, and how bad arguments are logged.
struct CertCase {
  const char *what;
  std::function<void (CertParts &)> change;
  // Matched as a substring of the full message.
  const char *message;  // nullptr: decodes and validates
};

// Notes on the cases: version sits in an A0 wrapper around an INTEGER. A nine-byte version is too
// long to compare with the listed values, so its text differs from version 3's. A BOOLEAN must
// have one content byte, either 00 or FF. A bit string's unused-bit count must be 0–7, must be 0
// when there are no content bytes, and the unused bits themselves must be zero. In the first
// validity case, the first member is an INTEGER that matches neither time alternative, so the text
// names utcTime.
const CertCase cert_cases[] = {
  { "as made", [] (CertParts &) {}, nullptr },
  { "without version", [] (CertParts &p) { p.version.clear (); }, nullptr },
  { "version 3", [] (CertParts &p) { p.version = tlv (0xA0, tlv (0x02, unhex ("03"))); },
    "version: integer not part of listed set" },
  { "version too long for the list",
    [] (CertParts &p) { p.version = tlv (0xA0, tlv (0x02, unhex ("01 00 00 00 00 00 00 00 00"))); },
    "version: integer not part of list" },
  { "version wrapper is primitive", [] (CertParts &p) { p.version = unhex ("80 01 02"); },
    "version: missing context specific child" },
  { "version wrapper has two children",
    [] (CertParts &p) { p.version = tlv (0xA0, tlv (0x02, "\x02") + tlv (0x02, "\x02")); },
    "version: multiple context specific children" },
  { "version wrapper is universal",
    [] (CertParts &p) { p.version = tlv (0x20, tlv (0x02, "\x02")); },
    "version: missing context specific tag" },
  { "version wraps a boolean", [] (CertParts &p) { p.version = tlv (0xA0, tlv (0x01, "\xFF")); },
    "version: decoded tag did not match expected" },
  { "extension without critical",
    [] (CertParts &p) {
      // An extension of only an OID and an OCTET STRING still decodes, since critical may be left
      // out.
      p.extension = tlv (0x30, der_oid ("55 1D 0F") + tlv (0x04, unhex ("03 02 05 A0")));
    },
    nullptr },
  { "critical is 01",
    [] (CertParts &p) {
      p.extension = tlv (0x30, der_oid ("55 1D 0F") + tlv (0x01, "\x01") + tlv (0x04, ""));
    },
    "critical: boolean must be true or false" },
  { "critical has two bytes",
    [] (CertParts &p) {
      p.extension = tlv (0x30, der_oid ("55 1D 0F") + tlv (0x01, unhex ("FF FF")) + tlv (0x04, ""));
    },
    "critical: invalid length boolean" },
  { "issuerUniqueID present", [] (CertParts &p) { p.unique_ids = unhex ("81 02 00 AA"); },
    nullptr },
  { "both unique IDs present",
    [] (CertParts &p) { p.unique_ids = unhex ("81 02 00 AA 82 02 04 B0"); }, nullptr },
  { "extensions tagged 4", [] (CertParts &p) { p.extensions_tag = "\xA4"; },
    "extensions: decoded tag did not match expected" },
  { "element after the extensions", [] (CertParts &p) { p.after_extensions = unhex ("85 00"); },
    "extensions: encountered extra tag" },
  { "empty extensions list",
    [] (CertParts &p) {
      p.extension.clear ();
      // With no extension member, an empty extensions SEQUENCE inside its A3 wrapper is placed
      // where the extensions follow.
      p.after_extensions = unhex ("A3 02 30 00");
    },
    nullptr },
  { "empty relative name", [] (CertParts &p) { p.subject = tlv (0x30, tlv (0x31, "")); },
    "RelativeDistinguishedName: content size is out of bounds" },
  { "no public key and no extensions",
    [] (CertParts &p) {
      // Removing both trailing parts makes the failure land on the first required member that is
      // missing.
      p.spki.clear ();
      p.extension.clear ();
    },
    "subjectPublicKeyInfo: no decoded value" },
  { "serial in constructed form", [] (CertParts &p) { p.serial = tlv (0x22, tlv (0x02, "\x01")); },
    "serialNumber: structured value of an unexpected type" },
  { "validity in primitive form", [] (CertParts &p) { p.validity = unhex ("10 00"); },
    "validity: primitive value of an unexpected type" },
  { "empty serial", [] (CertParts &p) { p.serial = unhex ("02 00"); },
    "serialNumber: zero length integer" },
  { "empty bit string", [] (CertParts &p) { p.sig_value = unhex ("03 00"); },
    "signature: invalid length bit string" },
  { "eight empty bits", [] (CertParts &p) { p.sig_value = unhex ("03 02 08 00"); },
    "signature: invalid number of empty bits" },
  { "empty bits without bit bytes", [] (CertParts &p) { p.sig_value = unhex ("03 01 03"); },
    "signature: invalid number of empty bits" },
  { "trailing bits set", [] (CertParts &p) { p.sig_value = unhex ("03 02 01 01"); },
    "signature: bit string has invalid trailing bits" },
  { "time is neither UTC nor generalized",
    [] (CertParts &p) {
      p.validity = tlv (0x30, tlv (0x02, "\x01") + tlv (0x18, "20330101120000Z"));
    },
    "utcTime: decoded tag did not match expected" },
  { "UTCTime of eleven digits",
    [] (CertParts &p) {
      p.validity = tlv (0x30, tlv (0x17, "23010112000Z") + tlv (0x18, "20330101120000Z"));
    },
    "utcTime: invalid time content" },
  { "UTCTime without seconds",
    [] (CertParts &p) {
      // A UTCTime with minutes but no seconds is accepted, while the eleven-digit form above is
      // refused.
      p.validity = tlv (0x30, tlv (0x17, "2301011200Z") + tlv (0x18, "20330101120000Z"));
    },
    nullptr },
  { "empty algorithm OID", [] (CertParts &p) { p.sig_alg = tlv (0x30, tlv (0x06, "")); },
    "algorithm: object id encoding is invalid" },
  { "algorithm without parameters",
    [] (CertParts &p) { p.sig_alg = tlv (0x30, der_oid ("2A 86 48 CE 3D 04 03 02")); }, nullptr },
  { "trailing data", [] (CertParts &p) { p.sig_value += unhex ("05 00"); },
    "encountered extra tag" },
};

// A fresh tree is created for every case, so no state carries over between cases.
TEST (DecodeCertificate, Cases)
{
  for (const auto &c : cert_cases) {
    SCOPED_TRACE (c.what);
    CertParts parts;
    c.change (parts);
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
    g_autoptr (GBytes) data = bytes_of (parts.der ());
    const gboolean ok = tesk_asn1x_decode (tree, data);
    if (!c.message) {
      EXPECT_TRUE (ok) << tesk_asn1x_message (tree);
      continue;
    }
    EXPECT_FALSE (ok);
    const gchar *message = tesk_asn1x_message (tree);
    ASSERT_NE (message, nullptr);
    // The full message is printed when the expected text is not found.
    EXPECT_NE (std::string (message).find (c.message), std::string::npos) << message;
  }
}

// Defects of the input as a whole, caught by the element reader before any definition is matched.
TEST (DecodeCertificate, WholeInputRules)
{
  CertParts parts;
  const std::string der = parts.der ();
  struct Case {
    std::string input;
    const char *message;
  } cases[] = {
    { der + unhex ("00"), "extra unexpected trailing data" },
    { der.substr (0, der.size () - 1), "content is not encoded properly" },
    { unhex ("30"), "content is not encoded properly" },
  };
  for (const auto &c : cases) {
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
    g_autoptr (GBytes) data = bytes_of (c.input);
    EXPECT_FALSE (tesk_asn1x_decode (tree, data));
    // Texts of the element reader carry no label.
    EXPECT_STREQ (tesk_asn1x_message (tree), c.message);
  }
}

TEST (DecodeCertificate, IndefiniteLengthForm)
{
  CertParts parts;
  std::string tbs = parts.tbs ();
  // The same certificate content under an indefinite-length outer SEQUENCE, closed by an
  // end-of-contents pair.
  std::string der = unhex ("30 80") + tbs + parts.sig_alg + parts.sig_value + unhex ("00 00");
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  g_autoptr (GBytes) data = bytes_of (der);
  ASSERT_TRUE (tesk_asn1x_decode (tree, data)) << tesk_asn1x_message (tree);
  g_autoptr (GBytes) element = tesk_asn1x_get_element_raw (tree);
  // The raw element spans the whole input, including the 30 80 header and the closing 00 00.
  EXPECT_EQ (g_bytes_get_size (element), der.size ());
  // Written back in definite form.
  g_autoptr (GBytes) encoded = tesk_asn1x_encode (tree, nullptr);
  // Encoding always writes definite lengths, so the output equals the definite-form assembly, not
  // the input.
  EXPECT_EQ (hex (encoded), hex (parts.der ()));
}

TEST (DecodeCertificate, FieldsAreViewsOfTheInput)
{
  CertParts parts;
  parts.unique_ids = unhex ("81 02 00 AA");
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  g_autoptr (GBytes) data = bytes_of (parts.der ());
  ASSERT_TRUE (tesk_asn1x_decode (tree, data));

  gsize n = 0;
  auto *base = static_cast<const guchar *> (g_bytes_get_data (data, &n));
  GNode *serial = tesk_asn1x_node (tree, "tbsCertificate", "serialNumber", NULL);
  // The decoded serial's value lies inside the input buffer, so decoding copies no content.
  auto *value = static_cast<const guchar *> (g_bytes_get_data (anode_of (serial)->value, nullptr));
  EXPECT_GE (value, base);
  EXPECT_LT (value, base + n);

  GNode *uid = tesk_asn1x_node (tree, "tbsCertificate", "issuerUniqueID", NULL);
  guint bits = 0;
  // 81 02 00 AA has an unused-bit count of 0 and one content byte, giving 8 bits.
  g_autoptr (GBytes) raw = tesk_asn1x_get_bits_as_raw (uid, &bits);
  EXPECT_EQ (hex (raw), "AA");
  EXPECT_EQ (bits, 8u);
  EXPECT_FALSE (
      tesk_asn1x_have (tesk_asn1x_node (tree, "tbsCertificate", "subjectUniqueID", NULL)));
}

// A failed decode must leave nothing behind for the next decode of the same tree.
TEST (DecodeCertificate, DecodingAgainStartsOver)
{
  CertParts bad;
  bad.version = tlv (0xA0, tlv (0x02, unhex ("03")));
  CertParts good;
  good.version.clear ();
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  g_autoptr (GBytes) first = bytes_of (bad.der ());
  g_autoptr (GBytes) second = bytes_of (good.der ());
  EXPECT_FALSE (tesk_asn1x_decode (tree, first));
  ASSERT_TRUE (tesk_asn1x_decode (tree, second));
  GNode *version = tesk_asn1x_node (tree, "tbsCertificate", "version", NULL);
  // The second input has no version, so the node ends up with neither a value nor the first
  // decode's failure.
  EXPECT_FALSE (tesk_asn1x_have (version));
  EXPECT_EQ (anode_of (version)->failure, nullptr);
}

// A type name or an OID string, hex input, and the exact expected message.
struct TypeCase {
  const TeskAsn1xDef *defs;
  const char *type;
  const char *der;
  const char *message;  // nullptr: valid
};

// Notes on the cases: TaggedSet members [1] and [2] must appear in tag order. IntSeq holds only
// INTEGERs, so a BOOLEAN is refused, and an empty IntSeq decodes. The size bounds allow 2–4 bytes
// for Range2to4 and exactly 3 for Fixed3. An ENUMERATED whose first byte has the top bit set is
// negative. An OID subidentifier may not begin with the padding byte 80. The constructed octet
// string 24 decodes in both definite and indefinite form.
const TypeCase type_cases[] = {
  { test_misc_asn1_tab, "TaggedSet", "31 06 81 01 FF 82 01 05", nullptr },
  { test_misc_asn1_tab, "TaggedSet", "31 06 82 01 05 81 01 FF",
    "TaggedSet: content must be in ascending order" },
  { test_misc_asn1_tab, "IntSet", "31 06 02 01 02 02 01 01", nullptr },  // order not examined
  { test_misc_asn1_tab, "IntSeq", "30 06 02 01 01 01 01 FF", "IntSeq: invalid mismatched content" },
  { test_misc_asn1_tab, "IntSeq", "30 00", nullptr },
  { test_misc_asn1_tab, "Fixed3", "04 03 41 42 43", nullptr },
  { test_misc_asn1_tab, "Fixed3", "04 02 41 42", "Fixed3: content size is not correct" },
  { test_misc_asn1_tab, "Range2to4", "04 04 41 42 43 44", nullptr },
  { test_misc_asn1_tab, "Range2to4", "04 01 41", "Range2to4: content size is out of bounds" },
  { test_misc_asn1_tab, "Range2to4", "04 05 41 42 43 44 45",
    "Range2to4: content size is out of bounds" },
  { test_misc_asn1_tab, "RangeByName", "04 04 41 42 43 44", nullptr },
  { test_misc_asn1_tab, "RangeByName", "04 05 41 42 43 44 45",
    "RangeByName: content size is out of bounds" },
  { test_pkix_asn1_tab, "2.5.4.6", "13 02 4E 4C", nullptr },
  { test_pkix_asn1_tab, "2.5.4.6", "13 03 4E 4C 44",
    "X520countryName: content size is not correct" },
  { test_misc_asn1_tab, "Bool", "01 01 00", nullptr },
  { test_misc_asn1_tab, "Bool", "01 00", "Bool: invalid length boolean" },
  { test_misc_asn1_tab, "Null", "05 00", nullptr },
  { test_misc_asn1_tab, "Color", "0A 01 02", nullptr },
  { test_misc_asn1_tab, "Color", "0A 01 80", "Color: enumerated must be positive" },
  { test_misc_asn1_tab, "Color", "0A 01 05", "Color: integer not part of listed set" },
  { test_misc_asn1_tab, "Oid", "06 03 2A 86 00", nullptr },
  { test_misc_asn1_tab, "Oid", "06 03 2A 80 01", "Oid: object id encoding is invalid" },
  { test_misc_asn1_tab, "OptChoice", "30 02 05 00", nullptr },  // absent optional choice
  { test_misc_asn1_tab, "OptChoice", "30 05 05 00 02 01 07", nullptr },
  { test_misc_asn1_tab, "OptChoice", "30 04 05 00 05 00", "i: decoded tag did not match expected" },
  { test_misc_asn1_tab, "OptChoice", "30 08 05 00 02 01 07 01 01 00", "c: encountered extra tag" },
  { test_misc_asn1_tab, "DupChoice", "02 01 07", "DupChoice: only one choice may be set" },
  { test_misc_asn1_tab, "TimeChoice", "01 01 FF", "utcTime: decoded tag did not match expected" },
  { test_misc_asn1_tab, "Defaults", "30 02 05 00", nullptr },
  { test_misc_asn1_tab, "Defaults", "30 08 01 01 00 02 01 09 05 00", nullptr },
  { test_misc_asn1_tab, "PairSeq", "30 03 02 01 01", nullptr },
  { test_misc_asn1_tab, "PairSeq", "30 03 01 01 00", "first: decoded tag did not match expected" },
  { test_misc_asn1_tab, "ExplicitInt", "A5 03 02 01 09", nullptr },
  { test_misc_asn1_tab, "AppImplicitInt", "47 01 09", nullptr },
  { test_misc_asn1_tab, "Octets", "24 08 04 02 41 42 04 02 43 44", nullptr },
  { test_misc_asn1_tab, "Octets", "24 80 04 02 41 42 00 00", nullptr },
  { test_misc_asn1_tab, "Holder", "30 03 06 01 2A", nullptr },
  { test_misc_asn1_tab, "Holder", "30 08 06 01 2A 30 03 02 01 05", nullptr },
  { test_misc_asn1_tab, "ExplicitAny", "30 05 A0 03 02 01 05", nullptr },
  { test_misc_asn1_tab, "Times",
    "30 2A 17 0D 32 33 30 31 30 31 31 32 30 30 30 30 5A "
    "18 0F 32 30 32 33 30 31 30 31 31 32 30 30 30 30 5A "
    "17 08 32 33 30 31 30 31 30 30",
    nullptr },
};

TEST (DecodeTypes, Cases)
{
  for (const auto &c : type_cases) {
    // The trace names both the type and the input, because several cases share a type.
    SCOPED_TRACE (std::string (c.type) + " " + c.der);
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (c.defs, c.type);
    ASSERT_NE (tree, nullptr);
    g_autoptr (GBytes) data = bytes_of (unhex (c.der));
    const gboolean ok = tesk_asn1x_decode (tree, data);
    if (!c.message) {
      EXPECT_TRUE (ok) << tesk_asn1x_message (tree);
    } else {
      EXPECT_FALSE (ok);
      EXPECT_STREQ (tesk_asn1x_message (tree), c.message);
    }
  }
}

TEST (DecodeTypes, SizeBoundFromAnIntegerDefinition)
{
  // Lengths on either side of the bound of 128 taken from an integer definition: 1 and 128 pass,
  // 129 fails.
  for (size_t n : { size_t (1), size_t (128), size_t (129) }) {
    SCOPED_TRACE (n);
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_pkix_asn1_tab, "Pkcs9email");
    g_autoptr (GBytes) data = bytes_of (tlv (0x16, std::string (n, 'a')));
    const gboolean ok = tesk_asn1x_decode (tree, data);
    EXPECT_EQ (ok, n <= 128);
    if (!ok) {
      EXPECT_STREQ (tesk_asn1x_message (tree), "Pkcs9email: content size is out of bounds");
    }
  }
}

// A NULL with one content byte is refused, yet no message is set.
TEST (DecodeTypes, NonEmptyNullFailsWithoutText)
{
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "Null");
  g_autoptr (GBytes) data = bytes_of (unhex ("05 01 00"));
  EXPECT_FALSE (tesk_asn1x_decode (tree, data));
  EXPECT_EQ (tesk_asn1x_message (tree), nullptr);
}

// An INTEGER fails every time alternative before the one named other accepts it.
TEST (DecodeTypes, ChoiceTriesEveryAlternative)
{
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "TimeChoice");
  g_autoptr (GBytes) data = bytes_of (unhex ("02 01 07"));
  ASSERT_TRUE (tesk_asn1x_decode (tree, data));
  GNode *chosen = tesk_asn1x_get_choice (tree);
  ASSERT_NE (chosen, nullptr);
  EXPECT_STREQ (tesk_asn1x_name (chosen), "other");
  // Alternatives that did not match leave no failure behind once one did.
  EXPECT_EQ (tesk_asn1x_message (tree), nullptr);
  // The alternative before the chosen one stays unmarked.
  EXPECT_FALSE (anode_of (chosen->prev)->chosen);
}

// Validation of trees that were never decoded. Only the empty SEQUENCE OF needs no value. Defaults
// reports only tail, so its defaulted members are not counted as missing.
TEST (Validate, FreshTreesAndChoices)
{
  struct Case {
    const char *type;
    const char *message;
  } cases[] = {
    { "Int", "Int: missing value" },       { "TimeChoice", "TimeChoice: one choice must be set" },
    { "PairSeq", "first: missing value" }, { "IntSeq", nullptr },
    { "Defaults", "tail: missing value" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.type);
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, c.type);
    EXPECT_EQ (tesk_asn1x_validate (tree, TRUE), c.message == nullptr);
    EXPECT_STREQ (tesk_asn1x_message (tree), c.message);
  }
}

// Each refused call logs one assertion in call order. The unknown type name Nope fails inside the
// _full variant on its asn check.
TEST (Decode, Preconditions)
{
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "Int");
  g_autoptr (GBytes) data = bytes_of (unhex ("02 01 01"));
  LogCapture log;
  EXPECT_FALSE (tesk_asn1x_decode (nullptr, data));
  EXPECT_FALSE (tesk_asn1x_decode (tree, nullptr));
  EXPECT_EQ (tesk_asn1x_create_and_decode (nullptr, "Int", data), nullptr);
  EXPECT_EQ (tesk_asn1x_create_and_decode (test_misc_asn1_tab, nullptr, data), nullptr);
  EXPECT_EQ (tesk_asn1x_create_and_decode (test_misc_asn1_tab, "Int", nullptr), nullptr);
  EXPECT_EQ (tesk_asn1x_create_and_decode (test_misc_asn1_tab, "Nope", data), nullptr);
  EXPECT_FALSE (tesk_asn1x_validate (nullptr, TRUE));
  EXPECT_EQ (log.problems (), (std::vector<std::string> {
                                  assertion ("tesk_asn1x_decode", "asn != NULL"),
                                  assertion ("tesk_asn1x_decode", "data != NULL"),
                                  assertion ("tesk_asn1x_create_and_decode", "defs != NULL"),
                                  assertion ("tesk_asn1x_create_and_decode", "identifier != NULL"),
                                  assertion ("tesk_asn1x_create_and_decode", "data != NULL"),
                                  assertion ("tesk_asn1x_create_and_decode_full", "asn"),
                                  assertion ("tesk_asn1x_validate", "asn"),
                              }));
}

// Types can also be looked up by OID. The one-character value breaks the two-character size, so no
// tree comes back.
TEST (Decode, CreateAndDecodeByOidAndFailure)
{
  g_autoptr (GBytes) good = bytes_of (unhex ("13 02 4E 4C"));
  g_autoptr (TeskAsn1xTree) tree =
      tesk_asn1x_create_and_decode (test_pkix_asn1_tab, "2.5.4.6", good);
  ASSERT_NE (tree, nullptr);
  EXPECT_EQ (tesk_asn1x_type (tree), TESK_ASN1X_PRINTABLE_STRING);
  g_autoptr (GBytes) bad = bytes_of (unhex ("13 01 4E"));
  EXPECT_EQ (tesk_asn1x_create_and_decode (test_pkix_asn1_tab, "2.5.4.6", bad), nullptr);
}

// The empty input logs one problem from the element reader, yet the failure is reported as a tag
// mismatch on the root.
TEST (Decode, EmptyInputFailsOnTheRoot)
{
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "Int");
  g_autoptr (GBytes) data = g_bytes_new (nullptr, 0);
  LogCapture log;
  EXPECT_FALSE (tesk_asn1x_decode (tree, data));
  EXPECT_STREQ (tesk_asn1x_message (tree), "Int: decoded tag did not match expected");
  EXPECT_EQ (log.problems ().size (), 1u);
}

}  // namespace
