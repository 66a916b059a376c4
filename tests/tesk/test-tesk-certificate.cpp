// Real certificates end to end: decode, read the fields the certificate
// widget shows, and write back byte for byte. Uses the records written
// for the tests and the built-in PKIX module, and the system's CA bundle
// when it is installed.

#include "tesk-asn1x-modules.h"
#include "tesk-test-defs.h"
#include "tesk-test-util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

using namespace tesktest;

namespace {

// Decodes stored certificate fixtures and every PEM certificate in the system bundle directory
// into TeskAsn1xTree trees. Fields are read by walking paths of member names and 1-based indexes
// with tesk_asn1x_node, and tesk_asn1x_encode must reproduce the input bytes exactly. The server
// fixture runs once against each definition table in modules, so both tables must yield the same
// fields for the same bytes. Encodings nested inside OCTET STRING extension values are decoded a
// second time under their own type name, and attribute values are decoded by the type named by
// their OID.
struct Module {
  const char *name;
  const TeskAsn1xDef *defs;
};

// Each entry pairs a trace label with a definitions table.
const Module modules[] = {
  { "test records", test_pkix_asn1_tab },
  { "built-in", pkix_asn1_tab },
};

// Falls back to "(none)" because building a std::string from a null pointer is undefined. A node
// without an OID then shows up as a readable mismatch.
std::string
oid_text (GNode *node)
{
  g_autofree gchar *text = tesk_asn1x_get_oid_as_string (node);
  return text ? text : "(none)";
}

TEST (Certificate, ServerFixtureReadsAndRoundTrips)
{
  const std::string der = read_fixture ("server.der");
  for (const auto &m : modules) {
    SCOPED_TRACE (m.name);
    g_autoptr (GBytes) data = bytes_of (der);
    // Returns nullptr when the type is unknown or decoding fails, hence the ASSERT before any
    // field access.
    g_autoptr (TeskAsn1xTree) cert = tesk_asn1x_create_and_decode (m.defs, "Certificate", data);
    ASSERT_NE (cert, nullptr);

    gulong version = 0;
    EXPECT_TRUE (tesk_asn1x_get_integer_as_ulong (
        tesk_asn1x_node (cert, "tbsCertificate", "version", NULL), &version));
    EXPECT_EQ (version, 2u);

    g_autoptr (GBytes) serial = tesk_asn1x_get_integer_as_raw (
        tesk_asn1x_node (cert, "tbsCertificate", "serialNumber", NULL));
    // The raw integer keeps its leading 00 octet, which marks the value as positive in DER.
    EXPECT_EQ (hex (serial), "00 C0 FF EE 12 34 56 78");

    EXPECT_EQ (oid_text (tesk_asn1x_node (cert, "signatureAlgorithm", "algorithm", NULL)),
               "1.2.840.113549.1.1.11");
    EXPECT_EQ (oid_text (tesk_asn1x_node (cert, "tbsCertificate", "subjectPublicKeyInfo",
                                          "algorithm", "algorithm", NULL)),
               "1.2.840.113549.1.1.1");
    // Returns the whole element, header included, so a NULL parameter reads as 05 00.
    g_autoptr (GBytes) params = tesk_asn1x_get_element_raw (tesk_asn1x_node (
        cert, "tbsCertificate", "subjectPublicKeyInfo", "algorithm", "parameters", NULL));
    EXPECT_EQ (hex (params), "05 00");

    guint bits = 0;
    g_autoptr (GBytes) key = tesk_asn1x_get_bits_as_raw (
        tesk_asn1x_node (cert, "tbsCertificate", "subjectPublicKeyInfo", "subjectPublicKey", NULL),
        &bits);
    // bits counts bits, not bytes: 270 key bytes with no unused bits give 2160.
    EXPECT_EQ (bits, 270u * 8);

    // Subject: C, O, OU, CN, emailAddress, one attribute per RDN.
    GNode *rdns = tesk_asn1x_node (cert, "tbsCertificate", "subject", "rdnSequence", NULL);
    ASSERT_NE (rdns, nullptr);
    EXPECT_EQ (tesk_asn1x_count (rdns), 5u);
    // Indexes count from 1: the fifth RDN's first attribute.
    GNode *cn_type = tesk_asn1x_node (rdns, 4, 1, "type", NULL);
    EXPECT_EQ (oid_text (cn_type), "2.5.4.3");
    GNode *cn_value = tesk_asn1x_node (rdns, 4, 1, "value", NULL);
    // The attribute value is an ANY. It is decoded again with the type looked up by its OID
    // string, which yields a CHOICE of string types whose selected member holds the text.
    g_autoptr (TeskAsn1xTree) cn = tesk_asn1x_get_any_as (cn_value, m.defs, "2.5.4.3");
    ASSERT_NE (cn, nullptr);
    GNode *chosen = tesk_asn1x_get_choice (cn);
    ASSERT_NE (chosen, nullptr);
    g_autofree gchar *name = tesk_asn1x_get_string_as_utf8 (chosen, nullptr);
    EXPECT_STREQ (name, "Server");

    GDateTime *not_after = tesk_asn1x_get_time_as_date_time (
        tesk_asn1x_node (cert, "tbsCertificate", "validity", "notAfter", NULL));
    ASSERT_NE (not_after, nullptr);
    EXPECT_GE (g_date_time_get_year (not_after), 2030);
    g_date_time_unref (not_after);

    // Extensions: basicConstraints (critical), keyUsage (critical), SAN, SKI.
    GNode *exts = tesk_asn1x_node (cert, "tbsCertificate", "extensions", NULL);
    ASSERT_EQ (tesk_asn1x_count (exts), 4u);
    std::vector<std::string> ids;
    std::vector<int> critical;
    for (guint i = 1; i <= 4; i++) {
      ids.push_back (oid_text (tesk_asn1x_node (exts, i, "extnID", NULL)));
      gboolean c = FALSE;
      EXPECT_TRUE (tesk_asn1x_get_boolean (tesk_asn1x_node (exts, i, "critical", NULL), &c));
      critical.push_back (c ? 1 : 0);
    }
    EXPECT_EQ (ids,
               (std::vector<std::string> { "2.5.29.19", "2.5.29.15", "2.5.29.17", "2.5.29.14" }));
    EXPECT_EQ (critical, (std::vector<int> { 1, 1, 0, 0 }));

    // extnValue is an OCTET STRING whose content is itself a DER encoding, decoded separately as
    // KeyUsage.
    g_autoptr (GBytes) ku_der =
        tesk_asn1x_get_string_as_bytes (tesk_asn1x_node (exts, 2, "extnValue", NULL));
    g_autoptr (TeskAsn1xTree) ku = tesk_asn1x_create_and_decode (m.defs, "KeyUsage", ku_der);
    ASSERT_NE (ku, nullptr);
    gulong usage = 0;
    guint n_bits = 0;
    ASSERT_TRUE (tesk_asn1x_get_bits_as_ulong (ku, &usage, &n_bits));
    // digitalSignature (bit 0), keyCertSign (5), cRLSign (6) over 7 bits.
    EXPECT_EQ (n_bits, 7u);
    // The first bit of the string is the most significant of n_bits. Over 7 bits, bit 0 becomes
    // 0x40, bit 5 becomes 0x02 and bit 6 becomes 0x01, giving 0x43.
    EXPECT_EQ (usage, 0x43u);

    g_autoptr (GBytes) bc_der =
        tesk_asn1x_get_string_as_bytes (tesk_asn1x_node (exts, 1, "extnValue", NULL));
    g_autoptr (TeskAsn1xTree) bc =
        tesk_asn1x_create_and_decode (m.defs, "BasicConstraints", bc_der);
    ASSERT_NE (bc, nullptr);
    gboolean ca = FALSE;
    EXPECT_TRUE (tesk_asn1x_get_boolean (tesk_asn1x_node (bc, "cA", NULL), &ca));
    EXPECT_TRUE (ca);
    gulong path = 0;
    EXPECT_TRUE (
        tesk_asn1x_get_integer_as_ulong (tesk_asn1x_node (bc, "pathLenConstraint", NULL), &path));
    EXPECT_EQ (path, 1u);

    // Re-encoding the decoded tree must give back the fixture byte for byte.
    g_autoptr (GBytes) again = tesk_asn1x_encode (cert, nullptr);
    EXPECT_EQ (string_of (again), der);
  }
}

TEST (Certificate, EllipticCurveFixtureRoundTrips)
{
  const std::string der = read_fixture ("ec.der");
  g_autoptr (GBytes) data = bytes_of (der);
  g_autoptr (TeskAsn1xTree) cert =
      tesk_asn1x_create_and_decode (pkix_asn1_tab, "Certificate", data);
  ASSERT_NE (cert, nullptr);
  EXPECT_EQ (oid_text (tesk_asn1x_node (cert, "signatureAlgorithm", "algorithm", NULL)),
             "1.2.840.10045.4.3.2");
  // The parameters of ecdsa-with-SHA256 are absent.
  EXPECT_FALSE (tesk_asn1x_have (tesk_asn1x_node (cert, "signatureAlgorithm", "parameters", NULL)));
  g_autoptr (GBytes) again = tesk_asn1x_encode (cert, nullptr);
  EXPECT_EQ (string_of (again), der);
}

// Every certificate of the system bundle, decoded and written back.
TEST (Certificate, SystemBundleRoundTrips)
{
  const char *dir = "/etc/ssl/certs";
  DIR *d = opendir (dir);
  if (!d)
    GTEST_SKIP () << dir << " is not installed";

  int count = 0;
  while (struct dirent *entry = readdir (d)) {
    std::string name = entry->d_name;
    // Requires at least one character before the ".pem" suffix.
    if (name.size () < 5 || name.compare (name.size () - 4, 4, ".pem") != 0)
      continue;
    g_autofree gchar *contents = nullptr;
    gsize length = 0;
    std::string path = std::string (dir) + "/" + name;
    // Unreadable files are skipped rather than failed.
    if (!g_file_get_contents (path.c_str (), &contents, &length, nullptr))
      continue;
    std::string pem (contents, length);

    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    auto b = pem.find (begin);
    auto e = pem.find (end);
    if (b == std::string::npos || e == std::string::npos)
      continue;
    // Only the text between the first BEGIN and the first END marker is decoded, so a file holding
    // several certificates contributes its first one.
    std::string base64 = pem.substr (b + begin.size (), e - b - begin.size ());
    gsize n = 0;
    g_autofree guchar *raw = g_base64_decode (base64.c_str (), &n);
    std::string der (reinterpret_cast<char *> (raw), n);

    SCOPED_TRACE (name);
    g_autoptr (GBytes) data = bytes_of (der);
    g_autoptr (TeskAsn1xTree) cert =
        tesk_asn1x_create_and_decode (pkix_asn1_tab, "Certificate", data);
    ASSERT_NE (cert, nullptr);
    g_autoptr (GBytes) again = tesk_asn1x_encode (cert, nullptr);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (string_of (again), der);
    count++;
  }
  closedir (d);
  // Skipped, not passed, when the directory held no usable certificate.
  if (count == 0)
    GTEST_SKIP () << "no certificates in " << dir;
  // Records how many certificates were checked in the test output.
  RecordProperty ("certificates", count);
}

}  // namespace
