/*
 * Hashes a DER SubjectPublicKeyInfo with the chosen GChecksum type once sero::asn1::is_der accepts
 * it and its top element is a constructed universal SEQUENCE (tag 16), returning a newly allocated
 * digest for the caller to free and its length in *n_fingerprint.
 */
#include "sero-private.h"

#include "sero-asn1.h"
#include "sero-fingerprint.h"

guchar *
sero_fingerprint_from_subject_public_key_info (const guchar *key_info, gsize n_key_info,
                                               GChecksumType checksum_type, gsize *n_fingerprint)
{
  g_return_val_if_fail (key_info != NULL || n_key_info == 0, NULL);
  g_return_val_if_fail (n_fingerprint != NULL, NULL);

  *n_fingerprint = 0;
  const gssize length = g_checksum_type_get_length (checksum_type);
  // g_checksum_type_get_length gives -1 for an unknown type, which is refused before anything is
  // allocated.
  g_return_val_if_fail (length > 0, NULL);

  const sero::asn1::Bytes data (key_info, n_key_info);
  if (!sero::asn1::is_der (data))
    return NULL;
  auto element = sero::asn1::element (data);
  if (!element->constructed || !element->is_universal (16))
    return NULL;

  g_autoptr (GChecksum) checksum = g_checksum_new (checksum_type);
  // The whole input is hashed, header included, not only the key bits.
  g_checksum_update (checksum, key_info, n_key_info);
  g_autofree guchar *digest = static_cast<guchar *> (g_malloc (length));
  gsize n_digest = length;
  g_checksum_get_digest (checksum, digest, &n_digest);
  *n_fingerprint = n_digest;
  // g_steal_pointer keeps g_autofree from freeing the digest being returned.
  return static_cast<guchar *> (g_steal_pointer (&digest));
}
