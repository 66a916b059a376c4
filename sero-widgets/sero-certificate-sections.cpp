// Filling the certificate widget from its certificate: the DER is decoded
// into a node tree that lives for one call, and every field is shown as a
// caption and value row in a section of its own kind.
#include "sero-widgets-private.h"

#include "sero-certificate-widget-private.h"
#include "sero-gtk-shim.h"
#include "sero.h"
#include "tesk-asn1x-modules.h"
#include "tesk-asn1x.h"
#include "tesk-dn.h"
#include "tesk-hex.h"
#include "tesk-oid.h"

#include <string>

namespace {

// Bits of the key usage mask, in the order in which they are listed.
struct KeyUsage {
  guint32 usage;
  const gchar *description;
};
constexpr KeyUsage usage_descriptions[] = {
  { 0x1, N_ ("Digital signature") },
  { 0x2, N_ ("Non repudiation") },
  { 0x4, N_ ("Key encipherment") },
  { 0x8, N_ ("Data encipherment") },
  { 0x10, N_ ("Key agreement") },
  { 0x20, N_ ("Certificate signature") },
  { 0x40, N_ ("Revocation list signature") },
  { 0x80, N_ ("Encipher only") },
  { 0x100, N_ ("Decipher only") },
};

// A list in a certificate can be as long as its encoding allows. Beyond
// this many entries the widget says how many more there are instead of
// laying out every one of them, which would take minutes.
constexpr guint max_list_entries = 200;

std::string
more_entries_text (guint n)
{
  g_autofree gchar *text = g_strdup_printf (
      g_dngettext (GETTEXT_PACKAGE, "%u more entry not shown", "%u more entries not shown", n), n);
  return text;
}

// Upper-case hex, one space between bytes.
std::string
hex_text (gconstpointer data, gsize n_data)
{
  g_autofree gchar *hex = tesk_hex_encode_full (data, n_data, TRUE, " ", 1);
  return hex ? hex : "";
}

std::string
hex_text (GBytes *bytes)
{
  gsize n = 0;
  gconstpointer data = g_bytes_get_data (bytes, &n);
  return hex_text (data, n);
}

void
add_row (SeroSection *section, const gchar *caption, const gchar *value)
{
  sero_section_add_child (section, caption, create_value_label (value));
}

void
add_row (SeroSection *section, const gchar *caption, const std::string &value)
{
  add_row (section, caption, value.c_str ());
}

// The date of a time, or NULL when it cannot be read.
GDateTime *
read_date (GNode *asn, const gchar *field)
{
  GNode *node = tesk_asn1x_node (asn, "tbsCertificate", "validity", field, NULL);
  return node ? tesk_asn1x_get_time_as_date_time (node) : NULL;
}

// Why the certificate is not valid at this moment, with the date that
// decides it; empty while it is valid.
struct Invalidity {
  std::string expired, not_yet_valid;
};

// The validity period, read once per fill (either time may be missing),
// with what it means at this moment.
struct Validity {
  GDateTime *not_before, *not_after;
  Invalidity invalid;
};

std::string
date_reason (const gchar *format, GDateTime *date)
{
  g_autofree gchar *display = g_date_time_format (date, "%x");
  if (!display)
    return {};
  g_autofree gchar *text = g_strdup_printf (format, display);
  return text;
}

Invalidity
invalidity_now (GDateTime *not_before, GDateTime *not_after)
{
  Invalidity out;
  g_autoptr (GDateTime) now = g_date_time_new_now_utc ();
  if (not_after && g_date_time_compare (not_after, now) < 0)
    out.expired = date_reason (_ ("Expired on %s"), not_after);
  if (not_before && g_date_time_compare (not_before, now) > 0)
    out.not_yet_valid = date_reason (_ ("Not yet valid, valid from %s"), not_before);
  return out;
}

// Marks the value of a date that makes the certificate invalid, without
// changing its text: the theme's error colour, and the reason as tooltip
// and as the description that assistive technologies read.
void
mark_invalid (GtkWidget *label, const std::string &reason)
{
  if (reason.empty ())
    return;
  sero::shim::add_style_class (label, "error");
  _sero_set_tooltip_text (label, reason.c_str ());
  sero::shim::set_accessible_description (label, reason.c_str ());
}

// Adds a date row when the time read, marked with the reason when there
// is one. False when the time read but could not be formatted: the caller
// then stops filling the widget.
bool
add_date_row (SeroSection *section, const gchar *caption, GDateTime *date,
              const std::string &reason)
{
  if (!date)
    return true;
  g_autofree gchar *display = g_date_time_format (date, "%x");
  if (!display) {
    // Reported as the failed check of the public entry point that called
    // us; the caller's tree is released on its way out.
    g_return_if_fail_warning (G_LOG_DOMAIN, "sero_certificate_widget_set_certificate",
                              "display != NULL");
    return false;
  }
  GtkWidget *label = create_value_label (display);
  mark_invalid (label, reason);
  sero_section_add_child (section, caption, label);
  return true;
}

// The description of the OID at a node, as the OID table gives it.
const gchar *
oid_description (GNode *node)
{
  GQuark oid = node ? tesk_asn1x_get_oid_as_quark (node) : 0;
  return oid ? tesk_oid_get_description (oid) : NULL;
}

// The complete encoding of an element (a new reference), or NULL when it
// is absent.
GBytes *
element_raw (GNode *node)
{
  return node ? tesk_asn1x_get_element_raw (node) : NULL;
}

// Hex of the whole bytes of a bit string; trailing bits of a last partial
// byte are left out.
std::string
bits_hex (GNode *node)
{
  guint n_bits = 0;
  g_autoptr (GBytes) bits = node ? tesk_asn1x_get_bits_as_raw (node, &n_bits) : NULL;
  if (!bits)
    return "";
  gsize n = 0;
  gconstpointer data = g_bytes_get_data (bits, &n);
  return hex_text (data, MIN (n, gsize (n_bits / 8)));
}

// The rows of an AlgorithmIdentifier: the algorithm's description, then
// its parameters in hex when it has any.
void
add_algorithm_rows (SeroSection *section, GNode *identifier, const gchar *algorithm_caption,
                    const gchar *parameters_caption)
{
  add_row (section, algorithm_caption,
           oid_description (tesk_asn1x_node (identifier, "algorithm", NULL)));
  g_autoptr (GBytes) parameters = element_raw (tesk_asn1x_node (identifier, "parameters", NULL));
  if (parameters)
    add_row (section, parameters_caption, hex_text (parameters));
}

// The first common name of the subject or issuer, as new text, or NULL.
gchar *
common_name (GNode *asn, const gchar *field)
{
  GNode *name = tesk_asn1x_node (asn, "tbsCertificate", field, "rdnSequence", NULL);
  return name ? tesk_dn_read_part (name, "CN") : NULL;
}

bool
fill_important (SeroSection *section, GNode *asn, const gchar *subject_cn, const Validity &validity)
{
  add_row (section, _ ("Identity"), subject_cn);
  g_autofree gchar *issuer_cn = common_name (asn, "issuer");
  add_row (section, _ ("Verified by"), issuer_cn);
  const Invalidity &invalid = validity.invalid;
  return add_date_row (section, _ ("Expires"), validity.not_after,
                       invalid.expired.empty () ? invalid.not_yet_valid : invalid.expired);
}

struct NameRows {
  SeroSection *section;
  guint n_parts;
};

void
on_parsed_dn_part (guint, GQuark oid, GNode *value, gpointer user_data)
{
  auto *rows = static_cast<NameRows *> (user_data);
  if (rows->n_parts++ >= max_list_entries)
    return;
  SeroSection *section = rows->section;

  const gchar *name = oid ? tesk_oid_get_name (oid) : NULL;
  const gchar *description = oid ? tesk_oid_get_description (oid) : NULL;
  g_autofree gchar *caption = NULL;
  if (name && description && g_strcmp0 (name, description) != 0)
    caption = g_strdup_printf ("%s (%s)", name, description);
  else
    caption = g_strdup (name ? name : description ? description : "");

  g_autofree gchar *display = tesk_dn_print_value (oid, value);
  add_row (section, _sero_shorten_text (caption, max_line_chars).c_str (), display);
}

void
fill_name (SeroSection *section, GNode *asn, const gchar *field)
{
  GNode *name = tesk_asn1x_node (asn, "tbsCertificate", field, "rdnSequence", NULL);
  if (!name)
    return;
  NameRows rows = { section, 0 };
  tesk_dn_parse (name, on_parsed_dn_part, &rows);
  if (rows.n_parts > max_list_entries)
    add_row (section, "", more_entries_text (rows.n_parts - max_list_entries));
}

bool
fill_issued (SeroSection *section, GNode *asn, const Validity &validity)
{
  gulong version = 0;
  GNode *node = tesk_asn1x_node (asn, "tbsCertificate", "version", NULL);
  if (node && tesk_asn1x_get_integer_as_ulong (node, &version)) {
    g_autofree gchar *text = g_strdup_printf ("%lu", version + 1);
    add_row (section, _ ("Version"), text);
  } else {
    g_critical ("Unable to parse certificate version");
  }

  node = tesk_asn1x_node (asn, "tbsCertificate", "serialNumber", NULL);
  g_autoptr (GBytes) serial = node ? tesk_asn1x_get_integer_as_raw (node) : NULL;
  if (serial)
    add_row (section, _ ("Serial Number"), hex_text (serial));
  else
    g_critical ("Unable to parse certificate serial number");

  const Invalidity &invalid = validity.invalid;
  return add_date_row (section, _ ("Not Valid Before"), validity.not_before,
                       invalid.not_yet_valid) &&
         add_date_row (section, _ ("Not Valid After"), validity.not_after, invalid.expired);
}

void
fill_fingerprints (SeroSection *section, const guchar *der, gsize n_der)
{
  for (auto [caption, kind] :
       { std::pair { "SHA1", G_CHECKSUM_SHA1 }, std::pair { "MD5", G_CHECKSUM_MD5 } }) {
    g_autofree gchar *digest = g_compute_checksum_for_data (kind, der, n_der);
    add_row (section, caption, digest);
  }
}

void
fill_public_key (SeroSection *section, GNode *asn, SeroCertificate *certificate)
{
  GNode *info = tesk_asn1x_node (asn, "tbsCertificate", "subjectPublicKeyInfo", NULL);
  const guint key_size = sero_certificate_get_key_size (certificate);

  add_algorithm_rows (section, tesk_asn1x_node (info, "algorithm", NULL), _ ("Key Algorithm"),
                      _ ("Key Parameters"));

  if (key_size != 0) {
    g_autofree gchar *text = g_strdup_printf ("%u", key_size);
    add_row (section, _ ("Key Size"), text);
  }

  std::string fingerprint;
  g_autoptr (GBytes) raw = element_raw (info);
  if (raw) {
    gsize n_raw = 0, n_digest = 0;
    auto *data = static_cast<const guchar *> (g_bytes_get_data (raw, &n_raw));
    g_autofree guchar *digest =
        sero_fingerprint_from_subject_public_key_info (data, n_raw, G_CHECKSUM_SHA1, &n_digest);
    if (digest)
      fingerprint = hex_text (digest, n_digest);
  }
  add_row (section, _ ("Key SHA1 Fingerprint"), fingerprint);

  add_row (section, _ ("Public Key"), bits_hex (tesk_asn1x_node (info, "subjectPublicKey", NULL)));
}

SeroSection *
add_generic_extension (SeroCertificateWidget *self, GQuark oid, GBytes *value)
{
  SeroSection *section = _sero_certificate_widget_add_section (self, _ ("Extension"), FALSE);
  add_row (section, _ ("Identifier"), tesk_oid_get_description (oid));
  add_row (section, _ ("Value"), hex_text (value));
  return section;
}

SeroSection *
add_basic_constraints (SeroCertificateWidget *self, GBytes *value)
{
  gboolean is_ca = FALSE;
  gint path_len = -1;
  if (!_sero_certificate_extension_basic_constraints (value, &is_ca, &path_len))
    return NULL;

  SeroSection *section =
      _sero_certificate_widget_add_section (self, _ ("Basic Constraints"), FALSE);
  add_row (section, _ ("Certificate Authority"), is_ca ? _ ("Yes") : _ ("No"));
  g_autofree gchar *length =
      path_len < 0 ? g_strdup (_ ("Unlimited")) : g_strdup_printf ("%d", path_len);
  add_row (section, _ ("Max Path Length"), length);
  return section;
}

SeroSection *
add_extended_key_usage (SeroCertificateWidget *self, GBytes *value)
{
  g_autofree GQuark *quarks = _sero_certificate_extension_extended_key_usage (value);
  if (!quarks)
    return NULL;

  const GQuark *oids = quarks;
  guint n_oids = 0;
  while (oids[n_oids])
    n_oids++;
  std::string purposes;
  for (guint i = 0; i < MIN (n_oids, max_list_entries); i++) {
    if (i)
      purposes += '\n';
    if (const gchar *description = tesk_oid_get_description (oids[i]))
      purposes += description;
  }
  if (n_oids > max_list_entries)
    purposes += '\n' + more_entries_text (n_oids - max_list_entries);

  SeroSection *section =
      _sero_certificate_widget_add_section (self, _ ("Extended Key Usage"), FALSE);
  add_row (section, _ ("Allowed Purposes"), purposes);
  return section;
}

SeroSection *
add_subject_key_identifier (SeroCertificateWidget *self, GBytes *value)
{
  gsize n_keyid = 0;
  g_autofree gpointer keyid = _sero_certificate_extension_subject_key_identifier (value, &n_keyid);
  if (!keyid)
    return NULL;

  SeroSection *section =
      _sero_certificate_widget_add_section (self, _ ("Subject Key Identifier"), FALSE);
  add_row (section, _ ("Key Identifier"), hex_text (keyid, n_keyid));
  return section;
}

SeroSection *
add_key_usage (SeroCertificateWidget *self, GBytes *value)
{
  gulong mask = 0;
  if (!_sero_certificate_extension_key_usage (value, &mask))
    return NULL;

  std::string usages;
  for (const auto &entry : usage_descriptions) {
    if (!(mask & entry.usage))
      continue;
    if (!usages.empty ())
      usages += '\n';
    usages += _ (entry.description);
  }

  SeroSection *section = _sero_certificate_widget_add_section (self, _ ("Key Usage"), FALSE);
  add_row (section, _ ("Usages"), usages);
  return section;
}

SeroSection *
add_subject_alt_names (SeroCertificateWidget *self, GBytes *value)
{
  GArray *names = _sero_certificate_extension_subject_alt_name (value);
  if (!names)
    return NULL;

  SeroSection *section =
      _sero_certificate_widget_add_section (self, _ ("Subject Alternative Names"), FALSE);
  const guint shown = MIN (names->len, max_list_entries);
  for (guint i = 0; i < shown; i++) {
    const SeroGeneralName &name = g_array_index (names, SeroGeneralName, i);
    if (name.display)
      add_row (section, name.description, name.display);
    else
      add_row (section, name.description, name.raw ? hex_text (name.raw) : std::string ());
  }
  if (names->len > shown)
    add_row (section, "", more_entries_text (names->len - shown));
  _sero_general_names_free (names);
  return section;
}

void
append_extension (SeroCertificateWidget *self, GNode *node)
{
  GNode *id = tesk_asn1x_node (node, "extnID", NULL);
  GQuark oid = id ? tesk_asn1x_get_oid_as_quark (id) : 0;
  g_return_if_fail (oid);

  GNode *extn_value = tesk_asn1x_node (node, "extnValue", NULL);
  g_autoptr (GBytes) value = extn_value ? tesk_asn1x_get_string_as_bytes (extn_value) : NULL;
  if (!value)
    value = g_bytes_new_static ("", 0);

  struct Known {
    GQuark oid;
    SeroSection *(*add) (SeroCertificateWidget *, GBytes *);
  };
  const Known known[] = {
    { _sero_oid_basic_constraints_get_quark (), add_basic_constraints },
    { _sero_oid_extended_key_usage_get_quark (), add_extended_key_usage },
    { _sero_oid_subject_key_identifier_get_quark (), add_subject_key_identifier },
    { _sero_oid_key_usage_get_quark (), add_key_usage },
    { _sero_oid_subject_alt_name_get_quark (), add_subject_alt_names },
  };
  SeroSection *section = NULL;
  for (const auto &k : known) {
    if (k.oid == oid) {
      section = k.add (self, value);
      break;
    }
  }
  if (!section)
    section = add_generic_extension (self, oid, value);

  gboolean critical = FALSE;
  GNode *flag = tesk_asn1x_node (node, "critical", NULL);
  if (flag && tesk_asn1x_get_boolean (flag, &critical))
    add_row (section, _ ("Critical"), critical ? _ ("Yes") : _ ("No"));
}

void
fill_signature (SeroSection *section, GNode *asn)
{
  add_algorithm_rows (section, tesk_asn1x_node (asn, "signatureAlgorithm", NULL),
                      _ ("Signature Algorithm"), _ ("Signature Parameters"));

  GtkWidget *label =
      create_value_label (bits_hex (tesk_asn1x_node (asn, "signature", NULL)).c_str ());
  g_autoptr (PangoAttrList) attributes = pango_attr_list_new ();
  pango_attr_list_insert (attributes, pango_attr_family_new ("Monospace"));
  gtk_label_set_attributes (GTK_LABEL (label), attributes);
  sero_section_add_child (section, _ ("Signature"), label);
}

// The one section of a widget whose certificate cannot be shown.
void
add_unreadable (SeroCertificateWidget *self)
{
  SeroSection *section =
      _sero_certificate_widget_add_section (self, _ ("Invalid certificate"), TRUE);
  add_row (section, _ ("Error"), _ ("The certificate data could not be read."));
}

}  // namespace

void
sero_certificate_widget_set_certificate (SeroCertificateWidget *self, SeroCertificate *certificate)
{
  g_return_if_fail (SERO_IS_CERTIFICATE_WIDGET (self));
  g_return_if_fail (certificate == NULL || SERO_IS_CERTIFICATE (certificate));

  tesk_gettext_check_language ();
  _sero_certificate_widget_store_certificate (self, certificate);
  const SeroFillBudget budget;

  gsize n_der = 0;
  const guchar *der = certificate ? sero_certificate_get_der_data (certificate, &n_der) : NULL;
  if (!der) {
    _sero_certificate_widget_store_certificate (self, NULL);
    _sero_certificate_widget_add_section (self, _ ("No certificate"), TRUE);
    return;
  }

  // Decoded before anything is added, so that a certificate that does not
  // decode gets one section that says so rather than a half-filled one.
  g_autoptr (GBytes) bytes = g_bytes_new_static (der, n_der);
  g_autoptr (TeskAsn1xTree) asn =
      tesk_asn1x_create_and_decode (pkix_asn1_tab, "Certificate", bytes);
  if (!asn) {
    add_unreadable (self);
    return;
  }

  // The subject's common name is read once: it is the title of the
  // important section and its "Identity" row.
  g_autofree gchar *cn = common_name (asn, "subject");
  SeroSection *important = _sero_certificate_widget_add_section (
      self, cn ? _sero_shorten_text (cn, max_line_chars).c_str () : _ ("Certificate"), TRUE);
  // Both times are read once and shown twice, in the important section
  // and among the issued certificate's fields.
  g_autoptr (GDateTime) not_before = read_date (asn, "notBefore");
  g_autoptr (GDateTime) not_after = read_date (asn, "notAfter");
  const Validity validity = { not_before, not_after, invalidity_now (not_before, not_after) };
  if (!fill_important (important, asn, cn, validity))
    return;

  fill_name (_sero_certificate_widget_add_section (self, _ ("Subject Name"), FALSE), asn,
             "subject");
  fill_name (_sero_certificate_widget_add_section (self, _ ("Issuer Name"), FALSE), asn, "issuer");
  if (!fill_issued (_sero_certificate_widget_add_section (self, _ ("Issued Certificate"), FALSE),
                    asn, validity))
    return;
  fill_fingerprints (
      _sero_certificate_widget_add_section (self, _ ("Certificate Fingerprints"), FALSE), der,
      n_der);
  fill_public_key (_sero_certificate_widget_add_section (self, _ ("Public Key Info"), FALSE), asn,
                   certificate);

  // Each extension has a section of its own, so their number is bounded
  // like that of a list's entries.
  guint n = 1;
  for (; n <= max_list_entries; n++) {
    GNode *extension = tesk_asn1x_node (asn, "tbsCertificate", "extensions", n, NULL);
    if (!extension)
      break;
    append_extension (self, extension);
  }
  if (n > max_list_entries) {
    GNode *extensions = tesk_asn1x_node (asn, "tbsCertificate", "extensions", NULL);
    const guint total = tesk_asn1x_count (extensions);
    if (total > max_list_entries)
      add_row (_sero_certificate_widget_add_section (self, _ ("Extension"), FALSE), "",
               more_entries_text (total - max_list_entries));
  }

  fill_signature (_sero_certificate_widget_add_section (self, _ ("Signature"), FALSE), asn);
}
