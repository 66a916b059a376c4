// Parsers of extension values and the quarks of their identifiers. Values
// are written out byte by byte, so each row shows the encoding it tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "der.h"
#include "sero.h"
#include "sero-fixtures.h"

namespace {

using derb::from_hex;

// Wraps the bytes of a spaced hex row in a GBytes that the caller owns and releases with
// g_bytes_unref, as every loop below does; the empty row in BasicConstraints turns into empty
// data, which must fail.
GBytes *
hex_bytes (const char *hex)
{
  return serotest::bytes (from_hex (hex));
}

// The quark from each getter must turn back, through g_quark_to_string, into exactly the dotted
// identifier beside it, so a getter that registers any other spelling fails here.
TEST (SeroOids, QuarksOfTheDottedIdentifiers)
{
  // Each row pairs a getter, held as a function pointer, with its expected text, so checking one
  // more identifier takes only one more row.
  struct Case {
    GQuark (*get) ();
    const char *oid;
  } cases[] = {
    { _sero_oid_basic_constraints_get_quark, "2.5.29.19" },
    { _sero_oid_extended_key_usage_get_quark, "2.5.29.37" },
    { _sero_oid_subject_key_identifier_get_quark, "2.5.29.14" },
    { _sero_oid_key_usage_get_quark, "2.5.29.15" },
    { _sero_oid_subject_alt_name_get_quark, "2.5.29.17" },
  };
  for (const auto &c : cases)
    EXPECT_STREQ (g_quark_to_string (c.get ()), c.oid);
}

// Each row holds the encoded value, whether parsing must succeed, and the CA flag and path length
// expected on success; -1 stands for a path length the value leaves out, as the rows "30 03 01 01
// FF" and "30 00" show.
TEST (SeroExtensions, BasicConstraints)
{
  struct Case {
    const char *value;
    gboolean ok;
    gboolean ca;
    gint path_len;
  } cases[] = {
    { "30 03 01 01 FF", TRUE, TRUE, -1 },
    { "30 06 01 01 FF 02 01 03", TRUE, TRUE, 3 },
    { "30 00", TRUE, FALSE, -1 },
    { "30 03 02 01 00", TRUE, FALSE, 0 },
    { "30 03 01 01 FF 00", FALSE, FALSE, -1 },           // a byte after the value
    { "30 03 02 01 FF", FALSE, FALSE, -1 },              // negative path length
    { "30 07 02 05 01 00 00 00 00", FALSE, FALSE, -1 },  // path length beyond gint
    { "30 06 02 01 03 01 01 FF", FALSE, FALSE, -1 },     // fields out of order
    { "30 04 01 02 FF FF", FALSE, FALSE, -1 },           // a boolean of two bytes
    { "04 00", FALSE, FALSE, -1 },
    { "30 84 FF FF FF FF", FALSE, FALSE, -1 },
    { "30 80 01 01 FF 00 00", FALSE, FALSE, -1 },  // an indefinite length
    { "", FALSE, FALSE, -1 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.value);
    GBytes *data = hex_bytes (c.value);
    // Both outputs start at 7, which no row expects, so the failure branch can tell outputs left
    // alone from outputs written before the parser found the fault.
    gboolean ca = 7;
    gint path_len = 7;
    EXPECT_EQ (_sero_certificate_extension_basic_constraints (data, &ca, &path_len), c.ok);
    if (c.ok) {
      EXPECT_EQ (ca, c.ca);
      EXPECT_EQ (path_len, c.path_len);
      // A value that parses must parse again with both outputs null, so callers that want only the
      // verdict may pass nullptr for either output.
      EXPECT_TRUE (_sero_certificate_extension_basic_constraints (data, nullptr, nullptr));
    } else {
      // On failure even a partial write counts: a CA flag stored before a trailing byte is found
      // would leave ca at 1, not 7.
      EXPECT_EQ (ca, 7) << "outputs changed on failure";
      EXPECT_EQ (path_len, 7);
    }
    g_bytes_unref (data);
  }
}

// Rows give the value, whether it parses, and the dotted identifiers expected in encoding order;
// an empty SEQUENCE yields an empty list, not a failure.
TEST (SeroExtensions, ExtendedKeyUsage)
{
  struct Case {
    const char *value;
    bool ok;
    std::vector<std::string> oids;
  } cases[] = {
    { "30 14 06 08 2B 06 01 05 05 07 03 01 06 08 2B 06 01 05 05 07 03 02",
      true,
      { "1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2" } },
    { "30 0A 06 08 2B 06 01 05 05 07 03 04", true, { "1.3.6.1.5.5.7.3.4" } },
    { "30 00", true, {} },
    { "30 03 02 01 01", false, {} },
    { "30 0A 06 08 2B 06 01 05 05 07 03", false, {} },
    { "30 03 06 01 80", false, {} },     // an arc that never ends
    { "30 04 06 02 80 01", false, {} },  // an arc padded with a leading 0x80
    { "06 03 2B 06 01", false, {} },
    { "30 80 06 03 2B 06 01 00 00", false, {} },  // an indefinite length
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.value);
    GBytes *data = hex_bytes (c.value);
    // A good value gives a caller-owned array ended by a 0 quark, freed with g_free; a bad one
    // gives nullptr, which g_free below also accepts.
    GQuark *quarks = _sero_certificate_extension_extended_key_usage (data);
    if (!c.ok) {
      EXPECT_EQ (quarks, nullptr);
    } else {
      ASSERT_NE (quarks, nullptr);
      std::vector<std::string> got;
      // Stops at the 0 terminator; comparing whole vectors also checks that no identifier is
      // missing, repeated or reordered.
      for (GQuark *q = quarks; *q; q++)
        got.push_back (g_quark_to_string (*q));
      EXPECT_EQ (got, c.oids);
    }
    g_free (quarks);
    g_bytes_unref (data);
  }
}

// A row gives the value and the hex of the identifier it must yield, or nullptr when nothing may
// come out, which covers an empty OCTET STRING as well as other tags, a length past the data and a
// constructed encoding.
TEST (SeroExtensions, SubjectKeyIdentifier)
{
  struct Case {
    const char *value;
    const char *id;  // hex, or nullptr for none
  } cases[] = {
    { "04 04 01 02 03 04", "01 02 03 04" },
    { "04 00", nullptr },
    { "03 02 00 01", nullptr },
    { "04 05 01 02", nullptr },
    { "24 06 04 04 01 02 03 04", nullptr },  // an OCTET STRING in pieces
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.value);
    GBytes *data = hex_bytes (c.value);
    // n starts at 99 so the failing rows prove the length is set to 0, not merely left alone.
    gsize n = 99;
    auto *id =
        static_cast<guchar *> (_sero_certificate_extension_subject_key_identifier (data, &n));
    if (!c.id) {
      EXPECT_EQ (id, nullptr);
      EXPECT_EQ (n, 0u);
    } else {
      ASSERT_NE (id, nullptr);
      EXPECT_EQ (std::string (reinterpret_cast<char *> (id), n), from_hex (c.id));
    }
    g_free (id);
    g_bytes_unref (data);
  }
}

// A usage with bit number k sets 1 << k, where bit 0 is the top bit of the first octet after the
// unused-bits count. Worked: "03 02 05 A0" has 5 unused bits and octet 1010 0000, so bits 0 and 2
// are set and the mask is 0x1 | 0x4 = 0x5; in "03 02 01 FF" one unused bit drops the lowest,
// leaving bits 0 to 6, 0x7f.
TEST (SeroExtensions, KeyUsageMaskFollowsTheBitNumbers)
{
  struct Case {
    const char *value;
    gboolean ok;
    gulong mask;
  } cases[] = {
    { "03 02 05 A0", TRUE, 0x1 | 0x4 },       // digital signature, key encipherment
    { "03 02 01 06", TRUE, 0x20 | 0x40 },     // certificate and revocation list signature
    { "03 03 07 80 80", TRUE, 0x1 | 0x100 },  // digital signature, decipher only
    { "03 02 01 FF", TRUE, 0x7f },            // the unused last bit is not counted
    { "03 01 00", TRUE, 0 },
    { "03 02 08 80", FALSE, 0 },  // more than 7 unused bits
    { "03 01 03", FALSE, 0 },     // unused bits but no octets
    { "04 01 00", FALSE, 0 },
    { "03 02 00", FALSE, 0 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.value);
    GBytes *data = hex_bytes (c.value);
    // Starting from 0xdead, the exact match on success shows the mask is replaced, not ORed into:
    // 0xdead | 0x5 would still be 0xdead.
    gulong mask = 0xdead;
    EXPECT_EQ (_sero_certificate_extension_key_usage (data, &mask), c.ok);
    EXPECT_EQ (mask, c.ok ? c.mask : 0xdead);
    g_bytes_unref (data);
  }
}

// Every name is built with the derb helpers and all are put into one SEQUENCE, so a single parse
// must return them in row order, each with its type, description, display text and raw encoding.
TEST (SeroExtensions, SubjectAltNames)
{
  using namespace derb;
  // The two otherName values differ in their type identifier and inner value; the first must
  // display its UTF8 text, the second nothing.
  const Bytes other_known =
      tlv (0xa0, cat ({ oid ("1.3.6.1.5.5.7.8.5"), tlv (0xa0, utf8 ("me@xmpp.example")) }));
  const Bytes other_unknown = tlv (0xa0, cat ({ oid ("1.2.3.4"), tlv (0xa0, octets ("x")) }));
  // Directory names display as TYPE=value pairs joined by ", ", with a comma inside a value
  // escaped by a backslash: "CN=Dir\, Inc, O=Org".
  const Bytes dir =
      tlv (0xa4, name ({ { "2.5.4.3", utf8 ("Dir, Inc") }, { "2.5.4.10", utf8 ("Org") } }));
  // An attribute without a known type shows as the hex of its encoding,
  // which is not escaped; a value that only begins with "#" is.
  const Bytes dir_hex =
      tlv (0xa4, name ({ { "2.5.4.15", utf8 ("Private") }, { "2.5.4.3", utf8 ("#1 a+b") } }));
  // display is nullptr for an IP entry of eight bytes, a DNS name holding a newline, the second
  // otherName, and the X400 and EDI entries.
  struct Case {
    Bytes name;
    SeroGeneralNameType type;
    const char *description;
    const char *display;  // nullptr for none
  } cases[] = {
    { tlv (0x82, "example.org"), SERO_GENERAL_NAME_DNS, "DNS", "example.org" },
    { tlv (0x81, "a@example.org"), SERO_GENERAL_NAME_RFC822, "Email", "a@example.org" },
    { tlv (0x87, from_hex ("C0 00 02 01")), SERO_GENERAL_NAME_IP, "IP Address", "192.0.2.1" },
    { tlv (0x87, from_hex ("20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01")),
      SERO_GENERAL_NAME_IP, "IP Address", "2001:db8::1" },
    { tlv (0x87, from_hex ("C0 00 02 00 FF FF FF 00")), SERO_GENERAL_NAME_IP, "IP Address",
      nullptr },
    { tlv (0x86, "https://example.org/"), SERO_GENERAL_NAME_URI, "URI", "https://example.org/" },
    { tlv (0x82, "bad\nname"), SERO_GENERAL_NAME_DNS, "DNS", nullptr },
    { tlv (0x88, from_hex ("2A 03 04")), SERO_GENERAL_NAME_REGISTERED_ID, "Registered ID",
      "1.2.3.4" },
    { dir, SERO_GENERAL_NAME_DN, "Directory Name", "CN=Dir\\, Inc, O=Org" },
    { dir_hex, SERO_GENERAL_NAME_DN, "Directory Name",
      "2.5.4.15=#0C0750726976617465, CN=\\#1 a\\+b" },
    { other_known, SERO_GENERAL_NAME_OTHER, "Other Name", "me@xmpp.example" },
    { other_unknown, SERO_GENERAL_NAME_OTHER, "Other Name", nullptr },
    { tlv (0xa3, seq ({})), SERO_GENERAL_NAME_X400, "X400 Address", nullptr },
    { tlv (0xa5, seq ({})), SERO_GENERAL_NAME_EDI, "EDI Party Name", nullptr },
  };
  Bytes all;
  for (const auto &c : cases)
    all += c.name;
  GBytes *data = serotest::bytes (tlv (0x30, all));
  GArray *names = _sero_certificate_extension_subject_alt_name (data);
  ASSERT_NE (names, nullptr);
  // Equal counts, with entry i checked against cases[i], prove that no name is dropped, merged or
  // reordered.
  ASSERT_EQ (names->len, G_N_ELEMENTS (cases));
  for (guint i = 0; i < names->len; i++) {
    const auto &c = cases[i];
    const auto &got = g_array_index (names, SeroGeneralName, i);
    SCOPED_TRACE (c.description);
    EXPECT_EQ (got.type, guint32 (c.type));
    EXPECT_STREQ (got.description, c.description);
    EXPECT_STREQ (got.display, c.display);
    gsize n = 0;
    // raw must be the whole tag, length and content of the name, so it can be compared with the
    // row's full encoding.
    const char *raw = static_cast<const char *> (g_bytes_get_data (got.raw, &n));
    EXPECT_EQ (std::string (raw, n), c.name) << "raw is the whole encoded name";
  }
  _sero_general_names_free (names);
  g_bytes_unref (data);
}

// Any damaged name, unknown tag, untagged entry or trailing byte makes the whole extension give
// nullptr rather than a shorter list.
TEST (SeroExtensions, DamagedSubjectAltNamesGiveNothing)
{
  using namespace derb;
  // "30 05 82 03 61" declares a SEQUENCE of five bytes with only three after its header, so the
  // DNS name runs past the data.
  const Bytes cases[] = {
    seq ({ tlv (0xa2, tlv (0x16, "x")) }),      // a DNS name must be primitive
    seq ({ tlv (0x89, "x") }),                  // no such alternative
    seq ({ tlv (0x16, "x") }),                  // untagged
    seq ({ tlv (0x82, "ok") }) + Bytes (1, 0),  // a byte after the names
    from_hex ("30 05 82 03 61"),
    from_hex ("30 80 82 02 6F 6B 00 00"),  // an indefinite length
    octets ("x"),
  };
  for (const auto &value : cases) {
    GBytes *data = serotest::bytes (value);
    EXPECT_EQ (_sero_certificate_extension_subject_alt_name (data), nullptr);
    g_bytes_unref (data);
  }
  // Freeing nullptr must be accepted, since nullptr is what every failing parse above returns.
  _sero_general_names_free (nullptr);
}

}  // namespace
