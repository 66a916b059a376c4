// The built-in definition tables: their shape (module record, counts,
// terminator, order of the top-level definitions), what the definitions
// that the toolkit's users depend on accept, and the value types of the
// attribute OIDs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "der.h"
#include "process.h"
#include "tesk-asn1x-modules.h"
#include "tesk-asn1x.h"
#include "text-of.h"

namespace {

using teskmodules::text;

// A record with no name, no type word and no value is the table terminator, and every walk below
// stops at it.
bool
is_end (const TeskAsn1xDef *def)
{
  return !def->name && !def->type && !def->value;
}

// The next sibling of a record, skipping its subtree; nullptr when it has
// none.
const TeskAsn1xDef *
next_sibling (const TeskAsn1xDef *def)
{
  // FLAG_RIGHT on a record means a sibling follows its subtree. Without it, the record is the last
  // of its siblings.
  if (!(def->type & FLAG_RIGHT))
    return nullptr;
  // Records are stored depth first: a record with FLAG_DOWN is followed directly by its first
  // child. Its whole subtree must therefore be walked past before the sibling is reached.
  if (def->type & FLAG_DOWN) {
    // depth counts open levels. Each FLAG_DOWN opens one, and each record without FLAG_RIGHT
    // closes the level it ends. Example: from a parent, child A (RIGHT) keeps depth at 1 and child
    // B (no RIGHT) drops it to 0, so the sibling is the record after B.
    int depth = 1;
    do {
      ++def;
      // Reaching the terminator inside the walk means the table ends within this subtree, so there
      // is no sibling.
      if (is_end (def))
        return nullptr;
      if (def->type & FLAG_DOWN)
        ++depth;
      if (!(def->type & FLAG_RIGHT))
        --depth;
    } while (depth > 0);
  }
  ++def;
  return is_end (def) ? nullptr : def;
}

const TeskAsn1xDef *
first_child (const TeskAsn1xDef *def)
{
  // Only a record with FLAG_DOWN has children, and its first child sits directly after it.
  return (def->type & FLAG_DOWN) ? def + 1 : nullptr;
}

std::vector<const TeskAsn1xDef *>
top_level (const TeskAsn1xDef *table)
{
  // The walk starts from the first child of the module record at table[0]. That makes defs[0] the
  // module's unnamed identifier, so named definitions start at index 1 for every caller.
  std::vector<const TeskAsn1xDef *> defs;
  for (const TeskAsn1xDef *def = first_child (table); def; def = next_sibling (def))
    defs.push_back (def);
  return defs;
}

const TeskAsn1xDef *
find_definition (const TeskAsn1xDef *table, const std::string &name)
{
  // Scans in table order, so when a name is duplicated the first definition is returned.
  for (const TeskAsn1xDef *def : top_level (table)) {
    if (def->name && name == def->name)
      return def;
  }
  return nullptr;
}

size_t
count_records (const TeskAsn1xDef *table)
{
  size_t n = 0;
  // Counts records up to the terminator, so a table without one would be read past its end.
  while (!is_end (&table[n]))
    ++n;
  return n + 1;  // with the terminator
}

std::vector<std::string>
read_lines (const std::string &path)
{
  // Reads the whole file and splits it on newlines. Blank lines are dropped, so a trailing newline
  // adds no empty entry.
  std::istringstream in (testsupport::read_file (path));
  std::vector<std::string> lines;
  for (std::string line; std::getline (in, line);) {
    if (!line.empty ())
      lines.push_back (line);
  }
  return lines;
}

// The dotted text of every named OBJECT IDENTIFIER value, resolving arcs
// that name other values; the first definition of a name wins, as in the
// toolkit's OID search.
std::map<std::string, std::string>
resolve_oids (const TeskAsn1xDef *table)
{
  std::map<std::string, std::string> dotted;
  bool progress = true;
  // Repeats full passes because an arc may name an OID defined later in the table. Each pass
  // either resolves at least one more name or ends the loop, so the loop always finishes.
  while (progress) {
    progress = false;
    for (const TeskAsn1xDef *def : top_level (table)) {
      // The low byte of type is the record's ASN.1 kind and the higher bits are flags. A name
      // already in the map is skipped, which keeps the first definition of a duplicated name.
      if ((def->type & 0xFF) != TESK_ASN1X_OBJECT_ID || !def->name || dotted.count (def->name))
        continue;
      std::string oid;
      bool complete = true;
      for (const TeskAsn1xDef *arc = first_child (def); arc; arc = next_sibling (arc)) {
        std::string value = text (arc->value);
        if (value.find_first_not_of ("0123456789") != std::string::npos) {
          auto it = dotted.find (value);
          if (it == dotted.end ()) {
            // The named arc is not resolved yet, so this definition is left for a later pass.
            complete = false;
            break;
          }
          value = it->second;
        }
        oid += (oid.empty () ? "" : ".") + value;
      }
      // An OID with no arcs is never stored, which leaves the module's own empty identifier out of
      // the map.
      if (complete && !oid.empty ()) {
        dotted[def->name] = oid;
        progress = true;
      }
    }
  }
  return dotted;
}

TEST (TeskModulesShape, ModuleRecordsCountsAndTerminators)
{
  // Per table: module name and type word expected in table[0], the total record count including
  // the terminator, and the number of named top-level definitions.
  struct Case {
    const char *what;
    const TeskAsn1xDef *table;
    const char *module;
    guint word;
    size_t records;
    size_t definitions;
  } cases[] = {
    { "pkix", pkix_asn1_tab, "PKIX1", 0x20001010, 1298, 394 },
    { "pk", pk_asn1_tab, "PK", 0x20000810, 81, 22 },
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    EXPECT_STREQ (c.table[0].name, c.module);
    EXPECT_EQ (c.table[0].type, c.word);
    EXPECT_EQ (c.table[0].value, nullptr);
    EXPECT_EQ (count_records (c.table), c.records);

    // The module's own identifier: unnamed, empty, followed by the
    // definitions.
    EXPECT_EQ (c.table[1].name, nullptr);
    // The module identifier must be an empty OBJECT IDENTIFIER carrying only FLAG_RIGHT, so that
    // top_level walks on from it to the definitions.
    EXPECT_EQ (c.table[1].type, guint (TESK_ASN1X_OBJECT_ID) | guint (FLAG_RIGHT));
    EXPECT_EQ (c.table[1].value, nullptr);

    auto defs = top_level (c.table);
    // One more than the definition count, because top_level also returns the unnamed identifier.
    ASSERT_EQ (defs.size (), c.definitions + 1);
    for (size_t i = 1; i < defs.size (); ++i)
      EXPECT_NE (defs[i]->name, nullptr) << "definition " << i;
    // The last definition has no sibling, and its subtree ends right
    // before the terminator.
    EXPECT_FALSE (defs.back ()->type & FLAG_RIGHT);
  }
}

TEST (TeskModulesShape, TopLevelDefinitionsInOrder)
{
  struct Case {
    const char *list;
    const TeskAsn1xDef *table;
  } cases[] = {
    { "tesk/pkix-definitions.txt", pkix_asn1_tab },
    { "tesk/pk-definitions.txt", pk_asn1_tab },
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (c.list);
    // The list file holds one definition name per line, in table order. The offset of one again
    // skips the identifier record.
    auto wanted = read_lines (testsupport::data_path (c.list));
    auto defs = top_level (c.table);
    ASSERT_EQ (defs.size (), wanted.size () + 1);
    for (size_t i = 0; i < wanted.size (); ++i)
      EXPECT_EQ (text (defs[i + 1]->name), wanted[i]) << "position " << i + 1;
  }
}

// The three string definitions outside the modules: an attribute value
// read as one of them is taken only in that form.
TEST (TeskModulesShape, AnyValueReadsOnlyAsItsOwnStringForm)
{
  const TeskAsn1xType forms[] = { TESK_ASN1X_IA5_STRING, TESK_ASN1X_UTF8_STRING,
                                  TESK_ASN1X_BMP_STRING };
  struct Case {
    // tag is the single tag byte wrapped around content. form is the only string form this value
    // may be read as.
    unsigned tag;
    TeskAsn1xType form;
    std::string content;
  } cases[] = {
    { 0x16, TESK_ASN1X_IA5_STRING, "a@example.org" },
    { 0x0c, TESK_ASN1X_UTF8_STRING,
      "Gr\xc3\xbc\xc3\x9f"
      "e" },
    { 0x1e, TESK_ASN1X_BMP_STRING, std::string ("\0A\0B", 4) },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.tag);
    g_autoptr (GBytes) data = derb::bytes_new (derb::ava ("2.5.4.3", derb::tlv (c.tag, c.content)));
    g_autoptr (TeskAsn1xTree) ava =
        tesk_asn1x_create_and_decode (pkix_asn1_tab, "AttributeTypeAndValue", data);
    ASSERT_NE (ava, nullptr);
    GNode *value = tesk_asn1x_node (ava, "value", NULL);
    for (TeskAsn1xType form : forms) {
      SCOPED_TRACE (int (form));
      // A tree is expected only for the form that matches the tag, and null for the other two
      // forms.
      g_autoptr (TeskAsn1xTree) as = tesk_asn1x_get_any_as_string (value, form);
      if (form != c.form) {
        EXPECT_EQ (as, nullptr);
        continue;
      }
      ASSERT_NE (as, nullptr);
      EXPECT_EQ (tesk_asn1x_type (as), form);
      gsize n = 0;
      // The raw content must come back exactly as encoded, byte for byte, for each of the three
      // forms.
      g_autofree guchar *raw = tesk_asn1x_get_string_as_raw (as, nullptr, &n);
      EXPECT_EQ (std::string (reinterpret_cast<char *> (raw), n), c.content);
    }
  }
}

// What the definitions that certificate and name handling rely on accept
// and what reading a decoded value gives: defaults, optional and tagged
// fields, size limits, the alternatives of each CHOICE and named bits.
std::optional<gulong>
read_ulong (GNode *node)
{
  gulong value = 0;
  // Returns nullopt for a missing node or a failed read, so comparing with a plain number fails
  // visibly instead of matching a default.
  if (!node || !tesk_asn1x_get_integer_as_ulong (node, &value))
    return std::nullopt;
  return value;
}

std::optional<bool>
read_boolean (GNode *node)
{
  gboolean value = FALSE;
  if (!node || !tesk_asn1x_get_boolean (node, &value))
    return std::nullopt;
  return value != FALSE;
}

std::string
chosen (GNode *node)
{
  // Gives the name of the alternative chosen in a CHOICE node, or "(none)" when the node is
  // missing or nothing is chosen.
  GNode *choice = node ? tesk_asn1x_get_choice (node) : nullptr;
  return choice ? text (tesk_asn1x_name (choice)) : "(none)";
}

TEST (TeskModulesPkix, DefinitionsDecodeWhatTheyDescribe)
{
  using namespace derb;
  // Parts shared by the Certificate rows. fields_v1 is the TBS body from the serial number on,
  // with no version field, so each row can put a version in front or add optional fields after it.
  const Bytes algorithm = seq ({ oid ("1.2.840.113549.1.1.11"), null () });
  const Bytes issuer = name ({ { "2.5.4.3", utf8 ("Issuer") } });
  const Bytes validity = seq ({ utc ("250101000000Z"), utc ("350101000000Z") });
  const Bytes spki = rsa_spki (Bytes ("\x00\xc3\x5a\x11", 4));
  const Bytes extension = seq ({ oid ("2.5.29.19"), octets (seq ({})) });
  auto certificate_of = [&] (const Bytes &tbs_fields) {
    // Wraps the TBS fields in a SEQUENCE, then adds the signature algorithm and a signature bit
    // string.
    return seq ({ tlv (0x30, tbs_fields), algorithm, bits ("\x5a\x5a") });
  };
  const Bytes fields_v1 = cat ({ small_int (7), algorithm, issuer, validity, issuer, spki });

  struct Case {
    const char *what;
    const char *type;
    Bytes der;
    bool decodes;
    // check runs only after a successful decode; rows expected to fail leave it null.
    std::function<void (GNode *)> check;
  } cases[] = {
    { "a version 3 certificate with extensions", "Certificate",
      certificate_of (
          cat ({ tlv (0xa0, small_int (2)), fields_v1, tlv (0xa3, seq ({ extension })) })),
      true,
      [] (GNode *cert) {
        EXPECT_EQ (read_ulong (tesk_asn1x_node (cert, "tbsCertificate", "version", NULL)), 2u);
        EXPECT_EQ (read_ulong (tesk_asn1x_node (cert, "tbsCertificate", "serialNumber", NULL)), 7u);
        // The index 1 used in the critical path below reaches the only extension in this list.
        EXPECT_EQ (tesk_asn1x_count (tesk_asn1x_node (cert, "tbsCertificate", "extensions", NULL)),
                   1u);
        // critical is left out, so it reads as its default.
        EXPECT_EQ (read_boolean (
                       tesk_asn1x_node (cert, "tbsCertificate", "extensions", 1, "critical", NULL)),
                   false);
      } },
    { "no version field means version 1", "Certificate", certificate_of (fields_v1), true,
      [] (GNode *cert) {
        // With version left out, it reads as 0, the value that stands for version 1.
        EXPECT_EQ (read_ulong (tesk_asn1x_node (cert, "tbsCertificate", "version", NULL)), 0u);
        EXPECT_FALSE (
            tesk_asn1x_have (tesk_asn1x_node (cert, "tbsCertificate", "extensions", NULL)));
      } },
    { "both unique identifiers, implicitly tagged", "Certificate",
      certificate_of (
          cat ({ tlv (0xa0, small_int (1)), fields_v1, tlv (0x81, Bytes ("\x00\x01", 2)),
                 tlv (0x82, Bytes ("\x00\x02", 2)) })),
      true,
      [] (GNode *cert) {
        // 0x81 and 0x82 are context-specific primitive tags 1 and 2, which replace the
        // identifiers' own tags.
        EXPECT_TRUE (
            tesk_asn1x_have (tesk_asn1x_node (cert, "tbsCertificate", "issuerUniqueID", NULL)));
        EXPECT_TRUE (
            tesk_asn1x_have (tesk_asn1x_node (cert, "tbsCertificate", "subjectUniqueID", NULL)));
      } },
    { "a critical extension", "Extension",
      seq ({ oid ("2.5.29.15"), tlv (0x01, "\xff"), octets (bits ("\x86", 1)) }), true,
      [] (GNode *ext) {
        // The row's BOOLEAN has content 0xFF, the DER form of TRUE.
        EXPECT_EQ (read_boolean (tesk_asn1x_node (ext, "critical", NULL)), true);
      } },
    { "a validity of both time forms", "Validity",
      seq ({ utc ("250101000000Z"), tlv (0x18, "20500101000000Z") }), true,
      [] (GNode *v) {
        EXPECT_EQ (chosen (tesk_asn1x_node (v, "notBefore", NULL)), "utcTime");
        EXPECT_EQ (chosen (tesk_asn1x_node (v, "notAfter", NULL)), "generalTime");
      } },
    { "a time that is neither form", "Validity",
      seq ({ utc ("250101000000Z"), octets ("20500101000000Z") }), false, nullptr },
    { "a relative name needs an attribute", "RDNSequence", seq ({ set ({}) }), false, nullptr },
    { "a name of two relative names", "Name",
      seq ({ set ({ ava ("2.5.4.6", tlv (0x13, "DE")) }), set ({ ava ("2.5.4.3", utf8 ("x")) }) }),
      true,
      [] (GNode *n) {
        EXPECT_EQ (chosen (n), "rdnSequence");
        EXPECT_EQ (tesk_asn1x_count (tesk_asn1x_node (n, "rdnSequence", NULL)), 2u);
      } },
    { "a common name as teletexString", "2.5.4.3", tlv (0x14, "x"), true,
      [] (GNode *cn) { EXPECT_EQ (chosen (cn), "teletexString"); } },
    { "a common name as printableString", "2.5.4.3", tlv (0x13, "x"), true,
      [] (GNode *cn) { EXPECT_EQ (chosen (cn), "printableString"); } },
    { "a common name as universalString", "2.5.4.3", tlv (0x1c, Bytes ("\0\0\0x", 4)), true,
      [] (GNode *cn) { EXPECT_EQ (chosen (cn), "universalString"); } },
    { "a common name as utf8String", "2.5.4.3", utf8 ("x"), true,
      [] (GNode *cn) { EXPECT_EQ (chosen (cn), "utf8String"); } },
    { "a common name as bmpString", "2.5.4.3", tlv (0x1e, Bytes ("\0x", 2)), true,
      [] (GNode *cn) { EXPECT_EQ (chosen (cn), "bmpString"); } },
    { "a common name as ia5String", "2.5.4.3", tlv (0x16, "x"), true,
      [] (GNode *cn) { EXPECT_EQ (chosen (cn), "ia5String"); } },
    { "a common name must not be empty", "2.5.4.3", utf8 (""), false, nullptr },
    { "a common name is no octet string", "2.5.4.3", octets ("x"), false, nullptr },
    { "key usage bits up to decipherOnly", "2.5.29.15", bits ("\x20\x80", 7), true,
      [] (GNode *ku) {
        gulong usage = 0;
        guint n_bits = 0;
        // The 7 unused bits in the last of the two octets leave 16 − 7 = 9 bits.
        ASSERT_TRUE (tesk_asn1x_get_bits_as_ulong (ku, &usage, &n_bits));
        // keyEncipherment (bit 2) and decipherOnly (8), the one bit past
        // the first octet, over 9 bits.
        EXPECT_EQ (n_bits, 9u);
        // The first bit is read as the most significant of n_bits. So bit 2 gives 1 << (9 − 1 − 2)
        // = 0x40, and bit 8 gives 1 << 0 = 1, for a total of 0x41.
        EXPECT_EQ (usage, 0x41u);
      } },
    { "empty basic constraints: no CA, no path length", "2.5.29.19", seq ({}), true,
      [] (GNode *bc) {
        // A left-out cA reads as its default, false. pathLenConstraint has no default, so it reads
        // as absent.
        EXPECT_EQ (read_boolean (tesk_asn1x_node (bc, "cA", NULL)), false);
        EXPECT_FALSE (tesk_asn1x_have (tesk_asn1x_node (bc, "pathLenConstraint", NULL)));
      } },
    { "an algorithm without parameters", "AlgorithmIdentifier",
      seq ({ oid ("1.2.840.10045.4.3.2") }), true,
      [] (GNode *alg) {
        // parameters is optional, so a SEQUENCE holding only the OID decodes.
        EXPECT_FALSE (tesk_asn1x_have (tesk_asn1x_node (alg, "parameters", NULL)));
      } },
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    // c.type may be a definition name or dotted OID text; both go through tesk_asn1x_create.
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (pkix_asn1_tab, c.type);
    ASSERT_NE (tree, nullptr);
    g_autoptr (GBytes) data = derb::bytes_new (c.der);
    const bool decoded = tesk_asn1x_decode (tree, data);
    // The tree's message is printed to explain an unexpected decode result.
    EXPECT_EQ (decoded, c.decodes) << text (tesk_asn1x_message (tree));
    if (decoded && c.check)
      c.check (tree);
  }
}

TEST (TeskModulesPkix, AttributeValueTypes)
{
  // Each row links an attribute OID to the first definition that resolves to it, and to the value
  // type defined right after that definition. It also gives the value type's kind, the type an
  // IDENTIFIER refers to, and its SIZE bound as text.
  struct Case {
    const char *oid;
    const char *oid_definition;
    const char *value_type;
    TeskAsn1xType type;
    const char *refers_to;  // for an IDENTIFIER
    const char *size;       // "min" or "min..max", nullptr for none
  } cases[] = {
    { "2.5.4.43", "id-at-initials", "X520initials", TESK_ASN1X_IDENTIFIER, "DirectoryString",
      nullptr },
    { "2.5.4.44", "id-at-generationQualifier", "X520generationQualifier", TESK_ASN1X_IDENTIFIER,
      "DirectoryString", nullptr },
    { "2.5.4.4", "id-at-surname", "X520surName", TESK_ASN1X_IDENTIFIER, "DirectoryString",
      nullptr },
    { "2.5.4.42", "id-at-givenName", "X520givenName", TESK_ASN1X_IDENTIFIER, "DirectoryString",
      nullptr },
    { "2.5.4.41", "id-at-name", "X520name", TESK_ASN1X_IDENTIFIER, "DirectoryString", nullptr },
    { "2.5.4.3", "id-at-commonName", "X520CommonName", TESK_ASN1X_IDENTIFIER, "DirectoryString",
      nullptr },
    { "2.5.4.7", "id-at-localityName", "X520LocalityName", TESK_ASN1X_IDENTIFIER, "DirectoryString",
      nullptr },
    { "2.5.4.8", "id-at-stateOrProvinceName", "X520StateOrProvinceName", TESK_ASN1X_IDENTIFIER,
      "DirectoryString", nullptr },
    { "2.5.4.10", "id-at-organizationName", "X520OrganizationName", TESK_ASN1X_IDENTIFIER,
      "DirectoryString", nullptr },
    { "2.5.4.11", "id-at-organizationalUnitName", "X520OrganizationalUnitName",
      TESK_ASN1X_IDENTIFIER, "DirectoryString", nullptr },
    { "2.5.4.12", "id-at-title", "X520Title", TESK_ASN1X_IDENTIFIER, "DirectoryString", nullptr },
    { "2.5.4.13", "id-at-description", "X520Description", TESK_ASN1X_IDENTIFIER, "DirectoryString",
      nullptr },
    { "2.5.4.46", "id-at-dnQualifier", "X520dnQualifier", TESK_ASN1X_PRINTABLE_STRING, nullptr,
      nullptr },
    { "2.5.4.6", "id-at-countryName", "X520countryName", TESK_ASN1X_PRINTABLE_STRING, nullptr,
      "2" },
    { "2.5.4.5", "id-at-serialNumber", "X520serialNumber", TESK_ASN1X_PRINTABLE_STRING, nullptr,
      nullptr },
    { "2.5.4.20", "id-at-telephoneNumber", "X520telephoneNumber", TESK_ASN1X_PRINTABLE_STRING,
      nullptr, nullptr },
    { "2.5.4.23", "id-at-facsimileTelephoneNumber", "X520facsimileTelephoneNumber",
      TESK_ASN1X_PRINTABLE_STRING, nullptr, nullptr },
    { "2.5.4.65", "id-at-pseudonym", "X520pseudonym", TESK_ASN1X_IDENTIFIER, "DirectoryString",
      nullptr },
    { "2.5.4.9", "id-at-streetAddress", "X520streetAddress", TESK_ASN1X_IDENTIFIER,
      "DirectoryString", nullptr },
    { "2.5.4.16", "id-at-postalAddress", "X520postalAddress", TESK_ASN1X_IDENTIFIER,
      "PostalAddress", nullptr },
    { "1.2.840.113549.1.9.1", "emailAddress", "Pkcs9email", TESK_ASN1X_IA5_STRING, nullptr,
      "1..ub-emailaddress-length" },
    { "0.9.2342.19200300.100.1.25", "id-at-domainComponent", "domainComponent",
      TESK_ASN1X_IA5_STRING, nullptr, nullptr },
    { "0.9.2342.19200300.100.1.1", "id-at-userId", "userId", TESK_ASN1X_IDENTIFIER,
      "DirectoryString", nullptr },
    { "1.3.6.1.5.5.7.9.1", "id-pda-dateOfBirth", "DateOfBirth", TESK_ASN1X_GENERALIZED_TIME,
      nullptr, nullptr },
    { "1.3.6.1.5.5.7.9.2", "id-pda-placeOfBirth", "PlaceOfBirth", TESK_ASN1X_IDENTIFIER,
      "DirectoryString", nullptr },
    { "1.3.6.1.5.5.7.9.3", "id-pda-gender", "Gender", TESK_ASN1X_PRINTABLE_STRING, nullptr, "1" },
    { "1.3.6.1.5.5.7.9.4", "id-pda-countryOfCitizenship", "CountryOfCitizenship",
      TESK_ASN1X_PRINTABLE_STRING, nullptr, "2" },
    { "1.3.6.1.5.5.7.9.5", "id-pda-countryOfResidence", "CountryOfResidence",
      TESK_ASN1X_PRINTABLE_STRING, nullptr, "2" },
    { "1.2.643.100.1", "id-ogrn", "OGRN", TESK_ASN1X_NUMERIC_STRING, nullptr, "13" },
    { "1.2.643.100.3", "id-snils", "SNILS", TESK_ASN1X_NUMERIC_STRING, nullptr, "11" },
    { "1.2.643.3.131.1.1", "id-inn", "INN", TESK_ASN1X_NUMERIC_STRING, nullptr, "12" },
  };

  auto dotted = resolve_oids (pkix_asn1_tab);
  auto defs = top_level (pkix_asn1_tab);

  for (const Case &c : cases) {
    SCOPED_TRACE (c.oid);
    // The first OID definition with that text, and the one after it.
    size_t at = 0;
    for (size_t i = 1; i < defs.size () && !at; ++i) {
      auto it = dotted.find (text (defs[i]->name));
      // The find_definition comparison requires this record to be the first definition of its
      // name, which is the same rule resolve_oids follows.
      if ((defs[i]->type & 0xFF) == TESK_ASN1X_OBJECT_ID && it != dotted.end () &&
          it->second == c.oid && find_definition (pkix_asn1_tab, defs[i]->name) == defs[i])
        at = i;
    }
    ASSERT_NE (at, 0u) << "no definition has this OID";
    ASSERT_LT (at + 1, defs.size ());
    EXPECT_EQ (text (defs[at]->name), c.oid_definition);
    // The value type is taken to be the definition placed directly after the OID definition.
    const TeskAsn1xDef *type = defs[at + 1];
    EXPECT_EQ (text (type->name), c.value_type);
    EXPECT_EQ (type->type & 0xFF, guint (c.type));
    if (c.refers_to) {
      EXPECT_EQ (text (type->value), c.refers_to);
    }

    std::optional<std::string> size;
    // SIZE bounds are among the type's child records. With FLAG_MIN_MAX, the lower bound is in
    // value and the upper bound in name, giving text such as "1..ub-emailaddress-length".
    // Otherwise value alone holds the fixed size, such as "2".
    for (const TeskAsn1xDef *opt = first_child (type); opt; opt = next_sibling (opt)) {
      if ((opt->type & 0xFF) == TESK_ASN1X_SIZE)
        size = (opt->type & FLAG_MIN_MAX) ? text (opt->value) + ".." + text (opt->name)
                                          : text (opt->value);
    }
    // FLAG_SIZE on the type record must agree with whether a SIZE child was found.
    EXPECT_EQ (bool (type->type & FLAG_SIZE), c.size != nullptr);
    EXPECT_EQ (size.value_or ("(none)"), c.size ? c.size : "(none)");
  }
}

TEST (TeskModulesPkix, DuplicateNamesResolveToTheFirst)
{
  auto dotted = resolve_oids (pkix_asn1_tab);
  // id-ogrn is defined twice and the first definition is kept. The loop below checks that no name
  // resolves to the later value.
  EXPECT_EQ (dotted["id-ogrn"], "1.2.643.100.1");
  EXPECT_EQ (dotted["id-at-name"], "2.5.4.41");
  for (const auto &[name, oid] : dotted)
    EXPECT_NE (oid, "1.2.643.100.5") << name << " would make OGRNIP reachable by OID";

  // OGRNIP is only reachable by name, after the second id-ogrn.
  auto defs = top_level (pkix_asn1_tab);
  size_t ogrnip = 0;
  // Scans every definition, so ogrnip ends at the last OGRNIP position.
  for (size_t i = 1; i < defs.size (); ++i) {
    if (text (defs[i]->name) == "OGRNIP")
      ogrnip = i;
  }
  // Must be above 1 so that ogrnip − 1 is a named definition and not the identifier record.
  ASSERT_GT (ogrnip, 1u);
  EXPECT_STREQ (defs[ogrnip - 1]->name, "id-ogrn");
  // Walks to the last arc of the definition just before OGRNIP. Its value must be "5", which sets
  // it apart from the id-ogrn that the map kept.
  const TeskAsn1xDef *last_arc = first_child (defs[ogrnip - 1]);
  while (next_sibling (last_arc))
    last_arc = next_sibling (last_arc);
  EXPECT_STREQ (last_arc->value, "5");
}

TEST (TeskModulesPkix, SymbolicSizesNameIntegerDefinitions)
{
  // Every SIZE bound that is a name must be a top-level INTEGER value.
  const TeskAsn1xDef *end = pkix_asn1_tab + count_records (pkix_asn1_tab) - 1;
  int symbolic = 0;
  for (const TeskAsn1xDef *rec = pkix_asn1_tab; rec != end; ++rec) {
    // Only range bounds are checked, and for them only the upper bound, which is held in name.
    if ((rec->type & 0xFF) != TESK_ASN1X_SIZE || !(rec->type & FLAG_MIN_MAX) || !rec->name)
      continue;
    std::string bound = rec->name;
    // MAX and numeric bounds need no definition; only a bound starting with a letter is a
    // reference.
    if (bound == "MAX" || !g_ascii_isalpha (bound[0]))
      continue;
    ++symbolic;
    const TeskAsn1xDef *def = find_definition (pkix_asn1_tab, bound);
    ASSERT_NE (def, nullptr) << bound;
    EXPECT_EQ (def->type & 0xFF, guint (TESK_ASN1X_INTEGER)) << bound;
    EXPECT_TRUE (def->value && g_ascii_isdigit (def->value[0])) << bound;
  }
  // At least one symbolic bound must exist, so the loop above really checked something.
  EXPECT_GT (symbolic, 0);
  const TeskAsn1xDef *email = find_definition (pkix_asn1_tab, "ub-emailaddress-length");
  ASSERT_NE (email, nullptr);
  EXPECT_STREQ (email->value, "128");
}

TEST (TeskModulesPkix, CreateByOidTextGivesTheFollowingType)
{
  struct Case {
    const char *oid;
    const char *name;  // of the created root, nullptr for no tree
    TeskAsn1xType type;
  } cases[] = {
    { "2.5.4.3", "X520CommonName", TESK_ASN1X_CHOICE },
    { "2.5.4.6", "X520countryName", TESK_ASN1X_PRINTABLE_STRING },
    { "2.5.4.41", "X520name", TESK_ASN1X_CHOICE },
    { "1.2.840.113549.1.9.1", "Pkcs9email", TESK_ASN1X_IA5_STRING },
    { "1.3.6.1.5.5.7.9.1", "DateOfBirth", TESK_ASN1X_GENERALIZED_TIME },
    { "1.2.643.100.1", "OGRN", TESK_ASN1X_NUMERIC_STRING },
    { "1.2.643.3.131.1.1", "INN", TESK_ASN1X_NUMERIC_STRING },
    { "2.5.29.15", "KeyUsage", TESK_ASN1X_BIT_STRING },
    { "2.5.29.19", "BasicConstraints", TESK_ASN1X_SEQUENCE },
    { "1.2.840.113549.1.9.7", "pkcs-9-challengePassword", TESK_ASN1X_CHOICE },
    { "1.2.643.100.5", nullptr, TeskAsn1xType (0) },
    { "1.2.3.4.5", nullptr, TeskAsn1xType (0) },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.oid);
    // Dotted OID text in place of a type name creates the definition that follows that OID. The
    // last two rows name an OID that no definition resolves to, so they must give no tree.
    g_autoptr (TeskAsn1xTree) asn = tesk_asn1x_create (pkix_asn1_tab, c.oid);
    if (!c.name) {
      EXPECT_EQ (asn, nullptr);
      continue;
    }
    ASSERT_NE (asn, nullptr);
    EXPECT_STREQ (tesk_asn1x_name (asn), c.name);
    EXPECT_EQ (tesk_asn1x_type (asn), c.type);
  }
}

TEST (TeskModulesPkix, CountryValueMustHaveTwoLetters)
{
  // Each row is a complete PrintableString encoding: tag 0x13, one length byte, then the content.
  // n counts all of these bytes.
  struct Case {
    const char *der;
    size_t n;
    bool ok;
  } cases[] = {
    { "\x13\x02"
      "DE",
      4, true },
    { "\x13\x03"
      "USA",
      5, false },
    { "\x13\x01"
      "D",
      3, false },
  };
  for (const Case &c : cases) {
    g_autoptr (GBytes) data = g_bytes_new_static (c.der, c.n);
    g_autoptr (TeskAsn1xTree) asn = tesk_asn1x_create (pkix_asn1_tab, "2.5.4.6");
    ASSERT_NE (asn, nullptr);
    // c.der + 2 skips the tag and length bytes so that only the content is printed.
    EXPECT_EQ (bool (tesk_asn1x_decode (asn, data)), c.ok) << c.der + 2;
    if (!c.ok) {
      // On failure the message names the type definition and the reason.
      EXPECT_STREQ (tesk_asn1x_message (asn), "X520countryName: content size is not correct");
    }
  }
}

// An element of a list read from the input is written back even when it
// holds nothing, so what decodes encodes to something that decodes again.
TEST (TeskModulesPkix, EmptyElementsOfAListAreWrittenBack)
{
  struct Case {
    const char *type;
    const char *input;
    // input and encoded are spaced hex. encoded is the exact text expected after decoding input
    // and encoding the tree again.
    const char *encoded;
  } cases[] = {
    { "CRLDistributionPoints", "30 02 30 00", "30 02 30 00" },
    { "CRLDistributionPoints", "30 04 30 00 30 00", "30 04 30 00 30 00" },
    // Private class, a tag number with a leading zero group, indefinite
    // length and a long-form zero length: all read leniently.
    { "CRLDistributionPoints", "FF 80 10 80 30 81 00", "30 02 30 00" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.input);
    const std::string input = derb::from_hex (c.input);
    g_autoptr (GBytes) data = g_bytes_new (input.data (), input.size ());
    g_autoptr (TeskAsn1xTree) asn = tesk_asn1x_create_and_decode (pkix_asn1_tab, c.type, data);
    ASSERT_NE (asn, nullptr);
    // Encoding must write empty list elements back. The last row shows that an input read
    // leniently comes out in plain form.
    g_autoptr (GBytes) encoded = tesk_asn1x_encode (asn, nullptr);
    ASSERT_NE (encoded, nullptr);
    gsize n = 0;
    const auto *bytes = static_cast<const char *> (g_bytes_get_data (encoded, &n));
    // The output is compared as upper-case, space-separated hex, the same format the rows use.
    EXPECT_EQ (derb::hex (std::string_view (bytes, n), true, " "), c.encoded);
    // Decoding the output again checks that the same decoder accepts what the encoder wrote.
    g_autoptr (TeskAsn1xTree) again = tesk_asn1x_create_and_decode (pkix_asn1_tab, c.type, encoded);
    EXPECT_NE (again, nullptr);
  }
}

}  // namespace
