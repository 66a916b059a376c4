#include "sero-private.h"

#include "sero-asn1.h"
#include "sero-parser.h"
#include "sero-pem.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

struct _SeroParser {
  GObject parent_instance;
  TaboAttributes *current;  // the item being announced, or NULL
};

enum { SIGNAL_PARSED, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE (SeroParser, sero_parser, G_TYPE_OBJECT)

GQuark
sero_data_error_quark (void)
{
  return g_quark_from_static_string ("sero-data-error");
}

static void
sero_parser_init (SeroParser *)
{}

static void
sero_parser_class_init (SeroParserClass *klass)
{
  signals[SIGNAL_PARSED] = g_signal_new ("parsed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST, 0,
                                         NULL, NULL, NULL, G_TYPE_NONE, 0);
}

namespace {

constexpr std::string_view certificate_labels[] = {
  "CERTIFICATE",
  "X509 CERTIFICATE",
  // A certificate followed by trust settings of its own.
  "TRUSTED CERTIFICATE",
};

bool
is_certificate_label (std::string_view label)
{
  for (auto known : certificate_labels)
    if (label == known)
      return true;
  return false;
}

using sero::asn1::Bytes;

// New attributes of one certificate, or NULL when der holds no certificate.
TaboAttributes *
certificate_item (Bytes der)
{
  g_autoptr (GBytes) bytes = g_bytes_new_static (der.data (), der.size ());
  g_autoptr (TeskAsn1xTree) cert = sero::asn1::decode (bytes, "Certificate");
  if (!cert)
    return NULL;

  TaboAttributes *attrs = tabo_attributes_new ();
  tabo_attributes_add_ulong (attrs, CKA_CLASS, CKO_CERTIFICATE);
  tabo_attributes_add_ulong (attrs, CKA_CERTIFICATE_TYPE, CKC_X_509);
  tabo_attributes_add_data (attrs, CKA_VALUE, der.data (), der.size ());
  if (auto cn = sero::asn1::common_name (
          tesk_asn1x_node (cert, "tbsCertificate", "subject", "rdnSequence", NULL)))
    tabo_attributes_add_data (attrs, CKA_LABEL, cn->data (), cn->size ());
  return attrs;
}

// The certificate at the front of der: the whole of it, or, for a trusted
// certificate, its first element.
TaboAttributes *
certificate_item (Bytes der, bool first_element_only)
{
  if (first_element_only) {
    auto element = sero::asn1::element (der);
    if (!element)
      return NULL;
    der = element->whole;
  }
  return certificate_item (der);
}

// The contents of the OIDs of PKCS #7 data and signed data.
constexpr guint8 pkcs7_data[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01 };
constexpr guint8 pkcs7_signed_data[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02 };
constexpr guint8 pkcs12_version[] = { 3 };

// Whether data begins the way the DER of a certificate or of a bundle of
// them does: a SEQUENCE longer than 127 octets whose contents open with
// another one, or with the type of signed data. Text never starts so, as
// the second octet is not ASCII.
bool
looks_like_der_certificate (Bytes data)
{
  // The size of the header of such a SEQUENCE at offset at, or 0.
  auto long_sequence = [data] (gsize at) -> gsize {
    if (data.size () < at + 2 || data[at] != 0x30 || data[at + 1] < 0x81 || data[at + 1] > 0x84)
      return 0;
    return 2 + (data[at + 1] & 0x7f);
  };
  const gsize header = long_sequence (0);
  if (header == 0)
    return false;
  if (long_sequence (header) != 0)
    return true;
  const Bytes rest = data.subspan (std::min (data.size (), header));
  const Bytes oid (pkcs7_signed_data);
  return rest.size () >= 2 + oid.size () && rest[0] == 0x06 && rest[1] == oid.size () &&
         std::equal (oid.begin (), oid.end (), rest.begin () + 2);
}

// An item of another kind than a certificate: only its class, and no
// value, so that no certificate is built from it.
TaboAttributes *
other_item (gulong klass)
{
  TaboAttributes *attrs = tabo_attributes_new ();
  tabo_attributes_add_ulong (attrs, CKA_CLASS, klass);
  return attrs;
}

bool
has_contents (const sero::asn1::Element &element, Bytes contents)
{
  return std::equal (element.contents.begin (), element.contents.end (), contents.begin (),
                     contents.end ());
}

// The elements inside the constructed element that der is exactly, or
// none.
std::optional<std::vector<sero::asn1::Element>>
children (Bytes der)
{
  auto top = sero::asn1::element (der);
  if (!top || !top->constructed || top->whole.size () != der.size ())
    return std::nullopt;
  std::vector<sero::asn1::Element> out;
  if (!sero::asn1::for_each_element (top->contents, [&] (const sero::asn1::Element &e) {
        out.push_back (e);
        return true;
      }))
    return std::nullopt;
  return out;
}

enum class Bundle { not_one, damaged, read };

// Reads der as a PKCS #7 signed-data bundle, prepending an item for each
// certificate it carries to *items. A bundle whose certificates do not
// all read is damaged, and then nothing is added.
Bundle
bundle_items (Bytes der, GList **items)
{
  if (!sero::asn1::is_der (der))
    return Bundle::not_one;
  auto info = children (der);
  if (!info || info->size () != 2 || !(*info)[0].is_universal (6) ||
      !has_contents ((*info)[0], pkcs7_signed_data))
    return Bundle::not_one;
  const auto &explicit_content = (*info)[1];
  if (explicit_content.cls != 0x80 || explicit_content.tag != 0 || !explicit_content.constructed)
    return Bundle::damaged;
  auto signed_data = children (explicit_content.contents);
  if (!signed_data || signed_data->size () < 4)
    return Bundle::damaged;

  GList *found = NULL;
  for (const auto &part : *signed_data) {
    // certificates [0] IMPLICIT SET OF CertificateChoices
    if (part.cls != 0x80 || part.tag != 0 || !part.constructed)
      continue;
    const bool whole = sero::asn1::for_each_element (part.contents, [&] (const auto &choice) {
      // Other choices than a plain certificate are none the viewer shows.
      if (!choice.is_universal (16))
        return true;
      TaboAttributes *item = certificate_item (choice.whole);
      if (item)
        found = g_list_prepend (found, item);
      return item != NULL;
    });
    if (!whole) {
      g_list_free_full (found, tabo_attributes_unref);
      return Bundle::damaged;
    }
  }
  *items = g_list_concat (found, *items);
  return Bundle::read;
}

// Whether der is a PKCS #12 archive: version 3, then the authenticated
// safe as PKCS #7 data or signed data. Its inner parts are read only with
// the password, so they are not looked at.
bool
is_pkcs12 (Bytes der)
{
  auto pfx = children (der);
  if (!pfx || pfx->size () < 2 || !(*pfx)[0].is_universal (2) ||
      !has_contents ((*pfx)[0], pkcs12_version))
    return false;
  auto auth_safe = children ((*pfx)[1].whole);
  if (!auth_safe || auth_safe->empty () || !(*auth_safe)[0].is_universal (6))
    return false;
  return has_contents ((*auth_safe)[0], pkcs7_data) ||
         has_contents ((*auth_safe)[0], pkcs7_signed_data);
}

// The class of the item that der, read whole as DER, is, other than a
// certificate or a bundle; 0 when none.
gulong
other_der_class (Bytes der)
{
  g_autoptr (GBytes) bytes = g_bytes_new_static (der.data (), der.size ());
  struct Kind {
    const char *type;
    bool key_module;
    gulong klass;
  };
  static constexpr Kind kinds[] = {
    { "pkcs-10-CertificationRequest", false, TABO_CLASS_CERTIFICATE_REQUEST },
    { "CertificateList", false, TABO_CLASS_REVOCATION_LIST },
    { "pkcs-8-PrivateKeyInfo", false, CKO_PRIVATE_KEY },
    { "pkcs-8-EncryptedPrivateKeyInfo", false, CKO_PRIVATE_KEY },
    { "RSAPrivateKey", true, CKO_PRIVATE_KEY },
    { "ECPrivateKey", true, CKO_PRIVATE_KEY },
    { "SubjectPublicKeyInfo", false, CKO_PUBLIC_KEY },
  };
  for (const auto &kind : kinds) {
    g_autoptr (TeskAsn1xTree) tree = kind.key_module ? sero::asn1::decode_key (bytes, kind.type)
                                                     : sero::asn1::decode (bytes, kind.type);
    if (tree)
      return kind.klass;
  }
  if (is_pkcs12 (der))
    return TABO_CLASS_PKCS12_ARCHIVE;
  return 0;
}

// The class of the items of PEM blocks of that label, other than
// certificates and bundles; 0 for labels of nothing the parser knows.
gulong
other_pem_class (std::string_view label)
{
  static constexpr struct {
    std::string_view label;
    gulong klass;
  } labels[] = {
    { "CERTIFICATE REQUEST", TABO_CLASS_CERTIFICATE_REQUEST },
    { "NEW CERTIFICATE REQUEST", TABO_CLASS_CERTIFICATE_REQUEST },
    { "X509 CRL", TABO_CLASS_REVOCATION_LIST },
    { "PRIVATE KEY", CKO_PRIVATE_KEY },
    { "ENCRYPTED PRIVATE KEY", CKO_PRIVATE_KEY },
    { "RSA PRIVATE KEY", CKO_PRIVATE_KEY },
    { "EC PRIVATE KEY", CKO_PRIVATE_KEY },
    { "DSA PRIVATE KEY", CKO_PRIVATE_KEY },
    { "PUBLIC KEY", CKO_PUBLIC_KEY },
    { "RSA PUBLIC KEY", CKO_PUBLIC_KEY },
  };
  for (const auto &known : labels)
    if (label == known.label)
      return known.klass;
  return 0;
}

void
set_damaged_block (GError **error, guint number, const char *problem)
{
  g_set_error (error, SERO_DATA_ERROR, SERO_ERROR_FAILURE,
               _ ("The certificate in PEM block %u is damaged: %s"), number, problem);
}

// Prepends the items of data to *items, the last one first.
bool
collect (GBytes *data, GList **items, GError **error)
{
  gsize n_data = 0;
  const auto *bytes = static_cast<const guint8 *> (g_bytes_get_data (data, &n_data));
  const Bytes all (bytes, n_data);
  const std::string_view text (reinterpret_cast<const char *> (bytes), n_data);

  // Data that is one DER item is read as such first: its bytes (a name,
  // the signature) may happen to hold the PEM begin marker.
  if (TaboAttributes *item = certificate_item (all)) {
    *items = g_list_prepend (*items, item);
    return true;
  }
  switch (bundle_items (all, items)) {
    case Bundle::read:
      if (*items)
        return true;
      g_set_error_literal (error, SERO_DATA_ERROR, SERO_ERROR_UNRECOGNIZED,
                           _ ("The data holds no certificate"));
      return false;
    case Bundle::damaged:
      g_set_error_literal (error, SERO_DATA_ERROR, SERO_ERROR_FAILURE,
                           _ ("The certificate data is damaged or cut short"));
      return false;
    case Bundle::not_one: break;
  }
  if (const gulong klass = other_der_class (all)) {
    *items = g_list_prepend (*items, other_item (klass));
    return true;
  }
  if (looks_like_der_certificate (all)) {
    g_set_error_literal (error, SERO_DATA_ERROR, SERO_ERROR_FAILURE,
                         _ ("The certificate data is damaged or cut short"));
    return false;
  }
  if (!sero::pem::looks_like_pem (text)) {
    g_set_error_literal (error, SERO_DATA_ERROR, SERO_ERROR_UNRECOGNIZED,
                         _ ("The data holds no certificate"));
    return false;
  }

  guint number = 0;
  for (const auto &block : sero::pem::blocks (text)) {
    number++;
    const Bytes der (reinterpret_cast<const guint8 *> (block.contents.data ()),
                     block.contents.size ());
    if (block.label == "PKCS7") {
      if (block.damaged) {
        set_damaged_block (error, number, block.problem.c_str ());
        return false;
      }
      if (bundle_items (der, items) != Bundle::read) {
        set_damaged_block (error, number, "not a DER-encoded certificate bundle");
        return false;
      }
      continue;
    }
    if (!is_certificate_label (block.label)) {
      // What else a block holds is named by its label alone; the contents
      // of a key, say, may be encrypted. A damaged one is passed over.
      if (const gulong klass = other_pem_class (block.label); klass && !block.damaged)
        *items = g_list_prepend (*items, other_item (klass));
      continue;
    }
    if (block.damaged) {
      set_damaged_block (error, number, block.problem.c_str ());
      return false;
    }
    TaboAttributes *item = certificate_item (der, block.label == "TRUSTED CERTIFICATE");
    if (!item) {
      set_damaged_block (error, number, "not a DER-encoded certificate");
      return false;
    }
    *items = g_list_prepend (*items, item);
  }
  if (!*items) {
    g_set_error_literal (error, SERO_DATA_ERROR, SERO_ERROR_UNRECOGNIZED,
                         _ ("The data holds no certificate"));
    return false;
  }
  return true;
}

}  // namespace

SeroParser *
sero_parser_new (void)
{
  return SERO_PARSER (g_object_new (SERO_TYPE_PARSER, NULL));
}

gboolean
sero_parser_parse_bytes (SeroParser *self, GBytes *data, GError **error)
{
  g_return_val_if_fail (SERO_IS_PARSER (self), FALSE);
  g_return_val_if_fail (data != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  g_autolist (TaboAttributes) items = NULL;
  if (!collect (data, &items, error))
    return FALSE;
  items = g_list_reverse (items);

  // A handler may drop the last outside reference, or parse again.
  g_autoptr (SeroParser) hold = SERO_PARSER (g_object_ref (self));
  TaboAttributes *outer = self->current;
  for (GList *item = items; item; item = item->next) {
    self->current = static_cast<TaboAttributes *> (item->data);
    g_signal_emit (self, signals[SIGNAL_PARSED], 0);
  }
  self->current = outer;
  return TRUE;
}

TaboAttributes *
sero_parser_get_parsed_attributes (SeroParser *self)
{
  g_return_val_if_fail (SERO_IS_PARSER (self), NULL);
  return self->current;
}
