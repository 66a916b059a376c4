// Whole certificates through the built-in PKIX module: the small edge-case
// certificates under tests/data, and every certificate of the system's CA
// bundle, each decoded, validated, named and written back byte for byte.
#include <gtest/gtest.h>

#include <glob.h>

#include <string>
#include <vector>

#include "der.h"
#include "log-capture.h"
#include "process.h"
#include "tesk-asn1x-modules.h"
#include "tesk-asn1x.h"
#include "tesk-dn.h"
#include "text-of.h"

namespace {

using teskmodules::LogCapture;
using teskmodules::take;
using teskmodules::text;

// Copies a GBytes into a string; null data with size zero gives an empty string.
std::string
str (GBytes *b)
{
  gsize n = 0;
  const auto *data = static_cast<const char *> (g_bytes_get_data (b, &n));
  return std::string (data ? data : "", n);
}

// The certificate decoded from the DER, to be held with
// g_autoptr (TeskAsn1xTree); null when it does not decode. A certificate
// that decodes but does not validate fails the test.
GNode *
valid_certificate (const std::string &der)
{
  g_autoptr (GBytes) data = derb::bytes_new (der);
  GNode *cert = tesk_asn1x_create_and_decode (pkix_asn1_tab, "Certificate", data);
  if (cert) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void; the
    // caller still receives the tree and checks it.
    EXPECT_TRUE (tesk_asn1x_validate (cert, TRUE)) << text (tesk_asn1x_message (cert));
  }
  return cert;
}

// Checks that the tree writes back exactly the bytes it was decoded from.
void
expect_round_trip (GNode *cert, const std::string &der)
{
  g_autoptr (GBytes) encoded = tesk_asn1x_encode (cert, nullptr);
  ASSERT_TRUE (encoded) << text (tesk_asn1x_message (cert));
  // Comparing hex text makes a mismatch readable in the failure output.
  EXPECT_EQ (derb::hex (str (encoded)), derb::hex (der));
}

TEST (TeskCertificates, EdgeCaseFixtures)
{
  struct Case {
    const char *file;
    const char *subject;
    const char *issuer;
    gulong version;       // as encoded: 0 for v1, 2 for v3
    int n_extensions;     // -1: no extensions field
    const char *message;  // the start of a message logged while reading names
  } cases[] = {
    { "v1-no-version.der", "C=DE, CN=Plain Server", "C=DE, O=Example Test CA", 0, -1, nullptr },
    { "v3-no-extensions.der", "C=DE, CN=Plain Server", "C=DE, O=Example Test CA", 2, -1, nullptr },
    { "duplicate-extensions.der", "C=DE, CN=Plain Server", "C=DE, O=Example Test CA", 2, 2,
      nullptr },
    { "bmp-names.der", "C=RU, O=Пример, CN=Сервер AB", "C=DE, O=Example Test CA", 2, -1, nullptr },
    { "utf8-names.der", "C=DE, O=Exämple GmbH, CN=Grüße Server",
      "C=DE, O=Exämple GmbH, CN=Grüße Server", 2, 3, nullptr },
    { "country-three-letters.der", "C=#1303555341, CN=Three Letter Country",
      "C=DE, O=Example Test CA", 2, -1,
      "couldn't decode value for OID: 2.5.4.6: X520countryName: content size is not correct" },
    { "russian-numbers.der",
      "C=RU, OGRN=1027700132195, SNILS=12345678901, OGRNIP=#120F333034353030313136303030313537, "
      "INN=007707083893, CN=Registration Numbers",
      "C=DE, O=Example Test CA", 2, -1, nullptr },
    { "multi-valued-rdn.der", "O=Example, OU=Web+CN=Server", "C=DE, O=Example Test CA", 2, -1,
      nullptr },
  };

  // Each fixture is read, decoded and validated. Its names are then read with messages captured,
  // its version and extensions are checked, and it is re-encoded.
  for (const Case &c : cases) {
    SCOPED_TRACE (c.file);
    std::string der =
        testsupport::read_file (testsupport::data_path (std::string ("tesk/") + c.file));
    g_autoptr (TeskAsn1xTree) cert = valid_certificate (der);
    ASSERT_TRUE (cert);

    // Opened after decoding, so only messages from reading the two names are counted.
    LogCapture log;
    EXPECT_EQ (take (tesk_dn_read (
                   tesk_asn1x_node (cert, "tbsCertificate", "subject", "rdnSequence", NULL))),
               c.subject);
    EXPECT_EQ (take (tesk_dn_read (
                   tesk_asn1x_node (cert, "tbsCertificate", "issuer", "rdnSequence", NULL))),
               c.issuer);
    auto messages = log.at (G_LOG_LEVEL_MESSAGE);
    if (c.message) {
      ASSERT_EQ (messages.size (), 1u);
      EXPECT_EQ (messages[0], c.message);
    } else {
      // The streamed messages[0] is evaluated only when the expectation fails, that is, only when
      // the vector is not empty.
      EXPECT_TRUE (messages.empty ()) << messages[0];
    }

    // Starts outside the expected values, so a getter that leaves it untouched fails the
    // comparison.
    gulong version = 99;
    EXPECT_TRUE (tesk_asn1x_get_integer_as_ulong (
        tesk_asn1x_node (cert, "tbsCertificate", "version", NULL), &version));
    EXPECT_EQ (version, c.version);

    GNode *extensions = tesk_asn1x_node (cert, "tbsCertificate", "extensions", NULL);
    // An absent field is checked with tesk_asn1x_have and a present one by counting its entries.
    ASSERT_NE (extensions, nullptr);
    if (c.n_extensions < 0) {
      EXPECT_FALSE (tesk_asn1x_have (extensions));
    } else {
      EXPECT_EQ (tesk_asn1x_count (extensions), guint (c.n_extensions));
    }

    expect_round_trip (cert, der);
  }
}

// Both extensions of this fixture carry the same OID; each must keep its own critical flag and
// value.
TEST (TeskCertificates, DuplicateExtensionsAreKeptApart)
{
  std::string der =
      testsupport::read_file (testsupport::data_path ("tesk/duplicate-extensions.der"));
  g_autoptr (GBytes) data = derb::bytes_new (der);
  g_autoptr (TeskAsn1xTree) cert =
      tesk_asn1x_create_and_decode (pkix_asn1_tab, "Certificate", data);
  ASSERT_TRUE (cert);

  struct Case {
    gint index;
    gboolean critical;
    const char *value;
  } cases[] = {
    { 1, TRUE, "30030101FF" }, { 2, FALSE, "3000" },  // critical absent: the default
  };
  for (const Case &c : cases) {
    // Indexes 1 and 2 address the first and second extension.
    GNode *ext = tesk_asn1x_node (cert, "tbsCertificate", "extensions", c.index, NULL);
    ASSERT_NE (ext, nullptr) << c.index;
    gchar *oid = tesk_asn1x_get_oid_as_string (tesk_asn1x_node (ext, "extnID", NULL));
    EXPECT_EQ (take (oid), "2.5.29.19");
    // Starts as the opposite of the expected flag, so a getter that writes nothing fails.
    gboolean critical = !c.critical;
    EXPECT_TRUE (tesk_asn1x_get_boolean (tesk_asn1x_node (ext, "critical", NULL), &critical));
    EXPECT_EQ (critical, c.critical);
    g_autoptr (GBytes) value =
        tesk_asn1x_get_string_as_bytes (tesk_asn1x_node (ext, "extnValue", NULL));
    ASSERT_TRUE (value);
    EXPECT_EQ (derb::hex (str (value)), c.value);
  }
}

TEST (TeskCertificates, UnlistedVersionFailsValidation)
{
  // Creating and decoding in two steps keeps the tree, so the message left by the failed decode
  // can be read.
  std::string der = testsupport::read_file (testsupport::data_path ("tesk/version-4.der"));
  g_autoptr (GBytes) data = derb::bytes_new (der);
  g_autoptr (TeskAsn1xTree) cert = tesk_asn1x_create (pkix_asn1_tab, "Certificate");
  ASSERT_TRUE (cert);
  EXPECT_FALSE (tesk_asn1x_decode (cert, data));
  EXPECT_EQ (text (tesk_asn1x_message (cert)), "version: integer not part of listed set");

  // The combined call also refuses the same bytes and returns null.
  g_autoptr (TeskAsn1xTree) again =
      tesk_asn1x_create_and_decode (pkix_asn1_tab, "Certificate", data);
  EXPECT_FALSE (again);
}

// Every certificate of the PEM files in the system's CA directory.
std::vector<std::pair<std::string, std::string>>
bundle_certificates ()
{
  // Pairs of file path and DER; a file with several certificate blocks contributes several pairs.
  std::vector<std::pair<std::string, std::string>> certs;
  glob_t found {};
  // No match or a glob error leaves the list empty; globfree is still called on the
  // zero-initialized result.
  if (glob ("/etc/ssl/certs/*.pem", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::string path = found.gl_pathv[i];
      std::string pem;
      try {
        pem = testsupport::read_file (path);
      } catch (...) {
        continue;  // a dangling link
      }
      const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
      // After each block the search resumes at its END marker, so the next BEGIN after it is
      // found.
      for (size_t at = pem.find (begin); at != std::string::npos; at = pem.find (begin, at)) {
        size_t stop = pem.find (end, at);
        // A block with no END marker ends the scan of that file.
        if (stop == std::string::npos)
          break;
        std::string body = pem.substr (at + begin.size (), stop - at - begin.size ());
        gsize n = 0;
        // The body between the markers is Base64-decoded; g_autofree frees the buffer after the
        // string has copied it.
        g_autofree guchar *der = g_base64_decode (body.c_str (), &n);
        certs.emplace_back (path, std::string (reinterpret_cast<char *> (der), n));
        at = stop;
      }
    }
  }
  globfree (&found);
  return certs;
}

TEST (TeskCertificates, WholeCaBundle)
{
  auto certs = bundle_certificates ();
  // A system without a CA bundle skips the test rather than failing it.
  if (certs.empty ())
    GTEST_SKIP () << "no CA certificates under /etc/ssl/certs";

  size_t round_trips = 0;
  for (const auto &[path, der] : certs) {
    SCOPED_TRACE (path);
    g_autoptr (TeskAsn1xTree) cert = valid_certificate (der);
    // The first certificate that does not decode stops the test.
    ASSERT_TRUE (cert);

    LogCapture log;
    for (const char *which : { "subject", "issuer" }) {
      std::string name = take (
          tesk_dn_read (tesk_asn1x_node (cert, "tbsCertificate", which, "rdnSequence", NULL)));
      EXPECT_NE (name, "(none)") << which;
      EXPECT_FALSE (name.empty ()) << which;
    }
    // No message may be logged while reading any name.
    EXPECT_TRUE (log.messages ().empty ()) << log.messages ()[0].message;

    g_autoptr (GBytes) encoded = tesk_asn1x_encode (cert, nullptr);
    ASSERT_TRUE (encoded) << text (tesk_asn1x_message (cert));
    // Counting exact matches, rather than only failing, lets the final check compare the number of
    // byte-for-byte round trips with the total.
    if (str (encoded) == der)
      ++round_trips;
    else
      ADD_FAILURE () << "re-encoding differs from the input";
  }
  EXPECT_EQ (round_trips, certs.size ());
  // Records the number of certificates checked as a property in the test results.
  RecordProperty ("certificates", int (certs.size ()));
}

}  // namespace
