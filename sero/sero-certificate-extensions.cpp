#include "sero-private.h"

#include "sero-asn1.h"
#include "sero-certificate-extensions.h"

#include <arpa/inet.h>
#include <glib/gi18n-lib.h>

namespace {

using sero::asn1::Bytes;
using sero::asn1::Element;
using sero::asn1::view;

namespace tag {
inline constexpr gulong bit_string = 3, octet_string = 4, sequence = 16;
}

// The value as one element of the given universal type, or none when it is
// something else or not DER.
std::optional<Element>
der_element (GBytes *data, gulong type, bool constructed)
{
  const Bytes bytes = view (data);
  if (!sero::asn1::is_der (bytes))
    return std::nullopt;
  auto element = sero::asn1::element (bytes);
  if (!element || !element->is_universal (type) || element->constructed != constructed)
    return std::nullopt;
  return element;
}

gchar *
dup (const std::string &text)
{
  return g_strndup (text.data (), text.size ());
}

// IA5String contents that make sense as one line of text.
std::optional<std::string>
ia5_text (Bytes contents)
{
  std::string text;
  for (guint8 ch : contents) {
    if (ch < 0x20 || ch > 0x7e)
      return std::nullopt;
    text += static_cast<char> (ch);
  }
  return text;
}

std::optional<std::string>
ip_text (Bytes contents)
{
  char buffer[INET6_ADDRSTRLEN];
  const int family = contents.size () == 4 ? AF_INET : contents.size () == 16 ? AF_INET6 : 0;
  if (!family || !inet_ntop (family, contents.data (), buffer, sizeof buffer))
    return std::nullopt;
  return std::string (buffer);
}

struct NameKind {
  bool constructed;
  const char *description;
};

// Indexed by the context tag of the GeneralName choice.
const NameKind name_kinds[] = {
  { true, N_ ("Other Name") },   { false, N_ ("Email") },         { false, N_ ("DNS") },
  { true, N_ ("X400 Address") }, { true, N_ ("Directory Name") }, { true, N_ ("EDI Party Name") },
  { false, N_ ("URI") },         { false, N_ ("IP Address") },    { false, N_ ("Registered ID") },
};

// The text of a value node's primitive contents, made by fn.
template <typename Fn>
std::optional<std::string>
value_text (GNode *node, Fn &&fn)
{
  g_autoptr (GBytes) value = node ? tesk_asn1x_get_value_raw (node) : NULL;
  return value ? fn (view (value)) : std::nullopt;
}

// otherName: type-id and a value of that type; shown as text for the kinds
// whose value is a string: XMPP address and user principal name.
std::optional<std::string>
other_name_text (GNode *other)
{
  g_autofree gchar *type = tesk_asn1x_get_oid_as_string (tesk_asn1x_node (other, "type-id", NULL));
  if (g_strcmp0 (type, "1.3.6.1.5.5.7.8.5") != 0 && g_strcmp0 (type, "1.3.6.1.4.1.311.20.2.3") != 0)
    return std::nullopt;
  return sero::asn1::string_text (tesk_asn1x_node (other, "value", NULL));
}

// The text of one GeneralName (a whole element), or none when it has none
// or does not decode.
std::optional<std::string>
display_text (GBytes *name)
{
  g_autoptr (TeskAsn1xTree) tree = sero::asn1::decode (name, "GeneralName");
  GNode *chosen = tree ? tesk_asn1x_get_choice (tree) : NULL;
  if (!chosen)
    return std::nullopt;
  const std::string_view kind = tesk_asn1x_name (chosen);
  if (kind == "otherName")
    return other_name_text (chosen);
  if (kind == "rfc822Name" || kind == "dNSName" || kind == "uniformResourceIdentifier")
    return value_text (chosen, ia5_text);
  if (kind == "directoryName")
    return sero::asn1::name_text (chosen);
  if (kind == "iPAddress")
    return value_text (chosen, ip_text);
  if (kind == "registeredID") {
    g_autofree gchar *oid = tesk_asn1x_get_oid_as_string (chosen);
    return oid ? std::optional<std::string> (oid) : std::nullopt;
  }
  return std::nullopt;
}

void
clear_general_name (gpointer data)
{
  auto *name = static_cast<SeroGeneralName *> (data);
  g_clear_pointer (&name->display, g_free);
  g_clear_pointer (&name->raw, g_bytes_unref);
}

}  // namespace

gboolean
_sero_certificate_extension_basic_constraints (GBytes *data, gboolean *is_ca, gint *path_len)
{
  g_return_val_if_fail (data != NULL, FALSE);

  g_autoptr (TeskAsn1xTree) constraints = sero::asn1::decode (data, "BasicConstraints");
  if (!constraints)
    return FALSE;
  gboolean ca = FALSE;
  if (!tesk_asn1x_get_boolean (tesk_asn1x_node (constraints, "cA", NULL), &ca))
    return FALSE;

  gint length = -1;
  GNode *limit = tesk_asn1x_node (constraints, "pathLenConstraint", NULL);
  if (tesk_asn1x_have (limit)) {
    // INTEGER (0..MAX), and it must fit a gint.
    g_autoptr (GBytes) raw = tesk_asn1x_get_integer_as_raw (limit);
    const Bytes digits = raw ? view (raw) : Bytes ();
    if (digits.empty () || (digits[0] & 0x80))
      return FALSE;
    guint64 value = 0;
    for (guint8 digit : digits) {
      value = (value << 8) | digit;
      if (value > G_MAXINT)
        return FALSE;
    }
    length = static_cast<gint> (value);
  }

  if (is_ca)
    *is_ca = ca;
  if (path_len)
    *path_len = length;
  return TRUE;
}

GQuark *
_sero_certificate_extension_extended_key_usage (GBytes *data)
{
  g_return_val_if_fail (data != NULL, NULL);

  // An empty list is taken as one, although the syntax asks for at least
  // one purpose.
  auto outer = der_element (data, tag::sequence, true);
  if (outer && outer->contents.empty ())
    return g_new0 (GQuark, 1);

  g_autoptr (TeskAsn1xTree) usages = sero::asn1::decode (data, "ExtKeyUsageSyntax");
  if (!usages)
    return NULL;
  const guint count = tesk_asn1x_count (usages);
  g_autofree GQuark *result = g_new0 (GQuark, count + 1);
  for (guint i = 0; i < count; i++) {
    result[i] = tesk_asn1x_get_oid_as_quark (tesk_asn1x_node (usages, i + 1, NULL));
    if (!result[i])
      return NULL;
  }
  return static_cast<GQuark *> (g_steal_pointer (&result));
}

gpointer
_sero_certificate_extension_subject_key_identifier (GBytes *data, gsize *n_keyid)
{
  g_return_val_if_fail (data != NULL, NULL);
  g_return_val_if_fail (n_keyid != NULL, NULL);

  *n_keyid = 0;
  // In DER the OCTET STRING is primitive; the toolkit also reads pieces.
  if (!der_element (data, tag::octet_string, false))
    return NULL;
  g_autoptr (TeskAsn1xTree) id = sero::asn1::decode (data, "SubjectKeyIdentifier");
  g_autoptr (GBytes) value = id ? tesk_asn1x_get_value_raw (id) : NULL;
  if (!value || g_bytes_get_size (value) == 0)
    return NULL;
  return g_bytes_unref_to_data (static_cast<GBytes *> (g_steal_pointer (&value)), n_keyid);
}

gboolean
_sero_certificate_extension_key_usage (GBytes *data, gulong *key_usage)
{
  g_return_val_if_fail (data != NULL, FALSE);

  // KeyUsage: BIT STRING, the first contents octet counting unused bits.
  // Read from the element itself: writers leave bits set in the unused part
  // of the last octet, which the toolkit refuses and which are not counted
  // here.
  auto bits = der_element (data, tag::bit_string, false);
  if (!bits || bits->contents.empty ())
    return FALSE;
  const guint unused = bits->contents[0];
  const Bytes octets = bits->contents.subspan (1);
  if (unused > 7 || (octets.empty () && unused != 0))
    return FALSE;

  gulong mask = 0;
  const size_t n_bits = octets.size () * 8 - unused;
  for (size_t bit = 0; bit < n_bits && bit < 32; bit++)
    if (octets[bit / 8] & (0x80 >> (bit % 8)))
      mask |= 1UL << bit;
  if (key_usage)
    *key_usage = mask;
  return TRUE;
}

GArray *
_sero_certificate_extension_subject_alt_name (GBytes *data)
{
  g_return_val_if_fail (data != NULL, NULL);

  // GeneralNames: SEQUENCE SIZE (1..MAX) OF GeneralName, a choice of
  // context-tagged alternatives [0] to [8].
  auto seq = der_element (data, tag::sequence, true);
  if (!seq)
    return NULL;

  g_autoptr (GArray) names = g_array_new (FALSE, TRUE, sizeof (SeroGeneralName));
  g_array_set_clear_func (names, clear_general_name);
  const bool ok = sero::asn1::for_each_element (seq->contents, [&] (const Element &name) {
    if (name.cls != 0x80 || name.tag >= G_N_ELEMENTS (name_kinds) ||
        name.constructed != name_kinds[name.tag].constructed)
      return false;
    SeroGeneralName general = {};
    general.type = static_cast<guint32> (name.tag);
    general.description = g_dgettext (GETTEXT_PACKAGE, name_kinds[name.tag].description);
    general.raw = g_bytes_new (name.whole.data (), name.whole.size ());
    if (auto text = display_text (general.raw))
      general.display = dup (*text);
    g_array_append_val (names, general);
    return true;
  });
  return ok ? static_cast<GArray *> (g_steal_pointer (&names)) : NULL;
}

void
_sero_general_names_free (GArray *names)
{
  if (names)
    g_array_unref (names);
}
