#include "sero-private.h"

#include "sero-asn1.h"
#include "sero-parser.h"
#include "sero-pem.h"

#include <glib/gi18n-lib.h>

#include <string>

struct _SeroParser {
  GObject parent_instance;
  TaboAttributes *current;  // the item being announced, or NULL
};

enum { SIGNAL_PARSED, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE (SeroParser, sero_parser, G_TYPE_OBJECT)

G_DEFINE_QUARK (sero - data - error, sero_data_error)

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

// Whether data begins the way the DER of a certificate does: a SEQUENCE
// longer than 127 octets whose contents open with another one. Text never
// starts so, as the second octet is not ASCII.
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
  return header != 0 && long_sequence (header) != 0;
}

// Prepends the items of data to *items, the last one first.
bool
collect (GBytes *data, GList **items, GError **error)
{
  gsize n_data = 0;
  const auto *bytes = static_cast<const guint8 *> (g_bytes_get_data (data, &n_data));
  const Bytes all (bytes, n_data);
  const std::string_view text (reinterpret_cast<const char *> (bytes), n_data);

  // Data that is one DER certificate is read as such first: its bytes (a
  // name, the signature) may happen to hold the PEM begin marker.
  if (TaboAttributes *item = certificate_item (all)) {
    *items = g_list_prepend (*items, item);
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
    if (!is_certificate_label (block.label))
      continue;
    if (block.damaged) {
      g_set_error (error, SERO_DATA_ERROR, SERO_ERROR_FAILURE,
                   _ ("The certificate in PEM block %u is damaged: %s"), number,
                   block.problem.c_str ());
      return false;
    }
    const Bytes der (reinterpret_cast<const guint8 *> (block.contents.data ()),
                     block.contents.size ());
    TaboAttributes *item = certificate_item (der, block.label == "TRUSTED CERTIFICATE");
    if (!item) {
      g_set_error (error, SERO_DATA_ERROR, SERO_ERROR_FAILURE,
                   _ ("The certificate in PEM block %u is damaged: %s"), number,
                   "not a DER-encoded certificate");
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
