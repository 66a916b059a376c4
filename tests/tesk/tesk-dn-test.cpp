// Distinguished names: printing values by their attribute's type, reading
// whole names and single parts, walking with a callback, and building
// names from text.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "der.h"
#include "log-capture.h"
#include "process.h"
#include "tesk-asn1x-modules.h"
#include "tesk-asn1x.h"
#include "tesk-dn.h"
#include "text-of.h"

namespace {

using namespace derb;
using teskmodules::LogCapture;
using teskmodules::q;
using teskmodules::take;
using teskmodules::text;

// A new tree of the type decoded from the data, to be held with
// g_autoptr (TeskAsn1xTree).
GNode *
decode (const char *type, const std::string &data)
{
  // Null when the data does not decode as the type.
  g_autoptr (GBytes) bytes = bytes_new (data);
  return tesk_asn1x_create_and_decode (pkix_asn1_tab, type, bytes);
}

// Each case builds a one-attribute name from the OID and the value's encoding. It then prints the
// value twice over: as decoded within the name, and as set afterwards from raw bytes. Each print
// checks the text and any logged message.
TEST (TeskDnPrintValue, ByAttributeType)
{
  struct Case {
    const char *oid;
    const char *value;  // hex of the value element
    const char *want;
    const char *message;  // a message that must be logged, or nullptr
  } cases[] = {
    { "2.5.4.3", "0C06536572766572", "Server", nullptr },  // UTF8String
    { "2.5.4.3", "1E0400410042", "AB", nullptr },          // BMPString
    { "2.5.4.3", "1306536572766572", "Server", nullptr },  // PrintableString
    { "2.5.4.3", "1603616263", "abc", nullptr },           // IA5String
    { "2.5.4.3", "0C02C328", "#C328", nullptr },           // not UTF-8: content in hex
    { "2.5.4.3", "0C03410042", "#410042", nullptr },       // a zero byte is not cut short
    { "2.5.4.3", "0C00", "#0C00",
      "couldn't decode value for OID: 2.5.4.3: " },  // empty: no alternative fits
    { "2.5.4.3", "020101", "#020101", "couldn't decode value for OID: 2.5.4.3: " },
    { "2.5.4.6", "13024445", "DE", nullptr },
    { "2.5.4.6", "1303555341", "#1303555341",
      "couldn't decode value for OID: 2.5.4.6: X520countryName: content size is not correct" },
    { "2.5.4.5", "130431323334", "1234", nullptr },  // not a choice
    { "0.9.2342.19200300.100.1.25", "16076578616D706C65", "example", nullptr },
    { "1.3.6.1.5.5.7.9.1", "180F31393730303130313030303030305A", "19700101000000Z", nullptr },
    { "1.2.643.100.1", "120D31303237373030313332313935", "1027700132195", nullptr },
    { "1.2.3.4", "13024142", "#13024142", nullptr },       // unknown OID
    { "1.2.840.113549.1.1.1", "0500", "#0500", nullptr },  // known, not printable
    { "2.5.4.3", "1300", "#1300",
      "couldn't decode value for OID: 2.5.4.3: printableString: content size is out of bounds" },
    { "2.5.4.3", "1C00", "", nullptr },               // no size check on UniversalString
    { "2.5.4.3", "1E03004100", "#004100", nullptr },  // odd BMPString: content in hex
    { "2.5.4.3", "93024142", "AB", nullptr },         // only the tag number is compared
    { "2.5.4.3", "330413024142", "#330413024142",     // constructed, pieces not joined
      "couldn't read value for OID: 2.5.4.3" },
    { "2.5.4.6", "16024445", "#16024445",
      "couldn't decode value for OID: 2.5.4.6: X520countryName: decoded tag did not match "
      "expected" },
    // Not marked a choice in the OID table, yet its type is DirectoryString.
    { "1.3.6.1.5.5.7.9.2", "0C03616263", "abc", nullptr },
    { "1.3.6.1.5.5.7.9.2", "1E0400410042", "AB", nullptr },
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (std::string (c.oid) + " " + c.value);
    g_autoptr (TeskAsn1xTree) name =
        decode ("RDNSequence", rdn_sequence ({ { ava (c.oid, from_hex (c.value)) } }));
    ASSERT_NE (name, nullptr);
    GNode *decoded = tesk_asn1x_node (name, 1, 1, "value", NULL);
    ASSERT_NE (decoded, nullptr);

    // The same value once more, set from its encoding rather than decoded
    // within the name: both must print alike.
    g_autoptr (TeskAsn1xTree) other =
        decode ("RDNSequence", rdn_sequence ({ { ava (c.oid, from_hex ("0500")) } }));
    ASSERT_NE (other, nullptr);
    // The same position in the second tree as in the first.
    GNode *set = tesk_asn1x_node (other, 1, 1, "value", NULL);
    g_autoptr (GBytes) encoding = bytes_new (from_hex (c.value));
    // Replaces the placeholder value with the case's encoding, so this node only ever holds the
    // raw bytes.
    ASSERT_TRUE (tesk_asn1x_set_any_raw (set, encoding));

    // The decoded node is printed twice. A first print that changed it, or a message logged only
    // the first time, would fail the third pass.
    for (GNode *value : { decoded, set, decoded }) {
      LogCapture log;
      EXPECT_EQ (take (tesk_dn_print_value (q (c.oid), value)), c.want);
      auto messages = log.at (G_LOG_LEVEL_MESSAGE);
      if (c.message) {
        ASSERT_EQ (messages.size (), 1u);
        // Only the start of the message is compared, so cases ending in ": " accept any reason
        // after it.
        EXPECT_EQ (messages[0].substr (0, std::string (c.message).size ()), c.message);
      } else {
        EXPECT_TRUE (messages.empty ()) << messages[0];
      }
      // No assertion of the module may fail while printing any of these values.
      EXPECT_TRUE (log.at (G_LOG_LEVEL_CRITICAL).empty ());
    }
  }
}

TEST (TeskDnPrintValue, OidWithoutValueTypePrintsInHex)
{
  // 1.2.643.100.5 is printable but designates no type in the module.
  std::string value = from_hex ("120F333034353030313136303030313537");
  g_autoptr (TeskAsn1xTree) name =
      decode ("RDNSequence", rdn_sequence ({ { ava ("1.2.643.100.5", value) } }));
  ASSERT_NE (name, nullptr);

  LogCapture log;
  // The whole element, tag and length included, comes out in hex after '#'. The captured critical
  // shows an assertion failing inside the printer.
  EXPECT_EQ (
      take (tesk_dn_print_value (q ("1.2.643.100.5"), tesk_asn1x_node (name, 1, 1, "value", NULL))),
      "#" + hex (value));
  auto criticals = log.at (G_LOG_LEVEL_CRITICAL);
  ASSERT_EQ (criticals.size (), 1u);
  EXPECT_EQ (criticals[0], "dn_print_oid_value_parsed: assertion 'asn1' failed");
}

// Each case encodes a name from AVAs and compares the text it reads as; an empty sequence is
// expected to read as nothing.
TEST (TeskDnRead, WholeNames)
{
  struct Case {
    const char *what;
    std::vector<std::vector<std::string>> rdns;
    const char *want;
  } cases[] = {
    { "attributes of one RDN joined with +, RDNs with a comma",
      { { ava ("2.5.4.10", tlv (0x13, "Example")) },
        { ava ("2.5.4.11", tlv (0x13, "Web")), ava ("2.5.4.3", tlv (0x13, "Server")) } },
      "O=Example, OU=Web+CN=Server" },
    { "unknown OIDs are labelled with their dotted text",
      { { ava ("1.2.3.4", tlv (0x13, "AB")) }, { ava ("2.5.4.6", tlv (0x13, "DE")) } },
      "1.2.3.4=#13024142, C=DE" },
    { "non-printable known OIDs too",
      { { ava ("1.2.840.113549.1.1.1", tlv (0x05, "")) } },
      "1.2.840.113549.1.1.1=#0500" },
    { "values are not escaped", { { ava ("2.5.4.3", tlv (0x0C, "a,b+c=d")) } }, "CN=a,b+c=d" },
    { "email and domain components",
      { { ava ("0.9.2342.19200300.100.1.25", tlv (0x16, "org")) },
        { ava ("1.2.840.113549.1.9.1", tlv (0x16, "a@example.org")) } },
      "DC=org, EMAIL=a@example.org" },
    { "an empty name reads as nothing", {}, nullptr },
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    g_autoptr (TeskAsn1xTree) name = decode ("RDNSequence", rdn_sequence (c.rdns));
    ASSERT_NE (name, nullptr);
    // Every case gets its own capture, so criticals from one name do not count against the next.
    LogCapture log;
    EXPECT_EQ (take (tesk_dn_read (name)), text (c.want));
    EXPECT_TRUE (log.at (G_LOG_LEVEL_CRITICAL).empty ());
  }
}

TEST (TeskDnRead, PrintableOidWithoutShortName)
{
  // 1.2.840.113549.1.9.20 is printable but has no short name to label it.
  g_autoptr (TeskAsn1xTree) name =
      decode ("RDNSequence",
              rdn_sequence ({ { ava ("2.5.4.3", tlv (0x13, "x")) },
                              { ava ("1.2.840.113549.1.9.20", tlv (0x1E, from_hex ("0041"))) } }));
  ASSERT_NE (name, nullptr);
  LogCapture log;
  // One attribute without a label spoils the whole read: null comes back, not a name holding the
  // readable first part.
  EXPECT_EQ (tesk_dn_read (name), nullptr);
  auto criticals = log.at (G_LOG_LEVEL_CRITICAL);
  ASSERT_EQ (criticals.size (), 1u);
  EXPECT_EQ (criticals[0], "tesk_dn_read: assertion 'rdn' failed");
}

// The name holds two CN values, the first inside a multi-valued RDN, plus an unknown OID.
TEST (TeskDnReadPart, ByShortNameOrOid)
{
  g_autoptr (TeskAsn1xTree) name = decode (
      "RDNSequence",
      rdn_sequence ({ { ava ("2.5.4.10", tlv (0x13, "Example")) },
                      { ava ("2.5.4.11", tlv (0x13, "Web")), ava ("2.5.4.3", tlv (0x0C, "First")) },
                      { ava ("2.5.4.3", tlv (0x0C, "Second")) },
                      { ava ("1.2.3.4", tlv (0x13, "AB")) } }));
  ASSERT_NE (name, nullptr);

  struct Case {
    const char *part;
    const char *want;
  } cases[] = {
    { "CN", "First" },  // the first match wins
    { "cn", "First" },  // ASCII case is ignored
    { "2.5.4.3", "First" }, { "O", "Example" },         { "ou", "Web" }, { "1.2.3.4", "#13024142" },
    { "L", nullptr },       { "Common Name", nullptr },  // descriptions are not names
  };
  // Each part is looked up in the same name; a miss reads as nothing.
  for (const Case &c : cases)
    EXPECT_EQ (take (tesk_dn_read_part (name, c.part)), text (c.want)) << c.part;
}

TEST (TeskDnParse, CallbackSeesEveryAttributeInOrder)
{
  // The walk visits the attributes of each RDN in their encoded order.
  g_autoptr (TeskAsn1xTree) name =
      decode ("RDNSequence", rdn_sequence ({ { ava ("2.5.4.6", tlv (0x13, "DE")) },
                                             { ava ("2.5.4.11", tlv (0x13, "Web")),
                                               ava ("2.5.4.3", tlv (0x13, "Server")) } }));
  ASSERT_NE (name, nullptr);

  using Seen = std::vector<std::tuple<guint, std::string, std::string>>;
  Seen seen;
  // A lambda without captures converts to a plain function pointer, as the C callback parameter
  // requires; results travel through the data pointer instead.
  auto callback = [] (guint index, GQuark oid, GNode *value, gpointer data) {
    static_cast<Seen *> (data)->emplace_back (index, g_quark_to_string (oid),
                                              take (tesk_dn_print_value (oid, value)));
  };
  EXPECT_TRUE (tesk_dn_parse (name, callback, &seen));
  // Both attributes of the second RDN report index 2, so the index counts RDNs from 1, not
  // attributes.
  EXPECT_EQ (
      seen,
      (Seen { { 1, "2.5.4.6", "DE" }, { 2, "2.5.4.11", "Web" }, { 2, "2.5.4.3", "Server" } }));

  // Without a callback the walk still succeeds; so does an empty name.
  EXPECT_TRUE (tesk_dn_parse (name, nullptr, nullptr));
  g_autoptr (TeskAsn1xTree) empty = decode ("RDNSequence", rdn_sequence ({}));
  ASSERT_NE (empty, nullptr);
  seen.clear ();
  // An empty name walks successfully without calling back.
  EXPECT_TRUE (tesk_dn_parse (empty, callback, &seen));
  EXPECT_TRUE (seen.empty ());
}

// Each case adds one text to an empty name. It then compares the whole encoding, as hex so
// differences read plainly, with one built by hand using the expected string tag.
TEST (TeskDnAddStringPart, ChoosesTheStringType)
{
  struct Case {
    const char *oid;
    const char *text;
    unsigned char tag;  // of the encoded value
  } cases[] = {
    { "2.5.4.3", "Example Ltd.", 0x13 },  // printableString
    { "2.5.4.3", "(a+b)/c-d:e=f?g, 'h'", 0x13 },
    { "2.5.4.3", "a&b", 0x16 },  // ia5String
    { "2.5.4.3", "a@example.org", 0x16 },
    { "2.5.4.3", "tab\there", 0x16 },  // whitespace controls are IA5
    { "2.5.4.3",
      "Gr\xC3\xBC\xC3\x9F"
      "e",
      0x0C },                         // utf8String
    { "2.5.4.3", "bell\x07", 0x0C },  // other controls need UTF-8
    { "2.5.4.10", "Example", 0x13 },
    { "2.5.4.6", "DE", 0x13 },  // not a choice: the type itself
    { "0.9.2342.19200300.100.1.25", "org", 0x16 },
    // This choice has no ia5String; the text goes in as UTF-8.
    { "1.2.840.113549.1.9.7", "a&b", 0x0C },
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (std::string (c.oid) + " \"" + c.text + "\"");
    // Starts from an empty tree, so the add creates the only RDN.
    g_autoptr (TeskAsn1xTree) name = tesk_asn1x_create (pkix_asn1_tab, "RDNSequence");
    ASSERT_NE (name, nullptr);
    LogCapture log;
    // The add must not fail any assertion for these inputs.
    tesk_dn_add_string_part (name, q (c.oid), c.text);
    EXPECT_TRUE (log.at (G_LOG_LEVEL_CRITICAL).empty ());

    g_autoptr (GBytes) encoded = tesk_asn1x_encode (name, nullptr);
    ASSERT_NE (encoded, nullptr) << tesk_asn1x_message (name);
    std::string got (static_cast<const char *> (g_bytes_get_data (encoded, nullptr)),
                     g_bytes_get_size (encoded));
    // The expected bytes wrap the text unchanged, so whichever type is chosen must keep the text
    // as given.
    EXPECT_EQ (hex (got), hex (rdn_sequence ({ { ava (c.oid, tlv (c.tag, c.text)) } })));
  }
}

TEST (TeskDnAddStringPart, EachCallAddsOneRdnThatReadsBack)
{
  g_autoptr (TeskAsn1xTree) name = tesk_asn1x_create (pkix_asn1_tab, "RDNSequence");
  ASSERT_NE (name, nullptr);
  tesk_dn_add_string_part (name, q ("2.5.4.6"), "DE");
  tesk_dn_add_string_part (name, q ("2.5.4.10"), "Exämple & Co");
  tesk_dn_add_string_part (name, q ("2.5.4.3"), "Server");
  // Three calls give three RDNs, not one RDN of three attributes.
  EXPECT_EQ (tesk_asn1x_count (name), 3u);

  g_autoptr (GBytes) encoded = tesk_asn1x_encode (name, nullptr);
  ASSERT_NE (encoded, nullptr);
  // Decoding the encoding anew checks that the built name survives a round trip and reads back in
  // the order the parts were added.
  g_autoptr (TeskAsn1xTree) decoded =
      tesk_asn1x_create_and_decode (pkix_asn1_tab, "RDNSequence", encoded);
  ASSERT_NE (decoded, nullptr);
  EXPECT_EQ (take (tesk_dn_read (decoded)), "C=DE, O=Exämple & Co, CN=Server");
}

// Each refused add must log a critical and leave the new name without any RDN.
TEST (TeskDnAddStringPart, RefusedPartsLeaveTheNameAlone)
{
  struct Case {
    const char *oid;
    const char *text;
    const char *critical;
  } cases[] = {
    { "1.2.3.4", "x", "tesk_dn_add_string_part: assertion 'flags & TESK_OID_PRINTABLE' failed" },
    // Printable, but the module has no type for it.
    { "1.2.643.100.5", "304500116000157", "tesk_dn_add_string_part: assertion 'value' failed" },
    { "2.5.4.3", "\xC3(",
      "tesk_dn_add_string_part: assertion 'g_utf8_validate (string, -1, NULL)' failed" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.oid);
    g_autoptr (TeskAsn1xTree) name = tesk_asn1x_create (pkix_asn1_tab, "RDNSequence");
    ASSERT_NE (name, nullptr);
    LogCapture log;
    tesk_dn_add_string_part (name, q (c.oid), c.text);
    auto criticals = log.at (G_LOG_LEVEL_CRITICAL);
    // Only the first critical message is compared; later ones may follow.
    ASSERT_FALSE (criticals.empty ());
    EXPECT_EQ (criticals[0], c.critical);
    EXPECT_EQ (tesk_asn1x_count (name), 0u);
  }
}

TEST (TeskDnRead, AttributeWithoutValueElement)
{
  // A name being built whose attribute has a type but no value yet.
  g_autoptr (TeskAsn1xTree) name = tesk_asn1x_create (pkix_asn1_tab, "RDNSequence");
  ASSERT_NE (name, nullptr);
  // The inner append adds an RDN to the name; the outer one adds an attribute to that RDN.
  GNode *ava = tesk_asn1x_append (tesk_asn1x_append (name));
  ASSERT_NE (ava, nullptr);
  // Only the type is set; the value element stays empty.
  ASSERT_TRUE (tesk_asn1x_set_oid_as_quark (tesk_asn1x_node (ava, "type", NULL), q ("2.5.4.3")));

  LogCapture log;
  // Printing the missing value gives null.
  EXPECT_EQ (tesk_dn_print_value (q ("2.5.4.3"), tesk_asn1x_node (ava, "value", NULL)), nullptr);
  EXPECT_EQ (tesk_dn_read (name), nullptr);
  auto criticals = log.at (G_LOG_LEVEL_CRITICAL);
  ASSERT_FALSE (criticals.empty ());
  // The last critical comes from tesk_dn_read; those logged before it are not checked.
  EXPECT_EQ (criticals.back (), "tesk_dn_read: assertion 'rdn' failed");
}

// Each public function is called once per null or zero argument. Each call must log exactly its
// own failed assertion, in call order.
TEST (TeskDn, Preconditions)
{
  g_autoptr (TeskAsn1xTree) name =
      decode ("RDNSequence", rdn_sequence ({ { ava ("2.5.4.3", tlv (0x13, "x")) } }));
  ASSERT_NE (name, nullptr);
  GNode *value = tesk_asn1x_node (name, 1, 1, "value", NULL);

  LogCapture log;
  // Each expected null or FALSE result comes with one critical message from the list below.
  EXPECT_EQ (tesk_dn_read (nullptr), nullptr);
  EXPECT_EQ (tesk_dn_read_part (nullptr, "CN"), nullptr);
  EXPECT_EQ (tesk_dn_read_part (name, nullptr), nullptr);
  EXPECT_FALSE (tesk_dn_parse (nullptr, nullptr, nullptr));
  EXPECT_EQ (tesk_dn_print_value (0, value), nullptr);
  EXPECT_EQ (tesk_dn_print_value (q ("2.5.4.3"), nullptr), nullptr);
  tesk_dn_add_string_part (nullptr, q ("2.5.4.3"), "x");
  tesk_dn_add_string_part (name, 0, "x");
  tesk_dn_add_string_part (name, q ("2.5.4.3"), nullptr);

  EXPECT_EQ (log.at (G_LOG_LEVEL_CRITICAL),
             (std::vector<std::string> {
                 "tesk_dn_read: assertion 'asn' failed",
                 "tesk_dn_read_part: assertion 'asn' failed",
                 "tesk_dn_read_part: assertion 'match' failed",
                 "tesk_dn_parse: assertion 'asn' failed",
                 "tesk_dn_print_value: assertion 'oid != 0' failed",
                 "tesk_dn_print_value: assertion 'value != NULL' failed",
                 "tesk_dn_add_string_part: assertion 'asn != NULL' failed",
                 "tesk_dn_add_string_part: assertion 'oid != 0' failed",
                 "tesk_dn_add_string_part: assertion 'string != NULL' failed",
             }));
  // The refused adds leave the single RDN the name was decoded with.
  EXPECT_EQ (tesk_asn1x_count (name), 1u);
}

}  // namespace
