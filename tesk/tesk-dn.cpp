/* Distinguished names. */
#include "tesk-dn.h"

#include "tesk-asn1x-modules.h"
#include "tesk-asn1x-private.h"
#include "tesk-asn1x.h"
#include "tesk-hex.h"
#include "tesk-oid.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace {

std::string_view
view_of (GBytes *bytes)
{
  gsize size = 0;
  const auto *data = static_cast<const gchar *> (g_bytes_get_data (bytes, &size));
  return { data ? data : "", size };
}

/* "#" and the bytes in upper-case hex. */
gchar *
dn_print_hex_value (std::string_view bytes)
{
  g_autofree gchar *hex = tesk_hex_encode (bytes.data (), bytes.size ());
  return g_strconcat ("#", hex, NULL);
}

/* The text of a string node: BMP strings converted from UTF-16, other
 * values as they are when they are UTF-8, else in hex. NULL when the node
 * holds no value. */
gchar *
dn_string_text (GNode *node)
{
  if (tesk_asn1x_type (node) == TESK_ASN1X_BMP_STRING) {
    gchar *text = tesk_asn1x_get_bmpstring_as_utf8 (node);
    if (text)
      return text;
  }

  const AnodeValue &value = anode_of (node)->value;
  if (!value.has ())
    return NULL;
  const auto bytes = value.span ();
  std::string_view data (bytes.data () ? reinterpret_cast<const char *> (bytes.data ()) : "",
                         bytes.size ());
  if (!g_utf8_validate (data.data (), static_cast<gssize> (data.size ()), NULL))
    return dn_print_hex_value (data);
  return g_strndup (data.data (), data.size ());
}

/* Per thread, a tree of the value type of each attribute type read so far,
 * kept for the next value of that type. Most values are one string, which
 * is read straight into the kept tree; making, filling and freeing a tree
 * for each of them cost more than all the rest of reading a name. */
class ValueTrees {
 public:
  ValueTrees () = default;
  ValueTrees (const ValueTrees &) = delete;
  ValueTrees &operator= (const ValueTrees &) = delete;
  ~ValueTrees ()
  {
    for (auto &entry : trees_)
      tesk_asn1x_destroy (entry.second);
  }

  /* The text of a value that is a string of the OID's value type, or NULL
   * when the value has to be decoded the long way. */
  gchar *quick_text (GQuark oid, GNode *val)
  {
    const AnodeElement &element = anode_of (val)->parsed;
    if (busy_ || element.source () == nullptr || tesk_asn1x_type (val) != TESK_ASN1X_ANY ||
        anode_calc_explicit (val, nullptr))
      return NULL;

    auto found = trees_.find (oid);
    if (found == trees_.end ())
      found = trees_.emplace (oid, tesk_asn1x_create_quark (pkix_asn1_tab, oid)).first;
    GNode *tree = found->second;
    if (tree == nullptr)
      return NULL;

    busy_ = true;
    GNode *holder =
        anode_decode_string_element (tree, element.source (), element.start (), element.end ());
    gchar *text = NULL;
    if (holder) {
      text = dn_string_text (holder);
      anode_forget_string (tree, holder);
    }
    busy_ = false;
    return text;
  }

 private:
  std::unordered_map<GQuark, GNode *> trees_;
  /* Reading a value may log, and a log handler may read names. */
  bool busy_ = false;
};

thread_local ValueTrees value_trees;

/* The value decoded with the type that the OID designates in the PKIX
 * module, or NULL when it cannot be decoded or read. */
gchar *
dn_print_oid_value_parsed (GQuark oid, GNode *val)
{
  if (gchar *text = value_trees.quick_text (oid, val))
    return text;

  g_autoptr (TeskAsn1xTree) asn1 = tesk_asn1x_create_quark (pkix_asn1_tab, oid);
  TESK_RETURN_VAL_IF_FAIL (asn1, NULL);

  if (!tesk_asn1x_get_any_into (val, asn1)) {
    g_message ("couldn't decode value for OID: %s: %s", g_quark_to_string (oid),
               tesk_asn1x_message (asn1));
    return NULL;
  }

  /* A choice has been decoded down to the alternative that holds the text.
   * The decoded type tells, not the OID table, which does not mark every
   * attribute whose value type is a choice. */
  GNode *node = tesk_asn1x_type (asn1) == TESK_ASN1X_CHOICE ? tesk_asn1x_get_choice (asn1) : asn1;
  gchar *text = node ? dn_string_text (node) : NULL;
  if (!text)
    g_message ("couldn't read value for OID: %s", g_quark_to_string (oid));
  return text;
}

gchar *
dn_print_oid_value (GQuark oid, guint flags, GNode *val)
{
  g_assert (val != NULL);

  if (flags & TESK_OID_PRINTABLE) {
    gchar *text = dn_print_oid_value_parsed (oid, val);
    if (text)
      return text;
  }

  g_autoptr (GBytes) element = tesk_asn1x_get_element_raw (val);
  return element ? dn_print_hex_value (view_of (element)) : NULL;
}

/* Appends one attribute as "label=value" to out; false when it cannot be
 * built. */
bool
dn_parse_rdn (GNode *ava, std::string &out)
{
  GQuark oid = tesk_asn1x_get_oid_as_quark (tesk_asn1x_node (ava, "type", NULL));
  TESK_RETURN_VAL_IF_FAIL (oid, false);

  guint flags = tesk_oid_get_flags (oid);
  const gchar *label =
      (flags & TESK_OID_PRINTABLE) ? tesk_oid_get_name (oid) : g_quark_to_string (oid);

  GNode *value = tesk_asn1x_node (ava, "value", NULL);
  TESK_RETURN_VAL_IF_FAIL (value, false);

  if (!label)
    return false;

  g_autofree gchar *display = dn_print_oid_value (oid, flags, value);
  if (!display)
    return false;
  out += label;
  out += '=';
  out += display;
  return true;
}

/* The first element of `list` (an RDN sequence or an RDN), or NULL. The
 * elements are walked in order rather than looked up by index, which would
 * make a name of many parts cost the square of their number. A node of any
 * other type is looked up by index as for any caller, with its warning. */
GNode *
first_element (GNode *list)
{
  const int type = tesk_asn1x_type (list);
  if (type != TESK_ASN1X_SEQUENCE_OF && type != TESK_ASN1X_SET_OF)
    return tesk_asn1x_node (list, 1, NULL);
  return anode_next_present (list->children);
}

bool
is_printable_string_char (unsigned char ch)
{
  return g_ascii_isalnum (ch) ||
         std::string_view (" '()+,-./:=?").find (static_cast<char> (ch)) != std::string_view::npos;
}

/* The CHOICE alternative that suits the text. */
const gchar *
dn_choose_string_type (std::string_view text)
{
  bool printable = true;
  bool needs_utf8 = false;
  for (unsigned char ch : text) {
    if (!is_printable_string_char (ch))
      printable = false;
    if (ch >= 0x80 || (g_ascii_iscntrl (ch) && !g_ascii_isspace (ch)))
      needs_utf8 = true;
  }
  if (printable)
    return "printableString";
  return needs_utf8 ? "utf8String" : "ia5String";
}

}  // namespace

extern "C" gchar *
tesk_dn_read (GNode *asn)
{
  TESK_RETURN_VAL_IF_FAIL (asn, NULL);

  std::string result;
  // The check below names `rdn` in its message, which callers see.
  const char *rdn_separator = "";
  for (GNode *set = first_element (asn); set; set = anode_next_present (set->next)) {
    GNode *ava = first_element (set);
    if (!ava)
      break;
    result += rdn_separator;
    rdn_separator = ", ";
    const char *ava_separator = "";
    for (; ava; ava = anode_next_present (ava->next)) {
      result += ava_separator;
      ava_separator = "+";
      const bool rdn = dn_parse_rdn (ava, result);
      TESK_RETURN_VAL_IF_FAIL (rdn, NULL);
    }
  }

  return result.empty () ? NULL : g_strndup (result.data (), result.size ());
}

extern "C" gchar *
tesk_dn_read_part (GNode *asn, const gchar *match)
{
  TESK_RETURN_VAL_IF_FAIL (asn, NULL);
  TESK_RETURN_VAL_IF_FAIL (match, NULL);

  for (GNode *rdn = first_element (asn); rdn; rdn = anode_next_present (rdn->next)) {
    GNode *ava = first_element (rdn);
    if (!ava)
      return NULL;
    for (; ava; ava = anode_next_present (ava->next)) {
      GQuark oid = tesk_asn1x_get_oid_as_quark (tesk_asn1x_node (ava, "type", NULL));
      TESK_RETURN_VAL_IF_FAIL (oid, NULL);

      const gchar *name = tesk_oid_get_name (oid);
      if (g_ascii_strcasecmp (g_quark_to_string (oid), match) != 0 &&
          (!name || g_ascii_strcasecmp (name, match) != 0))
        continue;

      GNode *node = tesk_asn1x_node (ava, "value", NULL);
      TESK_RETURN_VAL_IF_FAIL (node, NULL);
      return dn_print_oid_value (oid, tesk_oid_get_flags (oid), node);
    }
  }
  return NULL;
}

extern "C" gboolean
tesk_dn_parse (GNode *asn, TeskDnCallback callback, gpointer user_data)
{
  TESK_RETURN_VAL_IF_FAIL (asn, FALSE);

  guint i = 1;
  for (GNode *rdn = first_element (asn); rdn; rdn = anode_next_present (rdn->next), ++i) {
    GNode *first = first_element (rdn);
    if (!first)
      break;

    for (GNode *ava = first; ava; ava = anode_next_present (ava->next)) {
      GQuark oid = tesk_asn1x_get_oid_as_quark (tesk_asn1x_node (ava, "type", NULL));
      TESK_RETURN_VAL_IF_FAIL (oid, FALSE);

      GNode *value = tesk_asn1x_node (ava, "value", NULL);
      if (!value)
        break;

      if (callback)
        callback (i, oid, value, user_data);
    }
  }

  return TRUE;
}

extern "C" gchar *
tesk_dn_print_value (GQuark oid, GNode *value)
{
  TESK_RETURN_VAL_IF_FAIL (oid != 0, NULL);
  TESK_RETURN_VAL_IF_FAIL (value != NULL, NULL);

  return dn_print_oid_value (oid, tesk_oid_get_flags (oid), value);
}

extern "C" void
tesk_dn_add_string_part (GNode *asn, GQuark oid, const gchar *string)
{
  TESK_RETURN_IF_FAIL (asn != NULL);
  TESK_RETURN_IF_FAIL (oid != 0);
  TESK_RETURN_IF_FAIL (string != NULL);

  guint flags = tesk_oid_get_flags (oid);
  TESK_RETURN_IF_FAIL (flags & TESK_OID_PRINTABLE);

  /* The value is built completely before the name is touched, so that a
   * value that cannot be made leaves the name as it was. */
  g_autoptr (TeskAsn1xTree) value = tesk_asn1x_create_quark (pkix_asn1_tab, oid);
  TESK_RETURN_IF_FAIL (value);

  GNode *val = value;
  if (tesk_asn1x_type (val) == TESK_ASN1X_CHOICE) {
    val = tesk_asn1x_node (value, dn_choose_string_type (string), NULL);
    /* Not every choice has all three alternatives; UTF-8 holds any text. */
    if (!val)
      val = tesk_asn1x_node (value, "utf8String", NULL);
    TESK_RETURN_IF_FAIL (val);
    tesk_asn1x_set_choice (value, val);
  }

  g_autofree gchar *copy = g_strdup (string);
  if (!tesk_asn1x_set_string_as_utf8 (val, copy, g_free)) {
    TESK_RETURN_IF_FAIL (g_utf8_validate (string, -1, NULL));
    return;
  }
  /* The node releases the copy from now on. */
  g_steal_pointer (&copy);

  /* A new RelativeDistinguishedName with one AttributeTypeAndValue. */
  GNode *ava = tesk_asn1x_append (tesk_asn1x_append (asn));
  TESK_RETURN_IF_FAIL (ava);
  tesk_asn1x_set_oid_as_quark (tesk_asn1x_node (ava, "type", NULL), oid);
  tesk_asn1x_set_any_from (tesk_asn1x_node (ava, "value", NULL), value);
}
