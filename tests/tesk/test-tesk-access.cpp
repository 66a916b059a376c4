// Typed value access: defaults, integer forms, strings, bit strings, OIDs,
// choices, raw elements, the ANY accessors, and encoding.

#include "tesk-asn1x-modules.h"
#include "tesk-asn1x-private.h"
#include "tesk-test-cert.h"
#include "tesk-test-defs.h"
#include "tesk-test-util.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tesktest;

namespace {

// A new tree of the type, to be held with g_autoptr (TeskAsn1xTree).
GNode *
create (const char *type)
{
  // Records a non-fatal test failure naming the type when the table has no such type, but still
  // returns the null tree to the caller.
  GNode *tree = tesk_asn1x_create (test_misc_asn1_tab, type);
  EXPECT_NE (tree, nullptr) << type;
  return tree;
}

std::string
encoded (GNode *node)
{
  // No allocator is passed, so the encoder's own is used; a failed encode yields the marker text
  // "(none)", so comparisons always get a string to check.
  g_autoptr (GBytes) out = tesk_asn1x_encode (node, nullptr);
  return out ? hex (out) : "(none)";
}

TEST (AccessDefaults, AbsentFieldsReadAsTheirDefault)
{
  CertParts parts;
  // Clearing the version leaves the certificate with no explicit version field, so the reader must
  // fall back to its default.
  parts.version.clear ();
  // The extension holds only an OID and an OCTET STRING, with no BOOLEAN between them, so its
  // critical member is absent.
  parts.extension = tlv (0x30, der_oid ("55 1D 0F") + tlv (0x04, unhex ("03 02 05 A0")));
  g_autoptr (TeskAsn1xTree) cert = decoded (test_pkix_asn1_tab, "Certificate", parts.der ());

  // Starting from 99 shows that the getter really wrote the default 0 and did not just leave the
  // variable untouched.
  gulong version = 99;
  GNode *vnode = tesk_asn1x_node (cert, "tbsCertificate", "version", NULL);
  EXPECT_TRUE (tesk_asn1x_get_integer_as_ulong (vnode, &version));
  EXPECT_EQ (version, 0u);

  // TRUE is the opposite of the expected default, so a getter that wrote nothing would make the
  // check below fail.
  gboolean critical = TRUE;
  GNode *cnode = tesk_asn1x_node (cert, "tbsCertificate", "extensions", 1, "critical", NULL);
  ASSERT_NE (cnode, nullptr);
  EXPECT_TRUE (tesk_asn1x_get_boolean (cnode, &critical));
  EXPECT_FALSE (critical);

  // Without value or default there is nothing to read.
  g_autoptr (TeskAsn1xTree) plain = create ("Bool");
  gboolean b;
  // A Bool tree with neither a decoded value nor a default makes the getter return FALSE.
  EXPECT_FALSE (tesk_asn1x_get_boolean (plain, &b));
  g_autoptr (TeskAsn1xTree) defs = create ("Defaults");
  // The expectations show that the Defaults type gives flag the default TRUE and num the default
  // 7.
  EXPECT_TRUE (tesk_asn1x_get_boolean (tesk_asn1x_node (defs, "flag", NULL), &b));
  EXPECT_TRUE (b);
  gulong num = 0;
  EXPECT_TRUE (tesk_asn1x_get_integer_as_ulong (tesk_asn1x_node (defs, "num", NULL), &num));
  EXPECT_EQ (num, 7u);
}

TEST (AccessDefaults, SettingTheDefaultRemovesTheValue)
{
  g_autoptr (TeskAsn1xTree) tbs = tesk_asn1x_create (test_pkix_asn1_tab, "TBSCertificate");
  GNode *version = tesk_asn1x_node (tbs, "version", NULL);
  // A version of 2 is stored as the one content byte 02.
  tesk_asn1x_set_integer_as_ulong (version, 2);
  EXPECT_EQ (hex (anode_of (version)->value), "02");
  // Writing 0, the default, clears the stored value rather than storing 00, because DER leaves a
  // value equal to its default out of the encoding.
  tesk_asn1x_set_integer_as_ulong (version, 0);
  EXPECT_EQ (anode_of (version)->value, nullptr);

  g_autoptr (TeskAsn1xTree) ext = tesk_asn1x_create (test_pkix_asn1_tab, "Extension");
  GNode *critical = tesk_asn1x_node (ext, "critical", NULL);
  tesk_asn1x_set_boolean (critical, TRUE);
  EXPECT_EQ (hex (anode_of (critical)->value), "FF");
  tesk_asn1x_set_boolean (critical, FALSE);
  EXPECT_EQ (anode_of (critical)->value, nullptr);

  // Bool has no default, so FALSE is kept and written out as a full element.
  g_autoptr (TeskAsn1xTree) plain = create ("Bool");
  tesk_asn1x_set_boolean (plain, FALSE);
  EXPECT_EQ (encoded (plain), "01 01 00");
}

TEST (AccessBoolean, OddByteIsNotReached)
{
  g_autoptr (TeskAsn1xTree) tree = create ("Bool");
  // The content byte 01 is neither 00 nor FF, the only two BOOLEAN contents DER allows.
  anode_take_value (tree, g_bytes_new ("\x01", 1));
  // The getter fails without writing through the pointer and logs a single not-reached problem.
  gboolean value = TRUE;
  LogCapture log;
  EXPECT_FALSE (tesk_asn1x_get_boolean (tree, &value));
  ASSERT_EQ (log.problems ().size (), 1u);
  EXPECT_TRUE (is_not_reached (log.problems ()[0]));
}

TEST (AccessInteger, MinimalEncoding)
{
  // Each content is the shortest two's complement form. A leading 00 is added only when the top
  // bit is set: 128 is 0x80, so it becomes 00 80, while 127 stays 7F. The last case assumes a
  // 64-bit unsigned long, which needs nine bytes.
  const struct {
    gulong value;
    const char *content;
  } cases[] = {
    { 0, "00" },
    { 127, "7F" },
    { 128, "00 80" },
    { 255, "00 FF" },
    { 256, "01 00" },
    { 0x12345678, "12 34 56 78" },
    { G_MAXULONG, "00 FF FF FF FF FF FF FF FF" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.content);
    g_autoptr (TeskAsn1xTree) tree = create ("Int");
    // The value is written with the unsigned setter and read back raw, so this checks the minimal
    // encoding the setter produced.
    tesk_asn1x_set_integer_as_ulong (tree, c.value);
    g_autoptr (GBytes) raw = tesk_asn1x_get_integer_as_raw (tree);
    EXPECT_EQ (hex (raw), c.content);
    gulong back = 0;
    // Nine bytes do not read back as an unsigned long.
    EXPECT_EQ (tesk_asn1x_get_integer_as_ulong (tree, &back), c.value != G_MAXULONG);
    if (c.value != G_MAXULONG) {
      EXPECT_EQ (back, c.value);
    }
  }
}

TEST (AccessInteger, UnsignedMagnitudes)
{
  const struct {
    const char *content;
    // The cases strip leading zero bytes: 00 00 01 becomes 01 and 00 FF becomes FF. A lone 00 is
    // kept as one byte, 7F 00 is unchanged, and FF is refused because its top bit makes it
    // negative.
    const char *usg;  // nullptr: refused with the warning
  } cases[] = {
    { "00 FF", "FF" },    { "00 00 01", "01" }, { "00", "00" },
    { "7F 00", "7F 00" }, { "FF", nullptr },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.content);
    g_autoptr (TeskAsn1xTree) tree =
        decoded (test_misc_asn1_tab, "Int", tlv (0x02, unhex (c.content)));
    LogCapture log;
    g_autoptr (GBytes) usg = tesk_asn1x_get_integer_as_usg (tree);
    if (c.usg) {
      EXPECT_EQ (hex (usg), c.usg);
      EXPECT_TRUE (log.problems ().empty ());
    } else {
      EXPECT_EQ (usg, nullptr);
      EXPECT_EQ (log.problems (), std::vector<std::string> { "invalid two's complement integer" });
    }
  }
}

TEST (AccessInteger, RawAndUnsignedSetters)
{
  g_autoptr (TeskAsn1xTree) tree = create ("Int");
  // 80 01 has its top bit set, so read as two's complement it is negative.
  g_autoptr (GBytes) negative = bytes_of (unhex ("80 01"));
  {
    LogCapture log;
    // The raw setter refuses a negative integer and logs one problem, and it stores nothing.
    tesk_asn1x_set_integer_as_raw (tree, negative);
    EXPECT_EQ (log.problems (), std::vector<std::string> { "integer is not two's complement" });
    EXPECT_EQ (anode_of (tree)->value, nullptr);
    // A refused buffer handed over with take is released, not leaked.
    tesk_asn1x_take_integer_as_raw (tree, g_bytes_ref (negative));
  }

  // The usg setter treats the same bytes as a magnitude and puts 00 in front, which gives three
  // content bytes.
  tesk_asn1x_set_integer_as_usg (tree, negative);
  EXPECT_EQ (encoded (tree), "02 03 00 80 01");
  // Reading back as usg strips that added zero again.
  g_autoptr (GBytes) usg = tesk_asn1x_get_integer_as_usg (tree);
  EXPECT_EQ (hex (usg), "80 01");
  {
    LogCapture log;
    EXPECT_EQ (tesk_asn1x_get_integer_as_raw (tree), nullptr);
    EXPECT_EQ (log.problems ().size (), 1u);
  }

  g_autoptr (GBytes) positive = bytes_of (unhex ("01 02"));
  // 01 02 is positive and already minimal, so it is stored as given.
  tesk_asn1x_set_integer_as_raw (tree, positive);
  EXPECT_EQ (encoded (tree), "02 02 01 02");
  // The empty buffer has no data.
  g_autoptr (GBytes) empty = g_bytes_new (nullptr, 0);
  LogCapture log;
  // The assertion is reported from the take variant, so the set variant hands its buffer on to
  // take, which refuses the empty buffer because it has no data pointer.
  tesk_asn1x_set_integer_as_raw (tree, empty);
  EXPECT_EQ (log.problems (), std::vector<std::string> {
                                  assertion ("tesk_asn1x_take_integer_as_raw", "p != NULL") });
}

TEST (AccessEnumerated, NamedValues)
{
  // The element has ENUMERATED tag 0A and value 1, which the Color type names green.
  g_autoptr (TeskAsn1xTree) tree = decoded (test_misc_asn1_tab, "Color", unhex ("0A 01 01"));
  EXPECT_EQ (tesk_asn1x_get_enumerated (tree), g_quark_from_string ("green"));
  tesk_asn1x_set_enumerated (tree, g_quark_from_string ("blue"));
  EXPECT_EQ (encoded (tree), "0A 01 02");
  LogCapture log;
  // A name that Color does not define fails the setter's precondition, and the encoding keeps the
  // earlier value blue.
  tesk_asn1x_set_enumerated (tree, g_quark_from_string ("purple"));
  EXPECT_EQ (log.problems (), std::vector<std::string> {
                                  assertion ("tesk_asn1x_set_enumerated", "opt && opt->value") });
  EXPECT_EQ (encoded (tree), "0A 01 02");
}

TEST (AccessBits, NumbersAndRawBits)
{
  g_autoptr (TeskAsn1xTree) tree = create ("Bits");
  // Bits are laid out with the most significant bit first. 0x101 in 9 bits is 1 0000 0001, which
  // fills to 1000 0000 1000 0000, that is 80 80. That leaves 16 - 9 = 7 unused bits.
  tesk_asn1x_set_bits_as_ulong (tree, 0x101, 9);
  EXPECT_EQ (hex (anode_of (tree)->value), "80 80");
  EXPECT_EQ (anode_of (tree)->bits_empty, 7u);
  gulong value = 0;
  guint n_bits = 0;
  EXPECT_TRUE (tesk_asn1x_get_bits_as_ulong (tree, &value, &n_bits));
  EXPECT_EQ (value, 0x101u);
  EXPECT_EQ (n_bits, 9u);
  // The first content byte, 07, is the unused-bit count that BIT STRING encoding puts in front of
  // the data.
  EXPECT_EQ (encoded (tree), "03 03 07 80 80");

  g_autoptr (GBytes) raw = bytes_of (unhex ("FF FF"));
  // Only the first 12 bits are kept, so FF FF becomes FF F0 and 4 bits are left unused.
  tesk_asn1x_set_bits_as_raw (tree, raw, 12);
  EXPECT_EQ (encoded (tree), "03 03 04 FF F0");
  g_autoptr (GBytes) back = tesk_asn1x_get_bits_as_raw (tree, &n_bits);
  EXPECT_EQ (n_bits, 12u);

  // Exactly 8 bits fill one byte, so the unused count is 00.
  tesk_asn1x_set_bits_as_ulong (tree, 0xA5, 8);
  EXPECT_EQ (encoded (tree), "03 02 00 A5");

  LogCapture log;
  // 65 bits cannot come from a 64-bit unsigned long, so the precondition fails.
  tesk_asn1x_set_bits_as_ulong (tree, 1, 65);
  EXPECT_EQ (log.problems (),
             std::vector<std::string> {
                 assertion ("tesk_asn1x_set_bits_as_ulong", "n_bits <= sizeof (gulong) * 8") });
  g_autoptr (GBytes) nine = bytes_of (std::string (9, '\x01'));
  // 72 bits are more than an unsigned long holds, so reading them as a number fails.
  tesk_asn1x_set_bits_as_raw (tree, nine, 72);
  EXPECT_FALSE (tesk_asn1x_get_bits_as_ulong (tree, &value, &n_bits));
}

struct OidCase {
  const char *text;
  const char *content;  // nullptr: does not encode
};

const OidCase oid_cases[] = {
  { "1.2.840.113549", "2A 86 48 86 F7 0D" },
  { "2.5.4.3", "55 04 03" },
  { "1.2.0", "2A 00" },
  { "1.2.98305", "2A 86 80 01" },  // an inner 0x80 group is an ordinary digit
  { "1.3.6.1.4.1.2147483647", "2B 06 01 04 01 87 FF FF FF 7F" },
  { "2.47.1", "7F 01" },
  { "2.999.3", "88 37 03" },
  { "1.2", nullptr },
  { "1", nullptr },
  { "1..2", nullptr },
  { ".1.2", nullptr },
  { "1.2.", nullptr },
  { "1.2.x", nullptr },
  { "1.2.2147483648", nullptr },  // past a signed 32-bit arc
  { "3.1.1", nullptr },
  { "1.40.1", nullptr },
};

TEST (AccessOid, WritingAndReadingBack)
{
  for (const auto &c : oid_cases) {
    SCOPED_TRACE (c.text);
    g_autoptr (TeskAsn1xTree) tree = create ("Oid");
    // On a refused string the setter returns FALSE and leaves the node without a value.
    const gboolean ok = tesk_asn1x_set_oid_as_string (tree, c.text);
    EXPECT_EQ (ok, c.content != nullptr);
    if (!c.content) {
      EXPECT_EQ (anode_of (tree)->value, nullptr);
      continue;
    }
    EXPECT_EQ (hex (anode_of (tree)->value), c.content);
    // Reading back gives the same text, so writing and reading are inverses for every accepted
    // case.
    g_autofree gchar *back = tesk_asn1x_get_oid_as_string (tree);
    EXPECT_STREQ (back, c.text);
  }
}

TEST (AccessOid, InvalidContent)
{
  // These contents have an arc starting with the padding group 80, an arc of more than 32 bits, no
  // bytes at all, a first group that never finishes, and a first group that is only padding.
  const char *contents[] = { "2A 80 01", "2A 90 80 80 80 80 01", "", "86", "80 01" };
  for (const char *content : contents) {
    SCOPED_TRACE (content);
    g_autoptr (TeskAsn1xTree) tree = create ("Oid");
    anode_take_value (tree, g_bytes_new (unhex (content).data (), unhex (content).size ()));
    LogCapture log;
    EXPECT_EQ (tesk_asn1x_get_oid_as_string (tree), nullptr);
    // Besides returning null, the reader records the failure as a message on the tree, prefixed
    // with the node name.
    EXPECT_STREQ (tesk_asn1x_message (tree), "Oid: object id encoding is invalid");
    ASSERT_EQ (log.problems ().size (), 1u);
    EXPECT_TRUE (is_not_reached (log.problems ()[0]));
  }
  // A single byte gives the first two arcs; an unfinished last arc is dropped.
  g_autoptr (TeskAsn1xTree) tree = create ("Oid");
  anode_take_value (tree, g_bytes_new ("\x2A\x86", 2));
  g_autofree gchar *text = tesk_asn1x_get_oid_as_string (tree);
  EXPECT_STREQ (text, "1.2");
  // Arcs are read as unsigned 32-bit numbers.
  g_autoptr (TeskAsn1xTree) wide = create ("Oid");
  // The arc 8F FF FF FF 7F is 0xFFFFFFFF. Reading accepts it, although the setter refuses any arc
  // above 2147483647.
  anode_take_value (wide, g_bytes_new ("\x2B\x8F\xFF\xFF\xFF\x7F", 6));
  g_autofree gchar *wide_text = tesk_asn1x_get_oid_as_string (wide);
  EXPECT_STREQ (wide_text, "1.3.4294967295");
  // tree still holds 2A 86 from above, so its quark is that of 1.2.
  EXPECT_EQ (tesk_asn1x_get_oid_as_quark (tree), g_quark_from_string ("1.2"));
  EXPECT_TRUE (tesk_asn1x_set_oid_as_quark (tree, g_quark_from_string ("2.5.29.15")));
  EXPECT_EQ (encoded (tree), "06 03 55 1D 0F");
}

// Quarks come out right however often and in whatever order OIDs are read,
// also past the number kept at hand; bad encodings fail every time.
TEST (AccessOid, QuarksOfManyOidsReadAgainAndAgain)
{
  g_autoptr (TeskAsn1xTree) tree = create ("Oid");
  for (int round = 0; round < 2; round++) {
    // Multiplying by 7919 gives 600 distinct third arcs, and the second round reads each OID again
    // after the others.
    for (int i = 0; i < 600; i++) {
      const std::string text = "1.2." + std::to_string (i * 7919);
      ASSERT_TRUE (tesk_asn1x_set_oid_as_string (tree, text.c_str ()));
      ASSERT_EQ (tesk_asn1x_get_oid_as_quark (tree), g_quark_from_string (text.c_str ())) << text;
    }
  }
  for (int i = 0; i < 2; i++) {
    // The same bad encoding is set twice, and each read must fail and log its own problem, so a
    // failure is never remembered as a result.
    anode_take_value (tree, g_bytes_new ("\x2A\x80\x01", 3));
    LogCapture log;
    EXPECT_EQ (tesk_asn1x_get_oid_as_quark (tree), 0u);
    EXPECT_EQ (log.problems ().size (), 1u);
  }
}

TEST (AccessString, ReadingForms)
{
  // A BMPString, tag 1E, stores each character as two big-endian bytes: 00 41 and 00 42.
  g_autoptr (TeskAsn1xTree) bmp =
      decoded (test_misc_asn1_tab, "BmpValue", unhex ("1E 04 00 41 00 42"));
  g_autofree gchar *text = tesk_asn1x_get_bmpstring_as_utf8 (bmp);
  EXPECT_STREQ (text, "AB");

  g_autoptr (TeskAsn1xTree) octets =
      decoded (test_misc_asn1_tab, "Octets", unhex ("24 08 04 02 41 42 04 02 43 44"));
  gsize n = 0;
  g_autofree gchar *raw =
      reinterpret_cast<gchar *> (tesk_asn1x_get_string_as_raw (octets, nullptr, &n));
  EXPECT_EQ (n, 4u);
  // Comparing as a C string relies on the returned buffer ending with a zero byte after its n
  // bytes.
  EXPECT_STREQ (raw, "ABCD");
  // Written back in the form it was read, in definite lengths.
  EXPECT_EQ (encoded (octets), "24 08 04 02 41 42 04 02 43 44");
  g_autoptr (TeskAsn1xTree) indefinite =
      decoded (test_misc_asn1_tab, "Octets", unhex ("24 80 04 02 41 42 00 00"));
  EXPECT_EQ (encoded (indefinite), "24 04 04 02 41 42");

  g_autoptr (TeskAsn1xTree) nested =
      decoded (test_misc_asn1_tab, "Octets", unhex ("24 06 24 04 04 02 41 42"));
  // A segment that is itself constructed is not flattened, so reading fails, while encoding still
  // keeps the nested form.
  EXPECT_EQ (tesk_asn1x_get_string_as_raw (nested, nullptr, &n), nullptr);
  EXPECT_EQ (encoded (nested), "24 06 24 04 04 02 41 42");

  g_autoptr (TeskAsn1xTree) zeros =
      decoded (test_misc_asn1_tab, "Octets", unhex ("04 03 00 00 05"));
  // Read as unsigned, the content 00 00 05 loses its leading zero bytes.
  g_autoptr (GBytes) usg = tesk_asn1x_get_string_as_usg (zeros, nullptr);
  EXPECT_EQ (hex (usg), "05");

  g_autoptr (TeskAsn1xTree) latin = decoded (test_misc_asn1_tab, "Utf8", unhex ("0C 01 FF"));
  // FF is not valid UTF-8, so the reader returns null.
  EXPECT_EQ (tesk_asn1x_get_string_as_utf8 (latin, nullptr), nullptr);
  g_autoptr (TeskAsn1xTree) word = decoded (test_misc_asn1_tab, "Utf8", tlv (0x0C, "caf\xC3\xA9"));
  g_autofree gchar *utf8 = tesk_asn1x_get_string_as_utf8 (word, nullptr);
  EXPECT_STREQ (utf8, "caf\xC3\xA9");
}

TEST (AccessString, Setters)
{
  g_autoptr (TeskAsn1xTree) tree = create ("Utf8");
  // Invalid UTF-8 is refused and nothing is stored. A null destroy function means the setter is
  // not handed ownership of the literal.
  EXPECT_FALSE (tesk_asn1x_set_string_as_utf8 (tree, const_cast<gchar *> ("\xFF"), nullptr));
  EXPECT_EQ (anode_of (tree)->value, nullptr);
  // Passing g_free hands ownership of the duplicated string to the tree.
  EXPECT_TRUE (tesk_asn1x_set_string_as_utf8 (tree, g_strdup ("hi"), g_free));
  EXPECT_EQ (encoded (tree), "0C 02 68 69");

  // Both variables are static so that the lambda needs no captures and can be passed as a plain
  // destroy function.
  static int released = 0;
  static char data[] = "xyz";
  tesk_asn1x_set_string_as_raw (tree, reinterpret_cast<guchar *> (data), 3,
                                [] (gpointer) { released++; });
  EXPECT_EQ (encoded (tree), "0C 03 78 79 7A");
  g_autoptr (GBytes) bytes = bytes_of ("ok");
  // Replacing the raw value releases it through its destroy function exactly once.
  tesk_asn1x_set_string_as_bytes (tree, bytes);
  EXPECT_EQ (released, 1);
  EXPECT_EQ (encoded (tree), "0C 02 6F 6B");
}

TEST (AccessString, WrongTypeNamesTheTenStringTypes)
{
  static char data[] = "xyz";
  g_autoptr (GBytes) bytes = bytes_of ("ok");
  struct Case {
    const char *func;
    std::function<void (GNode *)> call;
  } cases[] = {
    { "tesk_asn1x_get_string_as_raw",
      [] (GNode *node) {
        gsize n = 0;
        EXPECT_EQ (tesk_asn1x_get_string_as_raw (node, nullptr, &n), nullptr);
      } },
    { "tesk_asn1x_set_string_as_raw",
      [] (GNode *node) {
        // data is static, so the lambda can use it without capturing it.
        tesk_asn1x_set_string_as_raw (node, reinterpret_cast<guchar *> (data), 3, nullptr);
      } },
    { "tesk_asn1x_set_string_as_bytes",
      [&bytes] (GNode *node) { tesk_asn1x_set_string_as_bytes (node, bytes); } },
    { "tesk_asn1x_set_string_as_utf8",
      [] (GNode *node) { EXPECT_FALSE (tesk_asn1x_set_string_as_utf8 (node, data, nullptr)); } },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.func);
    g_autoptr (TeskAsn1xTree) tree = create ("Int");
    LogCapture log;
    c.call (tree);
    EXPECT_EQ (
        log.problems (),
        std::vector<std::string> { assertion (
            c.func, "type == TESK_ASN1X_OCTET_STRING || type == TESK_ASN1X_GENERAL_STRING || "
                    "type == TESK_ASN1X_NUMERIC_STRING || type == TESK_ASN1X_IA5_STRING || "
                    "type == TESK_ASN1X_TELETEX_STRING || type == TESK_ASN1X_PRINTABLE_STRING || "
                    "type == TESK_ASN1X_UNIVERSAL_STRING || type == TESK_ASN1X_BMP_STRING || "
                    "type == TESK_ASN1X_UTF8_STRING || type == TESK_ASN1X_VISIBLE_STRING") });
    EXPECT_EQ (anode_of (tree)->value, nullptr);
  }
}

TEST (AccessTypeChecks, WrongNodeTypes)
{
  g_autoptr (TeskAsn1xTree) integer = create ("Int");
  g_autoptr (TeskAsn1xTree) boolean = create ("Bool");
  gboolean b;
  guint bits;
  LogCapture log;
  // The type check runs before any read: an INTEGER node and a null node both fail, and each
  // failure is logged in call order.
  EXPECT_FALSE (tesk_asn1x_get_boolean (integer, &b));
  EXPECT_FALSE (tesk_asn1x_get_boolean (nullptr, &b));
  EXPECT_EQ (tesk_asn1x_get_bits_as_raw (boolean, &bits), nullptr);
  EXPECT_EQ (tesk_asn1x_get_oid_as_string (boolean), nullptr);
  tesk_asn1x_set_null (boolean);
  EXPECT_EQ (
      log.problems (),
      (std::vector<std::string> {
          assertion ("tesk_asn1x_get_boolean", "anode_def_type (node) == TESK_ASN1X_BOOLEAN"),
          assertion ("tesk_asn1x_get_boolean", "node != NULL"),
          assertion ("tesk_asn1x_get_bits_as_raw",
                     "anode_def_type (node) == TESK_ASN1X_BIT_STRING"),
          assertion ("tesk_asn1x_get_oid_as_string",
                     "anode_def_type (node) == TESK_ASN1X_OBJECT_ID"),
          assertion ("tesk_asn1x_set_null", "anode_def_type (node) == TESK_ASN1X_NULL"),
      }));
}

TEST (AccessChoice, SetAndGet)
{
  g_autoptr (TeskAsn1xTree) tree = create ("TimeChoice");
  GNode *other = tesk_asn1x_node (tree, "other", NULL);
  // Selecting the alternative named other makes it the current choice.
  EXPECT_TRUE (tesk_asn1x_set_choice (tree, other));
  EXPECT_EQ (tesk_asn1x_get_choice (tree), other);
  tesk_asn1x_set_integer_as_ulong (other, 5);
  // Only the chosen alternative is encoded, here the INTEGER 5.
  EXPECT_EQ (encoded (tree), "02 01 05");

  g_autoptr (TeskAsn1xTree) stranger = create ("Int");
  LogCapture log;
  // A node from another tree is not one of the alternatives, so the call fails and the tree is
  // left with no choice at all.
  EXPECT_FALSE (tesk_asn1x_set_choice (tree, stranger));
  EXPECT_EQ (tesk_asn1x_get_choice (tree), nullptr);
  EXPECT_EQ (log.problems (),
             std::vector<std::string> { assertion ("tesk_asn1x_set_choice", "!choice") });
}

TEST (AccessRaw, ElementsAndValues)
{
  g_autoptr (TeskAsn1xTree) tree =
      decoded (test_misc_asn1_tab, "ExplicitAny", unhex ("30 05 A0 03 02 01 05"));
  GNode *x = tesk_asn1x_node (tree, "x", NULL);
  g_autoptr (GBytes) element = tesk_asn1x_get_element_raw (x);
  EXPECT_EQ (hex (element), "02 01 05");  // without the explicit wrapper
  // The top node returns all the bytes it was decoded from.
  g_autoptr (GBytes) whole = tesk_asn1x_get_element_raw (tree);
  EXPECT_EQ (hex (whole), "30 05 A0 03 02 01 05");
  EXPECT_EQ (tesk_asn1x_get_value_raw (x), nullptr);

  g_autoptr (TeskAsn1xTree) fresh = create ("Int");
  // A newly created node has no element bytes. After a value is set, the value accessor returns
  // only the content 03, without tag or length.
  EXPECT_EQ (tesk_asn1x_get_element_raw (fresh), nullptr);
  tesk_asn1x_set_integer_as_ulong (fresh, 3);
  g_autoptr (GBytes) value = tesk_asn1x_get_value_raw (fresh);
  EXPECT_EQ (hex (value), "03");
}

TEST (AccessAny, RawInAndOut)
{
  g_autoptr (TeskAsn1xTree) holder = create ("Holder");
  ASSERT_TRUE (tesk_asn1x_set_oid_as_string (tesk_asn1x_node (holder, "type", NULL), "1.2.3"));
  GNode *value = tesk_asn1x_node (holder, "value", NULL);

  // The length byte claims five content bytes but only one follows, so the bytes are refused and
  // the failure text is stored on the node.
  g_autoptr (GBytes) bad = bytes_of (unhex ("02 05 01"));
  EXPECT_FALSE (tesk_asn1x_set_any_raw (value, bad));
  EXPECT_STREQ (anode_of (value)->failure, "content is not encoded properly");

  // Lenient input is stored, and written back in DER form.
  g_autoptr (GBytes) ber = bytes_of (unhex ("30 80 02 81 01 05 00 00"));
  ASSERT_TRUE (tesk_asn1x_set_any_raw (value, ber));
  // The OID 1.2.3 is written as 06 02 2A 03, followed by the ANY re-encoded with definite,
  // short-form lengths.
  EXPECT_EQ (encoded (holder), "30 09 06 02 2A 03 30 03 02 01 05");
  g_autoptr (GBytes) raw = tesk_asn1x_get_any_raw (value, nullptr);
  EXPECT_EQ (hex (raw), "30 03 02 01 05");

  g_autoptr (TeskAsn1xTree) empty = create ("PairSeq");
  // An ANY that was never set cannot be read. The message names the member and the tree.
  EXPECT_EQ (tesk_asn1x_get_any_raw (tesk_asn1x_node (empty, "second", NULL), nullptr), nullptr);
  EXPECT_STREQ (tesk_asn1x_message (empty), "second: missing value(s)");
}

TEST (AccessAny, FromAndInto)
{
  g_autoptr (TeskAsn1xTree) seq = create ("IntSeq");
  tesk_asn1x_set_integer_as_ulong (tesk_asn1x_append (seq), 9);
  // The appended element follows the template; the template stays empty.
  g_autoptr (TeskAsn1xTree) holder = create ("ExplicitAny");
  GNode *x = tesk_asn1x_node (holder, "x", NULL);
  // The sequence is encoded into the ANY, and the encoding is then wrapped in the explicit A0 tag
  // of the holder.
  tesk_asn1x_set_any_from (x, seq);
  EXPECT_EQ (encoded (holder), "30 07 A0 05 30 03 02 01 09");

  g_autoptr (TeskAsn1xTree) into = create ("IntSeq");
  // The ANY's content decodes into the given IntSeq tree, and the count shows its one appended
  // element.
  ASSERT_TRUE (tesk_asn1x_get_any_into (x, into));
  EXPECT_EQ (tesk_asn1x_count (into), 1u);
  // The as form builds a new tree of the named type. Content of another type, such as Bool, yields
  // null.
  g_autoptr (TeskAsn1xTree) as = tesk_asn1x_get_any_as (x, test_misc_asn1_tab, "IntSeq");
  ASSERT_NE (as, nullptr);
  EXPECT_EQ (encoded (as), "30 03 02 01 09");
  EXPECT_EQ (tesk_asn1x_get_any_as (x, test_misc_asn1_tab, "Bool"), nullptr);

  g_autoptr (TeskAsn1xTree) unset = create ("Holder");
  // An ANY with no content gives nothing to decode, so reading into a tree fails.
  EXPECT_FALSE (tesk_asn1x_get_any_into (tesk_asn1x_node (unset, "value", NULL), into));
}

// What an ANY holds is read back as it is encoded, with the count byte of
// a BIT STRING and the zero byte in front of an unsigned magnitude whose
// top bit is set.
TEST (AccessAny, IntoReadsTheEncodingOfWhatWasSet)
{
  g_autoptr (TeskAsn1xTree) bits = create ("Bits");
  tesk_asn1x_set_bits_as_ulong (bits, 0x101, 9);
  g_autoptr (TeskAsn1xTree) holder = create ("Holder");
  GNode *value = tesk_asn1x_node (holder, "value", NULL);
  tesk_asn1x_set_any_from (value, bits);
  g_autoptr (TeskAsn1xTree) bits_into = create ("Bits");
  ASSERT_TRUE (tesk_asn1x_get_any_into (value, bits_into)) << tesk_asn1x_message (bits_into);
  gulong number = 0;
  guint n_bits = 0;
  ASSERT_TRUE (tesk_asn1x_get_bits_as_ulong (bits_into, &number, &n_bits));
  EXPECT_EQ (number, 0x101u);
  EXPECT_EQ (n_bits, 9u);

  g_autoptr (TeskAsn1xTree) integer = create ("Int");
  g_autoptr (GBytes) magnitude = bytes_of (unhex ("FF"));
  // The magnitude FF is stored as 00 FF, and reading it as usg after the round trip must strip
  // that zero again.
  tesk_asn1x_set_integer_as_usg (integer, magnitude);
  tesk_asn1x_set_any_from (value, integer);
  g_autoptr (TeskAsn1xTree) int_into = create ("Int");
  ASSERT_TRUE (tesk_asn1x_get_any_into (value, int_into)) << tesk_asn1x_message (int_into);
  g_autoptr (GBytes) usg = tesk_asn1x_get_integer_as_usg (int_into);
  ASSERT_NE (usg, nullptr);
  EXPECT_EQ (hex (usg), "FF");
}

TEST (AccessAny, AsString)
{
  g_autoptr (TeskAsn1xTree) holder =
      decoded (test_misc_asn1_tab, "Holder", unhex ("30 09 06 01 2A 1E 04 00 41 00 42"));
  GNode *value = tesk_asn1x_node (holder, "value", NULL);
  g_autoptr (TeskAsn1xTree) bmp = tesk_asn1x_get_any_as_string (value, TESK_ASN1X_BMP_STRING);
  ASSERT_NE (bmp, nullptr);
  g_autofree gchar *text = tesk_asn1x_get_bmpstring_as_utf8 (bmp);
  EXPECT_STREQ (text, "AB");
  // Asking for a different string type, UTF8String, returns null.
  EXPECT_EQ (tesk_asn1x_get_any_as_string (value, TESK_ASN1X_UTF8_STRING), nullptr);

  LogCapture log;
  // INTEGER is not a string type, so the call logs a not-reached problem.
  EXPECT_EQ (tesk_asn1x_get_any_as_string (value, TESK_ASN1X_INTEGER), nullptr);
  ASSERT_EQ (log.problems ().size (), 1u);
  EXPECT_TRUE (is_not_reached (log.problems ()[0]));
}

TEST (Encode, SetOfContentIsSortedByEncoding)
{
  g_autoptr (TeskAsn1xTree) set = create ("IntSet");
  // The first child receives 2 and the appended element receives 1. DER sorts SET OF members by
  // their encodings, so 02 01 01 comes first.
  tesk_asn1x_set_integer_as_ulong (set->children, 2);
  tesk_asn1x_set_integer_as_ulong (tesk_asn1x_append (set), 1);
  EXPECT_EQ (encoded (set), "31 06 02 01 01 02 01 02");
  // An empty required list is written empty, also one of choices.
  g_autoptr (TeskAsn1xTree) empty = create ("IntSet");
  EXPECT_EQ (encoded (empty), "31 00");
  // A sequence of CHOICE elements with no entries still encodes as an empty SEQUENCE.
  g_autoptr (TeskAsn1xTree) choices = create ("ChoiceSeq");
  EXPECT_EQ (encoded (choices), "30 00");
  GNode *added = tesk_asn1x_append (choices);
  // The appended entry needs its alternative chosen before its value is set, or it would have
  // nothing to encode.
  tesk_asn1x_set_choice (added, tesk_asn1x_node (added, "other", NULL));
  tesk_asn1x_set_integer_as_ulong (tesk_asn1x_node (added, "other", NULL), 1);
  EXPECT_EQ (encoded (choices), "30 03 02 01 01");
}

TEST (Encode, TagsAndOptionalMembers)
{
  // Each encoding decodes and re-encodes to the same bytes. These cover an explicit context tag 5
  // (A5), an implicit application tag 7 (47), implicit context tags 1 and 2 inside a SET, and an
  // optional choice. In Defaults both members differ from their defaults, TRUE and 7, so both stay
  // in the encoding.
  const struct {
    const char *type;
    const char *der;
  } cases[] = {
    { "ExplicitInt", "A5 03 02 01 09" },
    { "AppImplicitInt", "47 01 09" },
    { "TaggedSet", "31 06 81 01 FF 82 01 05" },
    { "OptChoice", "30 02 05 00" },
    { "Defaults", "30 08 01 01 00 02 01 09 05 00" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.type);
    g_autoptr (TeskAsn1xTree) tree = decoded (test_misc_asn1_tab, c.type, unhex (c.der));
    EXPECT_EQ (encoded (tree), hex (unhex (c.der)));
  }
}

TEST (Encode, InvalidTreesGiveNothing)
{
  g_autoptr (TeskAsn1xTree) tree = create ("PairSeq");
  LogCapture log;
  // A missing required member makes the encoder return null without logging anything; the reason
  // is left in the tree's message.
  EXPECT_EQ (tesk_asn1x_encode (tree, nullptr), nullptr);
  EXPECT_TRUE (log.problems ().empty ());
  EXPECT_STREQ (tesk_asn1x_message (tree), "first: missing value");
}

TEST (Encode, CustomAllocator)
{
  static int live = 0;
  // The allocator is called with a size to allocate and with size 0 to free. live counts the
  // blocks still outstanding, so ending at zero shows that every block from this allocator was
  // freed with it, the output buffer included.
  auto alloc = [] (gpointer p, gsize n) -> gpointer {
    if (n == 0) {
      live--;
      g_free (p);
      return nullptr;
    }
    live++;
    return g_malloc (n);
  };
  g_autoptr (TeskAsn1xTree) tree =
      decoded (test_misc_asn1_tab, "IntSet", unhex ("31 06 02 01 02 02 01 01"));
  g_autoptr (GBytes) out = tesk_asn1x_encode (tree, alloc);
  EXPECT_EQ (hex (out), "31 06 02 01 01 02 01 02");
  g_clear_pointer (&out, g_bytes_unref);
  EXPECT_EQ (live, 0);
}

}  // namespace
