// Node trees: creation by name and by OID, preparation of identifiers and
// options, SET ordering, path lookup, counting, appending, clearing,
// destroying, failure texts and the dump.

#include "tesk-asn1x-private.h"
#include "tesk-test-defs.h"
#include "tesk-test-util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace tesktest;

namespace {

// Names of a node's direct children in order, with "(none)" for unnamed ones, so that whole lists
// compare as vectors.
std::vector<std::string>
child_names (GNode *node)
{
  std::vector<std::string> names;
  for (GNode *c = node->children; c; c = c->next) {
    const gchar *name = tesk_asn1x_name (c);
    names.push_back (name ? name : "(none)");
  }
  return names;
}

// Collects what g_print writes while it exists.
class PrintCapture {
 public:
  // The previous print function is kept and restored on destruction. text_ is static because a
  // GPrintFunc is a plain function pointer that carries no user data.
  PrintCapture () { previous_ = g_set_print_handler (handler); }
  ~PrintCapture () { g_set_print_handler (previous_); }
  // Returns the collected text and empties the buffer, so each dump in a test is compared on its
  // own.
  static std::string take ()
  {
    std::string out;
    out.swap (text_);
    return out;
  }

 private:
  static void handler (const gchar *s) { text_ += s; }
  // One buffer is shared by every instance, so nested captures would mix their output.
  static inline std::string text_;
  GPrintFunc previous_;
};

TEST (TreeCreate, CertificateHasItsMembersAndFoldedOptions)
{
  g_autoptr (TeskAsn1xTree) cert = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  ASSERT_NE (cert, nullptr);
  EXPECT_EQ (tesk_asn1x_type (cert), TESK_ASN1X_SEQUENCE);
  EXPECT_EQ (child_names (cert),
             (std::vector<std::string> { "tbsCertificate", "signatureAlgorithm", "signature" }));

  GNode *version = tesk_asn1x_node (cert, "tbsCertificate", "version", NULL);
  ASSERT_NE (version, nullptr);
  // join holds the Version definition that the member refers to; its constants end up in the
  // member's options next to the member's own DEFAULT and TAG.
  Anode *an = anode_of (version);
  ASSERT_NE (an->join, nullptr);
  EXPECT_STREQ (an->join->name, "Version");
  EXPECT_EQ (tesk_asn1x_type (version), TESK_ASN1X_INTEGER);

  struct Opt {
    int type;
    const char *name;
    const char *value;
  };
  // The member's own DEFAULT v1 and TAG 0 come first, followed by the three constants of Version
  // in their written order.
  const Opt expected[] = {
    { TESK_ASN1X_DEFAULT, nullptr, "v1" }, { TESK_ASN1X_TAG, nullptr, "0" },
    { TESK_ASN1X_CONSTANT, "v1", "0" },    { TESK_ASN1X_CONSTANT, "v2", "1" },
    { TESK_ASN1X_CONSTANT, "v3", "2" },
  };
  ASSERT_EQ (an->opts.size (), std::size (expected));
  for (size_t i = 0; i < an->opts.size (); i++) {
    SCOPED_TRACE (i);
    EXPECT_EQ (adef_type (an->opts[i]), expected[i].type);
    EXPECT_STREQ (an->opts[i]->name, expected[i].name);
    EXPECT_STREQ (an->opts[i]->value, expected[i].value);
  }
  // The [0] tag on version is explicit, and its number is 0.
  EXPECT_TRUE (anode_calc_explicit (version, nullptr));
  EXPECT_EQ (anode_calc_tag (version), 0u);
  // Option records never remain as nodes.
  EXPECT_EQ (version->children, nullptr);
}

TEST (TreeCreate, IdentifierChainsReachTheFinalType)
{
  // X520CommonName refers to DirectoryString, a CHOICE of six strings.
  g_autoptr (TeskAsn1xTree) cn = tesk_asn1x_create (test_pkix_asn1_tab, "X520CommonName");
  ASSERT_NE (cn, nullptr);
  EXPECT_EQ (tesk_asn1x_type (cn), TESK_ASN1X_CHOICE);
  EXPECT_EQ (g_node_n_children (cn), 6u);
  // Symbolic size bounds bring their INTEGER definition along.
  g_autoptr (TeskAsn1xTree) email = tesk_asn1x_create (test_pkix_asn1_tab, "Pkcs9email");
  // The INTEGER definition of the bound is reachable as an option of the node, looked up by its
  // type and name.
  EXPECT_NE (anode_opt_lookup (email, TESK_ASN1X_INTEGER, "ub-emailaddress-length"), nullptr);
}

struct FindCase {
  const TeskAsn1xDef *defs;
  const char *type;
  const char *root;  // nullptr when nothing is found
};

// A type text is looked up as a name or, when it reads as an OID, by the dotted value of an OID
// definition; root is the name of the definition found.
const FindCase find_cases[] = {
  { test_pkix_asn1_tab, "Certificate", "Certificate" },
  { test_pkix_asn1_tab, "2.5.29.15", "KeyUsage" },
  { test_pkix_asn1_tab, "2.5.4.3", "X520CommonName" },
  { test_pkix_asn1_tab, "2.5.4.6", "X520countryName" },
  { test_pkix_asn1_tab, "1.2.840.113549.1.9.1", "Pkcs9email" },
  { test_pkix_asn1_tab, "2.5.4.99", nullptr },
  { test_pkix_asn1_tab, "NoSuchType", nullptr },
  { test_pkix_asn1_tab, "PKIX1", nullptr },       // the module itself is no definition
  { test_pkix_asn1_tab, "2.5.4.", nullptr },      // not an OID text, and no such name
  { test_misc_asn1_tab, "1.3.6.7", "LeafType" },  // refers to a value defined later
  { test_misc_asn1_tab, "1.3.6", "RootType" },
  { test_misc_asn1_tab, "1.9", nullptr },  // the last definition has no follower
  { test_broken_asn1_tab, "1.2", "GoodType" },
};

TEST (TreeCreate, ByNameAndByOid)
{
  for (const auto &c : find_cases) {
    SCOPED_TRACE (c.type);
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (c.defs, c.type);
    if (!c.root) {
      EXPECT_EQ (tree, nullptr);
      continue;
    }
    ASSERT_NE (tree, nullptr);
    EXPECT_STREQ (tesk_asn1x_name (tree), c.root);
  }
}

// The table holds an OID value that refers to "oid-missing", which it does not define. The search
// logs that name, then a not-reached check, and no tree is created.
TEST (TreeCreate, UnresolvableOidValueIsReported)
{
  LogCapture log;
  EXPECT_EQ (tesk_asn1x_create (test_broken_asn1_tab, "9.9"), nullptr);
  ASSERT_EQ (log.problems ().size (), 2u);
  EXPECT_EQ (log.problems ()[0], "couldn't find oid definition in ASN.1 for: oid-missing");
  EXPECT_TRUE (is_not_reached (log.problems ()[1])) << log.problems ()[1];
}

// A null table, a null type and quark 0 each fail a precondition and are logged in call order; a
// nonzero quark of an OID text resolves like the text itself.
TEST (TreeCreate, Preconditions)
{
  LogCapture log;
  EXPECT_EQ (tesk_asn1x_create (nullptr, "Certificate"), nullptr);
  EXPECT_EQ (tesk_asn1x_create (test_pkix_asn1_tab, nullptr), nullptr);
  EXPECT_EQ (tesk_asn1x_create_quark (test_pkix_asn1_tab, 0), nullptr);
  EXPECT_EQ (log.problems (), (std::vector<std::string> {
                                  assertion ("tesk_asn1x_create", "defs"),
                                  assertion ("tesk_asn1x_create", "type"),
                                  assertion ("tesk_asn1x_create_quark", "type"),
                              }));
  g_autoptr (TeskAsn1xTree) ku =
      tesk_asn1x_create_quark (test_pkix_asn1_tab, g_quark_from_string ("2.5.29.15"));
  ASSERT_NE (ku, nullptr);
  EXPECT_STREQ (tesk_asn1x_name (ku), "KeyUsage");
}

// Members of a SET are sorted by their tags when the tree is created.
TEST (TreeCreate, SetMembersAreOrderedByTag)
{
  g_autoptr (TeskAsn1xTree) set = tesk_asn1x_create (test_misc_asn1_tab, "TaggedSet");
  EXPECT_EQ (child_names (set), (std::vector<std::string> { "a", "b" }));

  // Members without tags cannot be ordered; they keep their order.
  LogCapture log;
  // The comparator logs the missing tag flag, and the untagged members stay in their written
  // order.
  g_autoptr (TeskAsn1xTree) untagged = tesk_asn1x_create (test_misc_asn1_tab, "UntaggedSet");
  EXPECT_EQ (child_names (untagged), (std::vector<std::string> { "x", "y" }));
  ASSERT_FALSE (log.problems ().empty ());
  EXPECT_EQ (log.problems ()[0],
             assertion ("compare_nodes_by_tag", "anode_def_flags (na) & FLAG_TAG"));
}

// Setting a value in one tree leaves a later tree from the same table empty, with the same number
// of nodes and the same five options on version.
TEST (TreeCreate, RepeatedCreationGivesIndependentEqualTrees)
{
  g_autoptr (TeskAsn1xTree) first = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  GNode *serial = tesk_asn1x_node (first, "tbsCertificate", "serialNumber", NULL);
  tesk_asn1x_set_integer_as_ulong (serial, 5);
  g_autoptr (TeskAsn1xTree) second = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  EXPECT_FALSE (tesk_asn1x_have (second));
  EXPECT_EQ (g_node_n_nodes (first, G_TRAVERSE_ALL), g_node_n_nodes (second, G_TRAVERSE_ALL));
  GNode *version = tesk_asn1x_node (second, "tbsCertificate", "version", NULL);
  EXPECT_EQ (anode_of (version)->opts.size (), 5u);

  // Creation logs the same every time.
  for (int i = 0; i < 2; i++) {
    LogCapture log;
    g_autoptr (TeskAsn1xTree) untagged = tesk_asn1x_create (test_misc_asn1_tab, "UntaggedSet");
    EXPECT_FALSE (log.problems ().empty ()) << i;
  }
}

// Paths mix names and indices, with indices counted from 1. A path with no steps returns the node
// itself, and indices past the last present element or below 1 give nullptr.
TEST (TreeNode, PathsByNameAndIndex)
{
  g_autoptr (TeskAsn1xTree) seq =
      decoded (test_misc_asn1_tab, "IntSeq", unhex ("30 09 02 01 01 02 01 02 02 01 03"));
  EXPECT_EQ (tesk_asn1x_count (seq), 3u);
  EXPECT_EQ (tesk_asn1x_node (seq, 0), seq);
  EXPECT_EQ (tesk_asn1x_node (seq, 4, NULL), nullptr);
  GNode *second = tesk_asn1x_node (seq, 2, NULL);
  ASSERT_NE (second, nullptr);
  // The content byte of the second INTEGER, whose encoding is 02 01 02.
  EXPECT_EQ (hex (anode_of (second)->value), "02");
  EXPECT_EQ (tesk_asn1x_node (seq, -1, NULL), nullptr);
  // Only present elements count: an empty one before a filled one is skipped.
  ASSERT_NE (tesk_asn1x_append (seq), nullptr);
  GNode *filled = tesk_asn1x_append (seq);
  ASSERT_NE (filled, nullptr);
  tesk_asn1x_set_integer_as_ulong (filled, 9);
  EXPECT_EQ (tesk_asn1x_count (seq), 4u);
  EXPECT_EQ (tesk_asn1x_node (seq, 4, NULL), filled);
  EXPECT_EQ (tesk_asn1x_node (seq, 5, NULL), nullptr);

  g_autoptr (TeskAsn1xTree) cert = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  EXPECT_EQ (tesk_asn1x_node (cert, NULL), cert);
  EXPECT_EQ (tesk_asn1x_node (cert, "tbsCertificate", "nosuch", NULL), nullptr);
  // "algorithm" appears twice: first the AlgorithmIdentifier member of subjectPublicKeyInfo, then
  // its OBJECT IDENTIFIER member.
  GNode *alg = tesk_asn1x_node (cert, "tbsCertificate", "subjectPublicKeyInfo", "algorithm",
                                "algorithm", NULL);
  ASSERT_NE (alg, nullptr);
  EXPECT_EQ (tesk_asn1x_type (alg), TESK_ASN1X_OBJECT_ID);
  // A fresh SEQUENCE OF has no present element to step into.
  EXPECT_EQ (tesk_asn1x_node (cert, "tbsCertificate", "extensions", 1, NULL), nullptr);
}

TEST (TreeNode, IndexWhereANameBelongsIsRefused)
{
  g_autoptr (TeskAsn1xTree) cert = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  LogCapture log;
  // An index is given where the SEQUENCE expects a member name; the lookup logs the misuse and
  // returns nullptr.
  EXPECT_EQ (tesk_asn1x_node (cert, GINT_TO_POINTER (1), NULL), nullptr);
  EXPECT_EQ (log.problems (),
             std::vector<std::string> {
                 "possible misuse of tesk_asn1x_node, expected a string, but got an index" });
}

TEST (TreeSequenceOf, TemplateSurvivesClearing)
{
  g_autoptr (TeskAsn1xTree) seq =
      decoded (test_misc_asn1_tab, "IntSeq", unhex ("30 06 02 01 01 02 01 02"));
  EXPECT_EQ (g_node_n_children (seq), 2u);
  EXPECT_TRUE (tesk_asn1x_have (seq));
  tesk_asn1x_clear (seq);
  // One child remains after clearing, the template for future elements; it carries no value, so
  // the count is 0.
  EXPECT_EQ (g_node_n_children (seq), 1u);
  EXPECT_EQ (tesk_asn1x_count (seq), 0u);
  EXPECT_FALSE (tesk_asn1x_have (seq));
}

// A tree's nodes share their storage, which grows for long lists and takes
// back the elements that clearing drops: decoding long and short lists
// into one tree, again and again, keeps every element its own value.
TEST (TreeSequenceOf, LongListsDecodedAgainAndAgain)
{
  g_autoptr (TeskAsn1xTree) seq = tesk_asn1x_create (test_misc_asn1_tab, "IntSeq");
  ASSERT_NE (seq, nullptr);
  // Long, short and long lists in turn make the shared storage grow and then reuse the elements
  // that each new decode drops.
  for (const gulong count : { 200ul, 3ul, 120ul, 1ul, 250ul }) {
    std::string content;
    for (gulong i = 0; i < count; i++)
      content += tlv (0x02, std::string (1, static_cast<char> (i % 100)));
    g_autoptr (GBytes) data = bytes_of (tlv (0x30, content));
    ASSERT_TRUE (tesk_asn1x_decode (seq, data)) << tesk_asn1x_message (seq);
    ASSERT_EQ (tesk_asn1x_count (seq), count);
    for (const gulong i : { 0ul, count / 2, count - 1 }) {
      // Starting at G_MAXULONG shows whether the getter wrote the value; index i + 1 because node
      // indices start at 1.
      gulong value = G_MAXULONG;
      ASSERT_TRUE (tesk_asn1x_get_integer_as_ulong (
          tesk_asn1x_node (seq, static_cast<gint> (i + 1), NULL), &value));
      EXPECT_EQ (value, i % 100) << count << " elements, element " << i;
    }
  }
  GNode *added = tesk_asn1x_append (seq);
  ASSERT_NE (added, nullptr);
  tesk_asn1x_set_integer_as_ulong (added, 7);
  // 250 elements from the last decode plus the appended one.
  EXPECT_EQ (tesk_asn1x_count (seq), 251u);
}

TEST (TreeSequenceOf, AppendCopiesTheTemplateOnly)
{
  // The template of the outer list holds two decoded inner elements; a new
  // outer element starts with a single empty inner template.
  g_autoptr (TeskAsn1xTree) outer =
      decoded (test_misc_asn1_tab, "IntSeqSeq", unhex ("30 08 30 06 02 01 01 02 01 02"));
  GNode *added = tesk_asn1x_append (outer);
  ASSERT_NE (added, nullptr);
  // The new element is a child of the outer list, with one inner template of type INTEGER and no
  // value. It has no value, so the count stays at the one decoded element.
  EXPECT_EQ (added->parent, outer);
  EXPECT_EQ (g_node_n_children (added), 1u);
  EXPECT_FALSE (tesk_asn1x_have (added));
  EXPECT_EQ (tesk_asn1x_type (added->children), TESK_ASN1X_INTEGER);
  EXPECT_EQ (tesk_asn1x_count (outer), 1u);
}

TEST (TreeSequenceOf, CountAndAppendNeedAList)
{
  g_autoptr (TeskAsn1xTree) cert = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  LogCapture log;
  // On a node that is no SEQUENCE OF or SET OF, both calls log a message and return 0 and nullptr.
  EXPECT_EQ (tesk_asn1x_count (cert), 0u);
  EXPECT_EQ (tesk_asn1x_append (cert), nullptr);
  EXPECT_EQ (log.problems (),
             (std::vector<std::string> {
                 "node passed to tesk_asn1x_count was not a sequence of or set of",
                 "node passed to tesk_asn1x_append was not a sequence of or set of" }));
}

TEST (TreeDestroy, OnlyRootsAreFreed)
{
  g_autoptr (TeskAsn1xTree) cert = tesk_asn1x_create (test_pkix_asn1_tab, "Certificate");
  GNode *tbs = tesk_asn1x_node (cert, "tbsCertificate", NULL);
  LogCapture log;
  // Destroying an inner node fails the root check and leaves the tree intact; nullptr passes
  // quietly, so only one problem is logged.
  tesk_asn1x_destroy (tbs);
  tesk_asn1x_destroy (nullptr);
  EXPECT_EQ (log.problems (), std::vector<std::string> {
                                  assertion ("tesk_asn1x_destroy", "G_NODE_IS_ROOT (node)") });
  // tbsCertificate is still in place and still the parent of version after the refused destroy.
  EXPECT_EQ (tesk_asn1x_node (cert, "tbsCertificate", "version", NULL)->parent, tbs);
}

TEST (TreeFailure, LabelFallsBackToReferenceThenUnknown)
{
  struct Case {
    const TeskAsn1xDef *defs;
    const char *type;
    const char *der;
    const char *message;
  } cases[] = {
    // The RDN element has no name of its own: its type names it.
    { test_pkix_asn1_tab, "Name", "30 02 31 00",
      "RelativeDistinguishedName: content size is out of bounds" },
    // Neither name nor reference: an element of a SEQUENCE OF INTEGER.
    { test_misc_asn1_tab, "IntSeq", "30 02 02 00", "unknown: zero length integer" },
    { test_misc_asn1_tab, "Int", "02 00", "Int: zero length integer" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.der);
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (c.defs, c.type);
    g_autoptr (GBytes) data = bytes_of (unhex (c.der));
    EXPECT_FALSE (tesk_asn1x_decode (tree, data));
    EXPECT_STREQ (tesk_asn1x_message (tree), c.message);
  }
}

TEST (TreeFailure, RecordingLogsADebugMessage)
{
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "Int");
  const gboolean was_enabled = g_log_get_debug_enabled ();
  g_log_set_debug_enabled (TRUE);
  LogCapture log;
  // anode_failure returns FALSE, so callers can return its result directly. It stores "label:
  // text" on the tree and, with debug output on, logs a debug line that puts the node's name
  // before that text.
  EXPECT_FALSE (anode_failure (tree, "something broke"));
  EXPECT_STREQ (tesk_asn1x_message (tree), "Int: something broke");
  EXPECT_EQ (log.messages (G_LOG_LEVEL_DEBUG),
             std::vector<std::string> { "Int Int: something broke" });
  EXPECT_TRUE (log.problems ().empty ());
  // The global debug flag is restored so that later tests see the state they started with.
  g_log_set_debug_enabled (was_enabled);
}

TEST (TreeFailure, NoDebugMessageWhileDebugOutputIsOff)
{
  // The environment variable turns debug output on regardless of the flag set here, so the check
  // would fail.
  if (g_getenv ("G_MESSAGES_DEBUG"))
    GTEST_SKIP () << "debug output is enabled from the environment";
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "Int");
  const gboolean was_enabled = g_log_get_debug_enabled ();
  g_log_set_debug_enabled (FALSE);
  LogCapture log;
  EXPECT_FALSE (anode_failure (tree, "something broke"));
  EXPECT_STREQ (tesk_asn1x_message (tree), "Int: something broke")
      << "the failure is kept even when it is not logged";
  EXPECT_TRUE (log.messages (G_LOG_LEVEL_DEBUG).empty ());
  g_log_set_debug_enabled (was_enabled);
}

// A decode asks whether debug output is on once, and each decode asks
// again: the alternatives of a choice that do not match are logged when it
// has been switched on since the last decode.
TEST (TreeFailure, EachDecodeLogsItsFailuresWhenDebugOutputIsOn)
{
  if (g_getenv ("G_MESSAGES_DEBUG"))
    GTEST_SKIP () << "debug output is enabled from the environment";
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "TimeChoice");
  g_autoptr (GBytes) data = bytes_of (tlv (0x18, "20230101120000Z"));
  const gboolean was_enabled = g_log_get_debug_enabled ();
  LogCapture log;
  g_log_set_debug_enabled (FALSE);
  ASSERT_TRUE (tesk_asn1x_decode (tree, data)) << tesk_asn1x_message (tree);
  EXPECT_TRUE (log.messages (G_LOG_LEVEL_DEBUG).empty ());

  g_log_set_debug_enabled (TRUE);
  // With debug output switched on since the last decode, the same input logs the two alternatives
  // whose tags did not match the GeneralizedTime, in the order they were tried.
  ASSERT_TRUE (tesk_asn1x_decode (tree, data)) << tesk_asn1x_message (tree);
  EXPECT_EQ (log.messages (G_LOG_LEVEL_DEBUG),
             (std::vector<std::string> { "utcTime utcTime: decoded tag did not match expected",
                                         "other other: decoded tag did not match expected" }));
  g_log_set_debug_enabled (was_enabled);
}

TEST (TreeDump, FreshValidity)
{
  g_autoptr (TeskAsn1xTree) validity = tesk_asn1x_create (test_pkix_asn1_tab, "Validity");
  PrintCapture print;
  tesk_asn1x_dump (validity);
  // Each line is "+ name: reference [type flags]", indented four spaces per level, with "(null)"
  // where a node has no name or reference.
  EXPECT_EQ (PrintCapture::take (), "+ Validity: (null) [sequence]\n"
                                    "    + notBefore: Time [choice]\n"
                                    "        + utcTime: (null) [utc_time]\n"
                                    "        + generalTime: (null) [generalized_time]\n"
                                    "    + notAfter: Time [choice]\n"
                                    "        + utcTime: (null) [utc_time]\n"
                                    "        + generalTime: (null) [generalized_time]\n");
}

TEST (TreeDump, OptionsFlagsAndContentMarkers)
{
  g_autoptr (TeskAsn1xTree) ext =
      decoded (test_pkix_asn1_tab, "Extension", unhex ("30 08 06 03 55 1D 0F 04 01 00"));
  PrintCapture print;
  tesk_asn1x_dump (ext);
  // After decoding, extnID and extnValue, which got content, end in a marker, and so does the
  // root; the absent critical does not. Its DEFAULT FALSE option is printed as a "-" line under
  // it.
  EXPECT_EQ (PrintCapture::take (), "+ Extension: (null) [sequence] .\n"
                                    "    + extnID: (null) [object_id] *\n"
                                    "    + critical: (null) [boolean default]\n"
                                    "        - (null): (null) [default false]\n"
                                    "    + extnValue: (null) [octet_string] *\n");

  g_autoptr (TeskAsn1xTree) version = tesk_asn1x_create (test_pkix_asn1_tab, "TBSCertificate");
  tesk_asn1x_dump (tesk_asn1x_node (version, "version", NULL));
  // The version member shows its tag and default flags, then every folded option as a "-" line,
  // with the tag marked explicit.
  EXPECT_EQ (PrintCapture::take (), "+ version: Version [integer tag default list]\n"
                                    "    - (null): v1 [default]\n"
                                    "    - (null): 0 [tag explicit]\n"
                                    "    - v1: 0 [constant]\n"
                                    "    - v2: 1 [constant]\n"
                                    "    - v3: 2 [constant]\n");
}

TEST (TreeTags, UnknownTypeCodes)
{
  // Type code 23 belongs to no known type. The node is not real, its tag comes out as kNoTag, and
  // two problems are logged, the first from a not-reached branch.
  static const TeskAsn1xDef odd = { "Odd", 23, nullptr };
  GNode *node = _tesk_asn1x_create_from_def (&odd);
  LogCapture log;
  EXPECT_FALSE (anode_def_type_is_real (node));
  EXPECT_EQ (anode_calc_tag (node), kNoTag);
  ASSERT_EQ (log.problems ().size (), 2u);
  EXPECT_TRUE (is_not_reached (log.problems ()[0]));
  // The node made straight from one record is a root, so destroy frees it.
  tesk_asn1x_destroy (node);
}

// Numbers in definition records read as strtoul reads them, also where
// the text is more than plain digits or does not fit.
TEST (TreeNumbers, DecimalTextsReadAsStrtoulReadsThem)
{
  // The texts cover leading zeros, values just below, at and above ULONG_MAX, the empty text, a
  // leading space, a sign, trailing letters and no digits at all. Both the value and the end
  // pointer must match strtoul's.
  for (const char *text :
       { "0", "7", "128", "007", "9999999999999999999", "18446744073709551615",
         "18446744073709551616", "99999999999999999999999", "", " 5", "+5", "-1", "5x", "MAX" }) {
    SCOPED_TRACE (text);
    char *want_end = nullptr;
    const gulong want = std::strtoul (text, &want_end, 10);
    // The value starts at 1, so a result of 0 shows that read_decimal wrote it.
    gulong value = 1;
    const gchar *end = read_decimal (text, &value);
    EXPECT_EQ (value, want);
    EXPECT_EQ (end, want_end);
  }
}

}  // namespace
