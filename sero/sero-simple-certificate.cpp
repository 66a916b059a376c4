/*
 * Implements the certificate interface over a private GBytes copy of a DER encoding. The
 * constructor copies the caller's bytes, get_der_data returns a pointer into that copy through the
 * interface vtable, and finalize drops the bytes, so that pointer lasts only as long as the
 * object.
 */
#include "sero-private.h"

#include "sero-simple-certificate.h"

struct _SeroSimpleCertificate {
  GObject parent_instance;
  GBytes *der;
};

static void sero_simple_certificate_iface_init (SeroCertificateInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (SeroSimpleCertificate, sero_simple_certificate, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (SERO_TYPE_CERTIFICATE,
                                                      sero_simple_certificate_iface_init))

static void
sero_simple_certificate_init (SeroSimpleCertificate *)
{}

static void
sero_simple_certificate_finalize (GObject *object)
{
  auto *self = SERO_SIMPLE_CERTIFICATE (object);
  // g_clear_pointer skips a NULL der, as in an object made by g_object_new without going through
  // the constructor.
  g_clear_pointer (&self->der, g_bytes_unref);
  G_OBJECT_CLASS (sero_simple_certificate_parent_class)->finalize (object);
}

static void
sero_simple_certificate_class_init (SeroSimpleCertificateClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = sero_simple_certificate_finalize;
}

static const guchar *
sero_simple_certificate_get_der_data (SeroCertificate *certificate, gsize *n_data)
{
  auto *self = SERO_SIMPLE_CERTIFICATE (certificate);
  // The length comes straight from the stored bytes, so it always matches what was copied in.
  return static_cast<const guchar *> (g_bytes_get_data (self->der, n_data));
}

static void
sero_simple_certificate_iface_init (SeroCertificateInterface *iface)
{
  iface->get_der_data = sero_simple_certificate_get_der_data;
}

SeroCertificate *
sero_simple_certificate_new (const guchar *data, gsize n_data)
{
  // Missing or empty data is refused with a critical warning and a NULL result, before any object
  // is made.
  g_return_val_if_fail (data != NULL, NULL);
  g_return_val_if_fail (n_data > 0, NULL);

  auto *self = SERO_SIMPLE_CERTIFICATE (g_object_new (SERO_TYPE_SIMPLE_CERTIFICATE, NULL));
  self->der = g_bytes_new (data, n_data);
  return SERO_CERTIFICATE (self);
}
