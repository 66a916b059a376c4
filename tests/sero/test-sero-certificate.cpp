// Certificate objects: the DER they hold, the subject's common name and the
// size of the public key, from real certificates and from hand-made ones.
#include <gtest/gtest.h>

#include <string>

#include "der.h"
#include "sero.h"
#include "sero-fixtures.h"

namespace {

using serotest::fixture;

// A new certificate object over a copy of the DER, to be held with
// g_autoptr (SeroCertificate).
SeroCertificate *
make (const std::string &der)
{
  // The size is passed explicitly, so DER with zero bytes in it is not cut short.
  return sero_simple_certificate_new (reinterpret_cast<const guchar *> (der.data ()), der.size ());
}

// A NULL name maps to "(none)" so every case can be compared as a string, and g_autofree releases
// the returned text.
std::string
cn_of (const std::string &der)
{
  g_autoptr (SeroCertificate) cert = make (der);
  g_autofree gchar *cn = sero_certificate_get_subject_cn (cert);
  return cn ? cn : "(none)";
}

guint
key_size_of (const std::string &der)
{
  g_autoptr (SeroCertificate) cert = make (der);
  return sero_certificate_get_key_size (cert);
}

TEST (SeroCertificate, HoldsItsOwnCopyOfTheDer)
{
  std::string der = fixture ("rsa-2048.der");
  const std::string original = der;
  g_autoptr (SeroCertificate) cert = make (der);
  // The byte is flipped after construction, so getting the original bytes back shows the object
  // does not read the caller's buffer.
  der[10] ^= 0xff;
  gsize n = 0;
  const guchar *data = sero_certificate_get_der_data (cert, &n);
  ASSERT_NE (data, nullptr);
  EXPECT_EQ (std::string (reinterpret_cast<const char *> (data), n), original);
  // The certificate type is an interface, and the simple certificate object must be an instance of
  // it.
  EXPECT_TRUE (G_TYPE_IS_INTERFACE (sero_certificate_get_type ()));
  EXPECT_TRUE (SERO_IS_CERTIFICATE (cert));
}

TEST (SeroCertificate, SubjectCommonNameAndKeySizeOfRealCertificates)
{
  // For EC keys the expected size is the curve size, and Ed25519 counts as 256. "second-cn"
  // expects the first of its common names.
  struct Case {
    const char *file;
    const char *cn;
    guint bits;
  } cases[] = {
    { "rsa-2048.pem", "RSA Test", 2048 },  { "rsa-3072.pem", "RSA 3072", 3072 },
    { "dsa-2048.pem", "DSA 2048", 2048 },  { "ec-p256.pem", "EC P-256", 256 },
    { "ec-p384.pem", "EC P-384", 384 },    { "ec-p521.pem", "EC P-521", 521 },
    { "ed25519.pem", "Ed25519", 256 },     { "no-cn.pem", "(none)", 256 },
    { "utf8-cn.pem", "Zoë Ünïcode", 256 }, { "second-cn.pem", "First Name", 256 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.file);
    const std::string der = serotest::pem_to_der (fixture (c.file));
    EXPECT_EQ (cn_of (der), c.cn);
    EXPECT_EQ (key_size_of (der), c.bits);
  }
}

TEST (SeroCertificate, CommonNameInEveryStringType)
{
  using namespace derb;
  // The modulus is 0x01 followed by 127 zero bytes, and it is the same in every case so only the
  // common name varies.
  const Bytes key = rsa_spki (Bytes (1, '\x01') + Bytes (127, '\0'));
  // BMPString is read as UTF-16BE. The pair D83D DE00 gives (0x3d*0x400)+(0x200)+0x10000 =
  // U+1F600, written as F0 9F 98 80. UniversalString is read as UTF-32BE, and TeletexString as
  // Latin-1, so E9 becomes é. Invalid text, a zero byte or a non-string type gives no name.
  struct Case {
    const char *what;
    Bytes value;
    const char *cn;
  } cases[] = {
    { "UTF8String", utf8 ("Grüße"), "Grüße" },
    { "PrintableString", tlv (0x13, "Plain Name"), "Plain Name" },
    { "IA5String", tlv (0x16, "ia5@example.org"), "ia5@example.org" },
    { "TeletexString as Latin-1", tlv (0x14, "Caf\xe9"), "Café" },
    { "BMPString", tlv (0x1e, Bytes ("\0B\0\xe9\0r", 6)), "Bér" },
    { "BMPString with a surrogate pair", tlv (0x1e, Bytes ("\xd8\x3d\xde\x00", 4)),
      "\xf0\x9f\x98\x80" },
    { "UniversalString", tlv (0x1c, Bytes ("\0\0\0A\0\x01\xf6\0", 8)), "A\xf0\x9f\x98\x80" },
    { "UTF8String that is not UTF-8", utf8 ("\xff\xfe"), "(none)" },
    { "UTF8String with a zero byte", utf8 (Bytes ("a\0b", 3)), "(none)" },
    { "PrintableString with 8-bit bytes", tlv (0x13, "\xe9t\xe9"), "(none)" },
    { "BMPString of odd length", tlv (0x1e, Bytes ("\0A\0", 3)), "(none)" },
    { "a lone surrogate", tlv (0x1e, Bytes ("\xdc\x00", 2)), "(none)" },
    { "an OCTET STRING", octets ("raw"), "(none)" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // The organization comes first, so the common name has to be found by its type and not by its
    // position.
    EXPECT_EQ (
        cn_of (certificate (name ({ { "2.5.4.10", utf8 ("Org") }, { "2.5.4.3", c.value } }), key)),
        c.cn);
  }
}

TEST (SeroCertificate, KeySizeOfHandMadeKeys)
{
  using namespace derb;
  // The key's BIT STRING is built with zero unused bits, and params is placed verbatim, so ""
  // leaves the parameters out.
  auto spki = [] (const std::string &algorithm, const Bytes &params, const Bytes &key) {
    return seq ({ seq ({ oid (algorithm), params }), bits (key) });
  };
  // A sign byte 0x00 is followed by 128 value bytes whose top bit is set, so p has 128*8 = 1024
  // bits.
  const Bytes p_1024 = Bytes (1, '\0') + Bytes (1, '\x80') + Bytes (127, '\x11');
  // The RSA size counts bits after the sign byte: 0x80 plus 255 bytes is 256*8 = 2048, and 0x01
  // plus 64 bytes is 1+512 = 513. An EC point gives its coordinate size: 04 plus 64 bytes is two
  // 32-byte halves, so 256 bits, and 02 plus 48 bytes is one 48-byte x, so 384 bits.
  struct Case {
    const char *what;
    Bytes spki;
    guint bits;
  } cases[] = {
    { "RSA, modulus with its sign byte",
      rsa_spki (Bytes (1, '\0') + Bytes (1, '\x80') + Bytes (255, '\x01')), 2048 },
    { "RSA, odd modulus size", rsa_spki (Bytes (1, '\x01') + Bytes (64, '\xff')), 513 },
    { "RSA, damaged key", spki ("1.2.840.113549.1.1.1", null (), "\x30\x05\x02"), 0 },
    { "DSA with parameters",
      spki ("1.2.840.10040.4.1", seq ({ integer (p_1024), small_int (3), small_int (5) }),
            integer ("\x07")),
      1024 },
    { "DSA with inherited parameters", spki ("1.2.840.10040.4.1", "", integer ("\x07")), 0 },
    { "EC on an unlisted curve, uncompressed point",
      spki ("1.2.840.10045.2.1", oid ("1.2.3.4"), Bytes (1, '\x04') + Bytes (64, '\x01')), 256 },
    { "EC on an unlisted curve, compressed point",
      spki ("1.2.840.10045.2.1", oid ("1.2.3.4"), Bytes (1, '\x02') + Bytes (48, '\x01')), 384 },
    { "EC on secp256k1",
      spki ("1.2.840.10045.2.1", oid ("1.3.132.0.10"), Bytes (1, '\x04') + Bytes (64, '\x01')),
      256 },
    { "an unknown algorithm", spki ("1.2.3.4.5", null (), "\x01\x02"), 0 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    auto der = certificate (name ({ { "2.5.4.3", utf8 ("Key") } }), c.spki);
    EXPECT_EQ (key_size_of (der), c.bits);
  }
}

TEST (SeroCertificate, DataThatIsNoCertificateHasNoNameAndNoKey)
{
  const std::string der = fixture ("rsa-2048.der");
  // The cases are a truncated certificate, an empty SEQUENCE, plain text, and the BER form with an
  // indefinite length.
  const std::string cases[] = { der.substr (0, der.size () / 2), "\x30\x00", std::string (40, 'x'),
                                serotest::indefinite_length (der) };
  for (const auto &data : cases) {
    g_autoptr (SeroCertificate) cert = make (data);
    EXPECT_EQ (cn_of (data), "(none)");
    EXPECT_EQ (sero_certificate_get_key_size (cert), 0u);
    gsize n = 0;
    // Even when parsing fails, the raw bytes and their full length are still returned.
    EXPECT_NE (sero_certificate_get_der_data (cert, &n), nullptr) << "the bytes are still there";
    EXPECT_EQ (n, data.size ());
  }
}

// A certificate implemented outside the library whose DER the test can
// change in place: same buffer, same length, other contents.
struct TestMutableCertificate {
  GObject parent_instance;
  // der points at a string owned by the test. The object neither copies nor frees it, so the
  // string must outlive the object.
  std::string *der;
};
struct TestMutableCertificateClass {
  GObjectClass parent_class;
};

// The current buffer and size are read on every call, so in-place changes the test makes are seen
// at once.
const guchar *
mutable_get_der_data (SeroCertificate *self, gsize *n_data)
{
  std::string *der = reinterpret_cast<TestMutableCertificate *> (self)->der;
  *n_data = der->size ();
  return reinterpret_cast<const guchar *> (der->data ());
}

void
mutable_iface_init (SeroCertificateInterface *iface)
{
  iface->get_der_data = mutable_get_der_data;
}

// The object is registered as a plain GObject that implements the certificate interface. This
// needs the two init functions below, which are empty.
G_DEFINE_TYPE_WITH_CODE (TestMutableCertificate, test_mutable_certificate, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (SERO_TYPE_CERTIFICATE, mutable_iface_init))

static void
test_mutable_certificate_init (TestMutableCertificate *)
{}

static void
test_mutable_certificate_class_init (TestMutableCertificateClass *)
{}

// The modulus 0x01 plus 127 bytes gives 1+127*8 = 1017 bits, and 0x7f plus 127 bytes gives 7+1016
// = 1023. The names are the same length, so both encodings have the same size.
TEST (SeroCertificate, GettersFollowTheDataTheImplementationHoldsNow)
{
  using namespace derb;
  // Two certificates of the same length: the names and the key sizes differ
  // but have the same encoded size.
  const auto first = certificate (name ({ { "2.5.4.3", utf8 ("Alpha") } }),
                                  rsa_spki (Bytes (1, '\x01') + Bytes (127, '\0')));
  const auto second = certificate (name ({ { "2.5.4.3", utf8 ("Omega") } }),
                                   rsa_spki (Bytes (1, '\x7f') + Bytes (127, '\0')));
  // Equal sizes let the loop overwrite the buffer in place, keeping both the pointer and the
  // length the same.
  ASSERT_EQ (first.size (), second.size ());

  std::string der = first;
  auto *object = g_object_new (test_mutable_certificate_get_type (), NULL);
  reinterpret_cast<TestMutableCertificate *> (object)->der = &der;
  // cert is declared after der, so it is released first while the string it points to is still
  // alive.
  g_autoptr (SeroCertificate) cert = SERO_CERTIFICATE (object);
  auto cn = [&] () -> std::string {
    g_autofree gchar *text = sero_certificate_get_subject_cn (cert);
    return text ? text : "(none)";
  };

  // The repeated steps check that the getters reread the bytes. Steps of the same size keep the
  // buffer address and length, so results cached by either would show up as stale.
  struct Step {
    const char *what;
    std::string data;
    const char *cn;
    guint bits;
  } steps[] = {
    { "first", first, "Alpha", 1017 },
    { "first again", first, "Alpha", 1017 },
    { "second in the same buffer", second, "Omega", 1023 },
    { "no certificate", std::string (first.size (), 'x'), "(none)", 0 },
    { "first once more", first, "Alpha", 1017 },
    { "a shorter certificate", serotest::pem_to_der (fixture ("ec-p256.pem")), "EC P-256", 256 },
  };
  for (const auto &step : steps) {
    SCOPED_TRACE (step.what);
    // When sizes match, the bytes are copied over the existing buffer; otherwise assigning the new
    // string changes the length too.
    if (step.data.size () == der.size ())
      std::copy (step.data.begin (), step.data.end (), der.begin ());
    else
      der = step.data;
    EXPECT_EQ (cn (), step.cn);
    EXPECT_EQ (sero_certificate_get_key_size (cert), step.bits);
    // A second call after the key size must still agree with the first, so the getters do not
    // disturb each other.
    EXPECT_EQ (cn (), step.cn) << "asked a second time";
  }
}

TEST (SeroFingerprint, Sha1OfTheKeyInfoMatchesAnOutsideDigest)
{
  const std::string spki = fixture ("rsa-2048.spki.der");
  std::string expected = fixture ("rsa-2048.spki.sha1");
  // Trailing newlines are removed from the digest file so the comparison uses the hex alone.
  expected.erase (expected.find_last_not_of ("\n") + 1);

  gsize n = 0;
  guchar *digest = sero_fingerprint_from_subject_public_key_info (
      reinterpret_cast<const guchar *> (spki.data ()), spki.size (), G_CHECKSUM_SHA1, &n);
  ASSERT_NE (digest, nullptr);
  // A SHA-1 digest is 20 bytes long.
  ASSERT_EQ (n, 20u);
  std::string hex;
  for (gsize i = 0; i < n; i++) {
    char buf[3];
    // Each byte becomes two lowercase hex digits, and buf holds them plus the terminating NUL.
    g_snprintf (buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  g_free (digest);
  EXPECT_EQ (hex, expected);

  // Not one DER element: no fingerprint.
  const std::string cut = spki.substr (0, spki.size () - 3);
  EXPECT_EQ (sero_fingerprint_from_subject_public_key_info (
                 reinterpret_cast<const guchar *> (cut.data ()), cut.size (), G_CHECKSUM_SHA1, &n),
             nullptr);
  EXPECT_EQ (n, 0u);

  // Only DER: the same key info with an indefinite length has none either.
  const std::string ber = serotest::indefinite_length (spki);
  // n is set to a nonzero value first, so reading 0 afterwards shows that the failure reset it.
  n = 7;
  EXPECT_EQ (sero_fingerprint_from_subject_public_key_info (
                 reinterpret_cast<const guchar *> (ber.data ()), ber.size (), G_CHECKSUM_SHA1, &n),
             nullptr);
  EXPECT_EQ (n, 0u);
}

}  // namespace
