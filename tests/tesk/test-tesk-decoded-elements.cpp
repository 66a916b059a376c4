// What decoded nodes keep of the elements they were read from: each node
// gives back its own element, and a node inside an explicit tag gives the
// element that the tag wraps, whatever its type.

#include "tesk-test-cert.h"
#include "tesk-test-defs.h"
#include "tesk-test-util.h"

#include <gtest/gtest.h>

#include <string>

using namespace tesktest;

namespace {

TEST (DecodedElements, NodesGiveTheirOwnElement)
{
  const CertParts parts;
  const std::string extensions = tlv (0x30, parts.extension);
  struct Case {
    const TeskAsn1xDef *defs;
    const char *type;
    std::string der;
    const char *step1;  // path below the root, nullptr for the root
    const char *step2;
    std::string element;
  } cases[] = {
    // Explicit tags around a primitive and a constructed type.
    { test_misc_asn1_tab, "ExplicitInt", unhex ("A5 03 02 01 07"), nullptr, nullptr,
      unhex ("02 01 07") },
    { test_pkix_asn1_tab, "Certificate", parts.der (), "tbsCertificate", "version",
      unhex ("02 01 02") },
    { test_pkix_asn1_tab, "Certificate", parts.der (), "tbsCertificate", "extensions", extensions },
    // Untagged members and the whole.
    { test_pkix_asn1_tab, "Certificate", parts.der (), "tbsCertificate", "subject", parts.subject },
    { test_pkix_asn1_tab, "Certificate", parts.der (), "tbsCertificate", nullptr, parts.tbs () },
    { test_pkix_asn1_tab, "Certificate", parts.der (), nullptr, nullptr, parts.der () },
  };

  for (const auto &c : cases) {
    SCOPED_TRACE (std::string (c.type) + " " + (c.step1 ? c.step1 : "") + " " +
                  (c.step2 ? c.step2 : ""));
    g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (c.defs, c.type);
    ASSERT_NE (tree, nullptr);
    g_autoptr (GBytes) data = bytes_of (c.der);
    ASSERT_TRUE (tesk_asn1x_decode (tree, data)) << tesk_asn1x_message (tree);
    GNode *node = c.step1 ? tesk_asn1x_node (tree, c.step1, c.step2, NULL) : tree;
    ASSERT_NE (node, nullptr);
    g_autoptr (GBytes) element = tesk_asn1x_get_element_raw (node);
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (hex (element), hex (c.element));
  }
}

// Elements are read again from the input only when somebody asks for
// them; by then the caller may long have dropped its buffer. An ANY that
// holds an OCTET STRING in indefinite pieces is the hardest case: its
// element, its pieces and its definite re-encoding all come from there.
TEST (DecodedElements, ReadLaterFromTheInputTheTreeKeeps)
{
  const std::string value = unhex ("24 80 04 01 41 04 01 42 00 00");
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "Holder");
  ASSERT_NE (tree, nullptr);
  {
    g_autoptr (GBytes) data = bytes_of (unhex ("30 80 06 01 2A") + value + unhex ("00 00"));
    ASSERT_TRUE (tesk_asn1x_decode (tree, data)) << tesk_asn1x_message (tree);
  }

  GNode *any = tesk_asn1x_node (tree, "value", NULL);
  g_autoptr (GBytes) element = tesk_asn1x_get_element_raw (any);
  ASSERT_NE (element, nullptr);
  EXPECT_EQ (hex (element), hex (value));

  g_autoptr (TeskAsn1xTree) octets = tesk_asn1x_get_any_as (any, test_misc_asn1_tab, "Octets");
  ASSERT_NE (octets, nullptr);
  gsize n = 0;
  g_autofree gchar *text =
      reinterpret_cast<gchar *> (tesk_asn1x_get_string_as_raw (octets, nullptr, &n));
  ASSERT_NE (text, nullptr);
  EXPECT_EQ (std::string (text, n), "AB");

  g_autofree gchar *oid = tesk_asn1x_get_oid_as_string (tesk_asn1x_node (tree, "type", NULL));
  EXPECT_STREQ (oid, "1.2");
  g_autoptr (GBytes) encoded = tesk_asn1x_encode (tree, nullptr);
  ASSERT_NE (encoded, nullptr);
  EXPECT_EQ (hex (encoded), "30 0B 06 01 2A 24 06 04 01 41 04 01 42");
}

}  // namespace
