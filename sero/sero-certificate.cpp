#include "sero-private.h"

#include "sero-asn1.h"
#include "sero-certificate.h"

#include <array>
#include <cstring>

#include "tesk-asn1x-modules.h"

G_DEFINE_INTERFACE (SeroCertificate, sero_certificate, G_TYPE_OBJECT)

static void
sero_certificate_default_init (SeroCertificateInterface *)
{}

namespace {

using sero::asn1::Bytes;

struct Curve {
  std::string_view oid;
  guint bits;
};

constexpr std::array<Curve, 10> named_curves = { {
    { "1.2.840.10045.3.1.1", 192 },    // P-192
    { "1.3.132.0.33", 224 },           // P-224
    { "1.2.840.10045.3.1.7", 256 },    // P-256
    { "1.3.132.0.34", 384 },           // P-384
    { "1.3.132.0.35", 521 },           // P-521
    { "1.3.132.0.10", 256 },           // secp256k1
    { "1.3.36.3.3.2.8.1.1.7", 256 },   // brainpoolP256r1
    { "1.3.36.3.3.2.8.1.1.11", 384 },  // brainpoolP384r1
    { "1.3.36.3.3.2.8.1.1.13", 512 },  // brainpoolP512r1
    { "1.3.36.3.3.2.8.1.1.3", 192 },   // brainpoolP192r1
} };

// Keys whose size follows from the algorithm alone.
constexpr std::array<Curve, 4> fixed_size_keys = { {
    { "1.3.101.110", 256 },  // X25519
    { "1.3.101.111", 448 },  // X448
    { "1.3.101.112", 256 },  // Ed25519
    { "1.3.101.113", 456 },  // Ed448
} };

// The last decoding of a certificate's DER, kept on the instance so that
// each getter does not decode the whole certificate again. The tree refers
// to the cache's own copy of the DER, never to the implementation's buffer,
// and the copy is compared with what the implementation returns now, so a
// certificate whose data changes is decoded afresh.
struct DecodedCache {
  GBytes *der = NULL;
  TeskAsn1xTree *tree = NULL;  // NULL when der holds no certificate
};

void
decoded_cache_free (gpointer data)
{
  auto *cache = static_cast<DecodedCache *> (data);
  g_clear_pointer (&cache->tree, tesk_asn1x_destroy);
  g_clear_pointer (&cache->der, g_bytes_unref);
  delete cache;
}

G_DEFINE_QUARK (sero - certificate - decoded, decoded_cache)

// Getters may run on one instance from several threads; the cached tree is
// only used while this lock is held.
GMutex decoded_mutex;

class DecodedLock {
 public:
  DecodedLock () { g_mutex_lock (&decoded_mutex); }
  ~DecodedLock () { g_mutex_unlock (&decoded_mutex); }
  DecodedLock (const DecodedLock &) = delete;
  DecodedLock &operator= (const DecodedLock &) = delete;
};

// The certificate's DER decoded, or NULL when it holds no certificate. The
// tree belongs to the instance and stays valid while the lock is held.
TeskAsn1xTree *
decoded (SeroCertificate *self, const DecodedLock &)
{
  gsize n_data = 0;
  const guchar *data = sero_certificate_get_der_data (self, &n_data);
  if (!data)
    return NULL;

  auto *cache =
      static_cast<DecodedCache *> (g_object_get_qdata (G_OBJECT (self), decoded_cache_quark ()));
  if (cache) {
    gsize n_cached = 0;
    const void *cached = g_bytes_get_data (cache->der, &n_cached);
    if (n_cached == n_data && memcmp (cached, data, n_data) == 0)
      return cache->tree;
  }

  cache = new DecodedCache;
  cache->der = g_bytes_new (data, n_data);
  cache->tree = sero::asn1::decode (cache->der, "Certificate");
  g_object_set_qdata_full (G_OBJECT (self), decoded_cache_quark (), cache, decoded_cache_free);
  return cache->tree;
}

// Number of significant bits of a non-negative INTEGER.
guint
integer_bits (GNode *integer)
{
  g_autoptr (GBytes) raw = integer ? tesk_asn1x_get_integer_as_raw (integer) : NULL;
  if (!raw)
    return 0;
  const Bytes contents = sero::asn1::view (raw);
  size_t i = 0;
  while (i < contents.size () && contents[i] == 0)
    i++;
  if (i == contents.size ())
    return 0;
  guint bits = static_cast<guint> ((contents.size () - i - 1) * 8);
  for (guint8 top = contents[i]; top; top >>= 1)
    bits++;
  return bits;
}

guint
rsa_key_size (GBytes *key)
{
  if (!sero::asn1::is_der (sero::asn1::view (key)))
    return 0;
  g_autoptr (TeskAsn1xTree) rsa = tesk_asn1x_create_and_decode (pk_asn1_tab, "RSAPublicKey", key);
  return rsa ? integer_bits (tesk_asn1x_node (rsa, "modulus", NULL)) : 0;
}

guint
dsa_key_size (GNode *params)
{
  // Without parameters they are inherited from the issuer and the size is
  // unknown.
  g_autoptr (TeskAsn1xTree) dss = tesk_asn1x_get_any_as (params, pk_asn1_tab, "DSAParameters");
  return dss ? integer_bits (tesk_asn1x_node (dss, "p", NULL)) : 0;
}

guint
ec_key_size (GNode *params, Bytes point)
{
  g_autoptr (TeskAsn1xTree) ec = tesk_asn1x_get_any_as (params, pk_asn1_tab, "ECParameters");
  g_autofree gchar *curve_oid =
      ec ? tesk_asn1x_get_oid_as_string (tesk_asn1x_node (ec, "namedCurve", NULL)) : NULL;
  if (curve_oid)
    for (const auto &curve : named_curves)
      if (curve.oid == curve_oid)
        return curve.bits;
  // An unknown or explicitly given curve: judge by the size of the point,
  // uncompressed (04, x, y) or compressed (02 or 03, x).
  if (point.size () > 1 && point[0] == 0x04 && (point.size () - 1) % 2 == 0)
    return static_cast<guint> ((point.size () - 1) / 2 * 8);
  if (point.size () > 1 && (point[0] == 0x02 || point[0] == 0x03))
    return static_cast<guint> ((point.size () - 1) * 8);
  return 0;
}

// Size of the key of a SubjectPublicKeyInfo node in bits, 0 when it is of
// an unknown kind.
guint
key_size (GNode *spki)
{
  guint n_bits = 0;
  g_autoptr (GBytes) key =
      tesk_asn1x_get_bits_as_raw (tesk_asn1x_node (spki, "subjectPublicKey", NULL), &n_bits);
  if (!key || n_bits != g_bytes_get_size (key) * 8)
    return 0;
  g_autofree gchar *oid =
      tesk_asn1x_get_oid_as_string (tesk_asn1x_node (spki, "algorithm", "algorithm", NULL));
  if (!oid)
    return 0;
  GNode *params = tesk_asn1x_node (spki, "algorithm", "parameters", NULL);
  const std::string_view algorithm = oid;

  if (algorithm == "1.2.840.113549.1.1.1" || algorithm == "1.2.840.113549.1.1.10")
    return rsa_key_size (key);
  if (algorithm == "1.2.840.10040.4.1")
    return dsa_key_size (params);
  if (algorithm == "1.2.840.10045.2.1")
    return ec_key_size (params, sero::asn1::view (key));
  for (const auto &fixed : fixed_size_keys)
    if (fixed.oid == algorithm)
      return fixed.bits;
  return 0;
}

}  // namespace

const guchar *
sero_certificate_get_der_data (SeroCertificate *self, gsize *n_data)
{
  g_return_val_if_fail (SERO_IS_CERTIFICATE (self), NULL);
  g_return_val_if_fail (n_data != NULL, NULL);

  *n_data = 0;
  auto *iface = SERO_CERTIFICATE_GET_IFACE (self);
  if (!iface->get_der_data)
    return NULL;
  const guchar *data = iface->get_der_data (self, n_data);
  if (!data || *n_data == 0) {
    *n_data = 0;
    return NULL;
  }
  return data;
}

gchar *
sero_certificate_get_subject_cn (SeroCertificate *self)
{
  g_return_val_if_fail (SERO_IS_CERTIFICATE (self), NULL);

  const DecodedLock lock;
  TeskAsn1xTree *cert = decoded (self, lock);
  if (!cert)
    return NULL;
  auto cn = sero::asn1::common_name (
      tesk_asn1x_node (cert, "tbsCertificate", "subject", "rdnSequence", NULL));
  return cn ? g_strndup (cn->data (), cn->size ()) : NULL;
}

guint
sero_certificate_get_key_size (SeroCertificate *self)
{
  g_return_val_if_fail (SERO_IS_CERTIFICATE (self), 0);

  const DecodedLock lock;
  TeskAsn1xTree *cert = decoded (self, lock);
  return cert ? key_size (tesk_asn1x_node (cert, "tbsCertificate", "subjectPublicKeyInfo", NULL))
              : 0;
}
