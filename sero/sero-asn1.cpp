/*
 * Reads DER element headers and turns certificate strings and names into UTF-8 text. element reads
 * one header through the toolkit's length and content functions. is_der uses it to walk every
 * nested header, and decode and decode_key return NULL without calling the toolkit's parser for
 * data that fails it. string_text converts the universal string types by tag. common_name and
 * name_text walk a decoded RDNSequence with tesk_dn_parse, passing a local struct as the callback
 * data to keep what the walk has found between calls.
 */
#include "sero-private.h"

#include "sero-asn1.h"

#include <vector>

#include "tesk-asn1x-modules.h"
#include "tesk-dn.h"
#include "tesk-oid.h"

namespace sero::asn1 {

namespace {

namespace tag {
inline constexpr gulong utf8_string = 12, numeric_string = 18, printable_string = 19,
                        teletex_string = 20, ia5_string = 22, visible_string = 26,
                        universal_string = 28, bmp_string = 30;
}

constexpr guint8 constructed_bit = 0x20;

void
append_utf8 (std::string &out, gunichar c)
{
  // Six bytes is the most g_unichar_to_utf8 writes for one character, and its return value is the
  // count that gets appended.
  char buffer[6];
  out.append (buffer, g_unichar_to_utf8 (c, buffer));
}

// Big-endian code units of 2 (BMP) or 4 (universal) octets.
std::optional<std::string>
wide_text (Bytes c, size_t unit)
{
  // A size that is not a multiple of the unit would leave a partial code unit at the end, so the
  // whole text is refused.
  if (c.size () % unit)
    return std::nullopt;
  std::string out;
  for (size_t i = 0; i < c.size (); i += unit) {
    gunichar ch = 0;
    for (size_t j = 0; j < unit; j++)
      ch = (ch << 8) | c[i + j];
    if (unit == 2 && ch >= 0xd800 && ch <= 0xdfff) {
      // A surrogate pair in a BMPString: tolerate it, as writers emit them.
      if (ch > 0xdbff || i + 4 > c.size ())
        return std::nullopt;
      const gunichar low = (gunichar (c[i + 2]) << 8) | c[i + 3];
      if (low < 0xdc00 || low > 0xdfff)
        return std::nullopt;
      // For the pair 0xD83D, 0xDE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      ch = 0x10000 + ((ch - 0xd800) << 10) + (low - 0xdc00);
      // Skips the low unit's two bytes; the loop's own step skips the high unit.
      i += 2;
    }
    // An invalid code point or a NUL fails the whole string rather than being replaced.
    if (!g_unichar_validate (ch) || ch == 0)
      return std::nullopt;
    append_utf8 (out, ch);
  }
  return out;
}

bool
is_hex_form (std::string_view text)
{
  // Accepts '#' followed by an even number of uppercase hex digits, such as "#0A1B" (five
  // characters, an odd total). Lowercase digits or an even total length are refused.
  if (text.size () < 3 || text[0] != '#' || text.size () % 2 == 0)
    return false;
  for (char ch : text.substr (1))
    if (!g_ascii_isxdigit (ch) || g_ascii_islower (ch))
      return false;
  return true;
}

void
append_escaped (std::string &out, std::string_view value)
{
  // A value the toolkit could only print as the hex of its encoding is
  // written as such, unescaped.
  if (is_hex_form (value)) {
    out += value;
    return;
  }
  for (size_t i = 0; i < value.size (); i++) {
    const char ch = value[i];
    const bool edge = (i == 0 && (ch == ' ' || ch == '#')) || (i + 1 == value.size () && ch == ' ');
    if (edge || std::string_view (",+\"\\<>;=").find (ch) != std::string_view::npos)
      out += '\\';
    out += ch;
  }
}

}  // namespace

std::optional<Element>
element (Bytes data)
{
  const glong length = tesk_asn1x_element_length (data.data (), data.size ());
  // A negative length, or one beyond the data, leaves no complete element to read.
  if (length < 0 || static_cast<gsize> (length) > data.size ())
    return std::nullopt;
  gsize n_contents = 0;
  const auto *contents = static_cast<const guint8 *> (
      tesk_asn1x_element_content (data.data (), data.size (), &n_contents));
  if (!contents)
    return std::nullopt;

  Element element;
  element.cls = data[0] & 0xc0;
  element.constructed = (data[0] & constructed_bit) != 0;
  // Five set bits mean a long-form tag number, which is not decoded. G_MAXULONG equals none of the
  // tag constants, so such an element never passes as a string.
  element.tag = (data[0] & 0x1f) == 0x1f ? G_MAXULONG : data[0] & 0x1f;
  element.contents = { contents, n_contents };
  element.whole = data.first (static_cast<gsize> (length));
  return element;
}

bool
is_der (Bytes data)
{
  auto top = element (data);
  // The top element must span all of data, so any trailing byte fails.
  if (!top || top->whole.size () != data.size ())
    return false;

  // Walks every header without recursion, keeping the ends of the
  // constructed elements that are open.
  std::vector<const guint8 *> ends = { data.data () + data.size () };
  const guint8 *at = data.data ();
  while (!ends.empty ()) {
    // Reaching the end of the innermost open element closes it. Closing the outermost end empties
    // the stack and ends the walk.
    if (at == ends.back ()) {
      ends.pop_back ();
      continue;
    }
    // Each element is read only within the bytes left in its parent, so a child that runs past its
    // parent fails.
    auto next = element ({ at, static_cast<gsize> (ends.back () - at) });
    if (!next)
      return false;
    if (next->constructed) {
      // A constructed element is entered and its end remembered; a primitive one is skipped whole.
      ends.push_back (at + next->whole.size ());
      at = next->contents.data ();
    } else {
      at += next->whole.size ();
    }
  }
  return true;
}

TeskAsn1xTree *
decode (GBytes *data, const gchar *type)
{
  if (!is_der (view (data)))
    return NULL;
  return tesk_asn1x_create_and_decode (pkix_asn1_tab, type, data);
}

TeskAsn1xTree *
decode_key (GBytes *data, const gchar *type)
{
  if (!is_der (view (data)))
    return NULL;
  return tesk_asn1x_create_and_decode (pk_asn1_tab, type, data);
}

std::optional<std::string>
string_text (const Element &element)
{
  // Only universal, primitive elements are read as strings.
  if (element.cls != 0x00 || element.constructed)
    return std::nullopt;
  const Bytes c = element.contents;
  const std::string raw (reinterpret_cast<const char *> (c.data ()), c.size ());
  const bool has_nul = raw.find ('\0') != std::string::npos;

  switch (element.tag) {
    case tag::utf8_string:
      if (has_nul || !g_utf8_validate (raw.data (), raw.size (), nullptr))
        return std::nullopt;
      return raw;
    case tag::printable_string:
    case tag::numeric_string:
    case tag::ia5_string:
    case tag::visible_string:
      // All four types only need to be 7-bit and free of NUL here; characters outside a type's own
      // narrower set still pass.
      for (char ch : raw)
        if (ch == '\0' || static_cast<guint8> (ch) > 0x7f)
          return std::nullopt;
      return raw;
    case tag::teletex_string: {
      // Read as Latin-1, which is what writers of this type put into it.
      if (has_nul)
        return std::nullopt;
      std::string out;
      // Each octet becomes the code point of the same value, so 0xE9 turns into the two bytes C3
      // A9.
      for (guint8 ch : c)
        append_utf8 (out, ch);
      return out;
    }
    case tag::bmp_string: return wide_text (c, 2);
    case tag::universal_string: return wide_text (c, 4);
    default: return std::nullopt;
  }
}

std::optional<std::string>
string_text (GNode *node)
{
  g_autoptr (GBytes) raw = node ? tesk_asn1x_get_element_raw (node) : NULL;
  if (!raw)
    return std::nullopt;
  auto value = element (view (raw));
  return value ? string_text (*value) : std::nullopt;
}

std::optional<std::string>
common_name (GNode *name)
{
  struct Search {
    GQuark cn = g_quark_from_static_string ("2.5.4.3");
    bool found = false;
    std::optional<std::string> text;
  } search;
  if (!name)
    return std::nullopt;
  tesk_dn_parse (
      name,
      [] (guint, GQuark oid, GNode *value, gpointer data) {
        auto *search = static_cast<Search *> (data);
        // Only the first common name counts. If it is not text, the result stays none even when a
        // later common name is text.
        if (search->found || oid != search->cn)
          return;
        search->found = true;
        search->text = string_text (value);
      },
      &search);
  return search.text;
}

std::optional<std::string>
name_text (GNode *name)
{
  struct Line {
    std::string text;
    guint rdn = 0;
    bool ok = true;
  } line;
  if (!name)
    return std::nullopt;
  const gboolean walked = tesk_dn_parse (
      name,
      [] (guint index, GQuark oid, GNode *value, gpointer data) {
        auto *line = static_cast<Line *> (data);
        g_autofree gchar *printed = tesk_dn_print_value (oid, value);
        if (!printed) {
          line->ok = false;
          return;
        }
        // The separator depends on whether the index changed. Indices 1, 1, 2 give "A=x+B=y, C=z".
        if (line->rdn != 0)
          line->text += index != line->rdn ? ", " : "+";
        line->rdn = index;
        // The short name where the toolkit prints the value as text, else
        // the dotted identifier.
        const gchar *label =
            (tesk_oid_get_flags (oid) & TESK_OID_PRINTABLE) ? tesk_oid_get_name (oid) : NULL;
        line->text += label ? label : g_quark_to_string (oid);
        line->text += '=';
        append_escaped (line->text, printed);
      },
      &line);
  // One value that fails to print makes the whole name none, not a partial line.
  if (!walked || !line.ok)
    return std::nullopt;
  return line.text;
}

}  // namespace sero::asn1
