// Typed access to the values of node trees: booleans, integers, strings,
// bit strings, object identifiers, choices and raw elements.

#include "tesk-asn1x-private.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Reads content as a big-endian unsigned number, for example {0x01, 0x00} gives 256. Empty
// content, or content longer than a gulong, fails and leaves *value untouched. No sign is applied,
// so a leading 0xFF byte reads as a large number rather than a negative one.
gboolean
read_ulong (std::span<const guchar> content, gulong *value)
{
  if (content.empty () || content.size () > sizeof (gulong))
    return FALSE;
  gulong number = 0;
  for (guchar b : content)
    number = (number << 8) | b;
  *value = number;
  return TRUE;
}

// A missing buffer on either side counts as unequal. Because of this, an integer setter on a node
// with no default never clears the value.
gboolean
bytes_equal (GBytes *a, GBytes *b)
{
  return a && b && g_bytes_equal (a, b);
}

// Uses the allocator in realloc style, with a null old pointer and the new size. Without an
// allocator, g_realloc is used, which g_free can release.
guchar *
heap_or_allocator (TeskAllocator allocator, gsize size)
{
  if (allocator)
    return static_cast<guchar *> (allocator (nullptr, size));
  return static_cast<guchar *> (g_realloc (nullptr, size));
}

// Mirrors heap_or_allocator: a size of 0 asks the allocator to free. Each buffer must go back to
// the same allocator that made it.
void
release_to_allocator (TeskAllocator allocator, gpointer data)
{
  if (allocator)
    allocator (data, 0);
  else
    g_free (data);
}

// Carries what allocator_free needs to release a buffer that a GBytes points into but does not
// start.
struct AllocatorFree {
  TeskAllocator allocator;
  gpointer data;
};

// The unique_ptr deletes the closure after the buffer is released, so each call frees both.
void
allocator_free (gpointer data)
{
  std::unique_ptr<AllocatorFree> closure (static_cast<AllocatorFree *> (data));
  release_to_allocator (closure->allocator, closure->data);
}

// The check of the string setters: the node must be an OCTET STRING or of
// a character string type. A failure is logged as a failed precondition of
// func, with the accepted types written out as the string getter's check
// shows them.
bool
is_octet_or_character_string_or_warn (int type, const char *func)
{
  if (type == TESK_ASN1X_OCTET_STRING || anode_is_character_string_type (type))
    return true;
  tesk::note_warning ();
  g_return_if_fail_warning (
      nullptr, func,
      "type == TESK_ASN1X_OCTET_STRING || type == TESK_ASN1X_GENERAL_STRING || "
      "type == TESK_ASN1X_NUMERIC_STRING || type == TESK_ASN1X_IA5_STRING || "
      "type == TESK_ASN1X_TELETEX_STRING || type == TESK_ASN1X_PRINTABLE_STRING || "
      "type == TESK_ASN1X_UNIVERSAL_STRING || type == TESK_ASN1X_BMP_STRING || "
      "type == TESK_ASN1X_UTF8_STRING || type == TESK_ASN1X_VISIBLE_STRING");
  return false;
}

// Clearing guarantee_unsigned makes the raw getter accept the value again and the unsigned getter
// treat it as two's complement.
void
take_integer_as_raw (GNode *node, GBytes *value)
{
  Anode *an = anode_of (node);
  anode_take_value (node, value);
  an->guarantee_unsigned = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Defaults and integer encodings

gboolean
anode_default_boolean (GNode *node, gboolean *value)
{
  // Without a DEFAULT flag there is nothing to fall back on, and the caller sees FALSE.
  if (!(anode_def_flags (node) & FLAG_DEFAULT))
    return FALSE;
  const TeskAsn1xDef *opt = anode_opt_lookup (node, TESK_ASN1X_DEFAULT, nullptr);
  TESK_RETURN_VAL_IF_FAIL (opt != NULL, FALSE);
  if (opt->type & FLAG_TRUE) {
    *value = TRUE;
    return TRUE;
  }
  if (opt->type & FLAG_FALSE) {
    *value = FALSE;
    return TRUE;
  }
  TESK_NOT_REACHED ();
  return FALSE;
}

GBytes *
anode_default_integer (GNode *node)
{
  if (!(anode_def_flags (node) & FLAG_DEFAULT))
    return nullptr;
  const TeskAsn1xDef *opt = anode_opt_lookup (node, TESK_ASN1X_DEFAULT, nullptr);
  TESK_RETURN_VAL_IF_FAIL (opt != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (opt->value != NULL, nullptr);

  const gchar *text = opt->value;
  // A default that starts with a letter names a constant. Its numeric text is used when found;
  // otherwise the name itself goes to strtoul and fails the end check.
  if (g_ascii_isalpha (text[0])) {
    const TeskAsn1xDef *named = anode_opt_lookup (node, TESK_ASN1X_CONSTANT, text);
    if (named && named->value)
      text = named->value;
  }
  gchar *end = nullptr;
  const gulong number = std::strtoul (text, &end, 10);
  // The whole text must be decimal digits. For example, "12a" stops at 'a' and is refused.
  TESK_RETURN_VAL_IF_FAIL (end && !end[0], nullptr);
  return anode_write_integer_ulong (number);
}

// Writes the minimal two's complement form of a non-negative value. Leading zero bytes are
// skipped, but the last byte is always kept, so 0 gives {0x00}. A 0x00 is put in front when the
// top bit of the first kept byte is set: 128 gives {0x00, 0x80}, and 256 gives {0x01, 0x00}.
GBytes *
anode_write_integer_ulong (gulong value)
{
  guchar buf[sizeof (gulong) + 1];
  guint n = 0;
  for (gint i = sizeof (gulong) - 1; i >= 0; i--) {
    const guchar b = static_cast<guchar> ((value >> (8 * i)) & 0xFF);
    if (n == 0 && b == 0 && i > 0)
      continue;
    if (n == 0 && (b & 0x80))
      buf[n++] = 0x00;
    buf[n++] = b;
  }
  return g_bytes_new (buf, n);
}

gboolean
anode_read_integer_ulong (std::span<const guchar> data, gulong *value)
{
  return read_ulong (data, value);
}

// ---------------------------------------------------------------------------
// Object identifiers

gboolean
anode_read_object_id (GNode *node, std::span<const guchar> content, gchar **oid)
{
  if (content.empty ())
    return anode_failure (node, "object id encoding is invalid");

  // Each arc takes at most ten digits and a dot. Without oid, only the
  // encoding is checked.
  const bool want_text = oid != nullptr;
  std::string text;
  if (want_text)
    text.reserve (content.size () * 4 + 4);
  auto append = [&text, want_text] (guint32 number) {
    if (!want_text)
      return;
    char digits[16];
    auto end = std::to_chars (digits, digits + sizeof digits, number).ptr;
    text.append (digits, end);
  };

  // Base-128 groups are gathered into arc until a byte without the 0x80 bit ends the arc. For
  // example, {0x2A, 0x86, 0x48} gives 42, read as "1.2", and then (6 << 7) | 0x48 = 840, so the
  // text is "1.2.840".
  guint32 arc = 0;
  bool arc_started = false;
  bool first = true;
  for (guchar b : content) {
    // A leading 0x80 group is a non-minimal encoding; an arc must also
    // fit 32 bits.
    if ((!arc_started && b == 0x80) || arc > (G_MAXUINT32 >> 7))
      return anode_failure (node, "object id encoding is invalid");
    arc = (arc << 7) | (b & 0x7F);
    arc_started = true;
    if (b & 0x80)
      continue;
    if (first) {
      // The first number holds the first two arcs; only arc 2 has more
      // than 40 arcs below it.
      if (arc < 80) {
        append (arc / 40u);
        if (want_text)
          text += '.';
        append (arc % 40u);
      } else {
        if (want_text)
          text += "2.";
        append (arc - 80u);
      }
      first = false;
    } else {
      if (want_text)
        text += '.';
      append (arc);
    }
    arc = 0;
    arc_started = false;
  }

  // If no arc ever finished, there is no first number and the encoding is refused.
  if (first)
    return anode_failure (node, "object id encoding is invalid");
  if (want_text)
    *oid = g_strndup (text.data (), text.size ());
  return TRUE;
}

namespace {

// Splits value into 7-bit groups, least significant first, then emits them most significant first.
// Every group but the last gets the 0x80 bit. For example, 840 becomes groups {72, 6} and is
// written as {0x86, 0x48}. Ten groups cover all 64 bits.
void
write_base128 (guint64 value, std::vector<guchar> *out)
{
  guchar groups[10];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count > 0) {
    --count;
    out->push_back (count > 0 ? (groups[count] | 0x80) : groups[count]);
  }
}

}  // namespace

// Parses dotted decimal text, arc by arc, into base-128 content in out. out is cleared first, so
// on failure it may hold a partial encoding.
gboolean
anode_write_object_id (const gchar *oid, std::vector<guchar> *out)
{
  out->clear ();
  gint32 first = 0;
  int index = 0;
  const gchar *p = oid;

  for (;;) {
    const gchar *dot = std::strchr (p, '.');
    const gsize n = dot ? static_cast<gsize> (dot - p) : std::strlen (p);
    // An empty arc is refused. This covers an empty string, a leading or trailing dot, and "..".
    if (n == 0)
      return FALSE;
    guint64 number = 0;
    for (gsize i = 0; i < n; i++) {
      if (!g_ascii_isdigit (p[i]))
        return FALSE;
      number = number * 10 + static_cast<guint64> (p[i] - '0');
      // Each arc is capped at G_MAXINT32 as its digits accumulate, so number cannot overflow while
      // it is parsed.
      if (number > G_MAXINT32)
        return FALSE;
    }
    const gint32 arc = static_cast<gint32> (number);

    // The first arc is held back until the second arrives, because the two share one number: "1.2"
    // writes 1 * 40 + 2 = 42.
    if (index == 0) {
      first = arc;
    } else if (index == 1) {
      // Arcs 0 and 1 have 40 arcs below them; only arc 2 has more.
      if (first > 2 || (first < 2 && arc >= 40))
        return FALSE;
      write_base128 (static_cast<guint64> (first) * 40 + static_cast<guint64> (arc), out);
    } else {
      write_base128 (static_cast<guint64> (arc), out);
    }
    index++;

    if (!dot)
      break;
    p = dot + 1;
  }

  // The check counts bytes, not arcs. A lone arc such as "1" writes nothing and fails. "1.2"
  // writes the single byte 42 and fails too. "1.2.840" writes three bytes and passes.
  return out->size () >= 2;
}

// ---------------------------------------------------------------------------
// Booleans, null, enumerations

gboolean
tesk_asn1x_get_boolean (GNode *node, gboolean *value)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (value != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_BOOLEAN, FALSE);

  // An absent value means the element was omitted, so the declared default, if any, stands in for
  // it.
  const AnodeValue &data = anode_of (node)->value;
  if (!data.has ())
    return anode_default_boolean (node, value);

  auto content = data.span ();
  const gsize len = content.size ();
  // The DER boolean is one byte, 0x00 for false or 0xFF for true. Any other form trips a
  // precondition or the not-reached check.
  TESK_RETURN_VAL_IF_FAIL (len == 1, FALSE);
  if (content[0] == 0x00) {
    *value = FALSE;
    return TRUE;
  }
  if (content[0] == 0xFF) {
    *value = TRUE;
    return TRUE;
  }
  TESK_NOT_REACHED ();
  return FALSE;
}

void
tesk_asn1x_set_boolean (GNode *node, gboolean value)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_BOOLEAN);

  gboolean def;
  // Truth values are normalised before comparing, so any nonzero gboolean matches a TRUE default.
  // A value equal to the default is cleared instead of stored, so the element is left out.
  if (anode_default_boolean (node, &def) && (def ? TRUE : FALSE) == (value ? TRUE : FALSE)) {
    anode_clr_value (node);
    return;
  }
  const guchar byte = value ? 0xFF : 0x00;
  anode_take_value (node, g_bytes_new (&byte, 1));
}

void
tesk_asn1x_set_null (GNode *node)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_NULL);
  // An empty buffer still counts as a present value, which marks the NULL as set.
  anode_take_value (node, g_bytes_new (nullptr, 0));
}

GQuark
tesk_asn1x_get_enumerated (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, 0);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_ENUMERATED, 0);

  const AnodeValue &data = anode_of (node)->value;
  if (!data.has ())
    return 0;

  // The stored number is turned into decimal text and compared with each CONSTANT's value text.
  // For example, content {0x02} becomes "2" and matches the constant whose value is "2". An absent
  // value or no match gives 0.
  gulong number;
  if (!read_ulong (data.span (), &number)) {
    TESK_NOT_REACHED ();
    return 0;
  }
  gchar text[32];
  g_snprintf (text, sizeof (text), "%lu", number);
  for (const TeskAsn1xDef *opt : anode_of (node)->opts) {
    if (adef_type (opt) == TESK_ASN1X_CONSTANT && opt->value && std::strcmp (opt->value, text) == 0)
      return opt->name ? g_quark_from_static_string (opt->name) : 0;
  }
  return 0;
}

void
tesk_asn1x_set_enumerated (GNode *node, GQuark value)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_ENUMERATED);
  // Quark 0 names no constant, so it is refused before the lookup.
  TESK_RETURN_IF_FAIL (value != 0);

  const gchar *name = g_quark_to_string (value);
  TESK_RETURN_IF_FAIL (name != NULL);
  const TeskAsn1xDef *opt = anode_opt_lookup (node, TESK_ASN1X_CONSTANT, name);
  TESK_RETURN_IF_FAIL (opt && opt->value);
  const gulong val = anode_def_value_as_ulong (opt);
  // A G_MAXULONG result from anode_def_value_as_ulong is refused, and the node keeps its old
  // value.
  TESK_RETURN_IF_FAIL (val != G_MAXULONG);
  anode_take_value (node, anode_write_integer_ulong (val));
}

// ---------------------------------------------------------------------------
// Integers

gboolean
tesk_asn1x_get_integer_as_ulong (GNode *node, gulong *value)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (value != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_INTEGER, FALSE);

  const AnodeValue &data = anode_of (node)->value;
  // A stored value is read directly. Only an absent value falls back to the default, which is
  // first encoded and then read the same way.
  if (data.has ())
    return read_ulong (data.span (), value);
  g_autoptr (GBytes) def = anode_default_integer (node);
  if (def == nullptr)
    return FALSE;
  return read_ulong (bytes_span (def), value);
}

void
tesk_asn1x_set_integer_as_ulong (GNode *node, gulong value)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_INTEGER);

  g_autoptr (GBytes) bytes = anode_write_integer_ulong (value);
  g_autoptr (GBytes) def = anode_default_integer (node);
  // As with booleans, a value equal to the default clears the node instead of storing bytes.
  if (bytes_equal (bytes, def))
    anode_clr_value (node);
  else
    take_integer_as_raw (node, g_steal_pointer (&bytes));
}

GBytes *
tesk_asn1x_get_integer_as_raw (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_INTEGER, nullptr);

  Anode *an = anode_of (node);
  if (!an->value.has ())
    return nullptr;
  // Bytes stored through the unsigned setters are not two's complement, so they cannot be returned
  // as a raw integer.
  if (an->guarantee_unsigned) {
    g_warning ("cannot read integer set with tesk_asn1x_set_integer_as_usg as a raw integer");
    return nullptr;
  }
  return g_bytes_ref (an->value.bytes ());
}

GBytes *
tesk_asn1x_get_integer_as_usg (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_INTEGER, nullptr);

  Anode *an = anode_of (node);
  if (!an->value.has ())
    return nullptr;
  if (an->guarantee_unsigned)
    return g_bytes_ref (an->value.bytes ());

  // A two's complement value must be non-negative to be read as unsigned. Leading zero bytes are
  // dropped, but one byte is always kept: {0x00, 0x80} gives {0x80}, and {0x00} stays {0x00}. The
  // result shares the stored buffer.
  auto content = an->value.span ();
  if (content.empty ())
    return g_bytes_ref (an->value.bytes ());
  if (content[0] & 0x80) {
    g_warning ("invalid two's complement integer");
    return nullptr;
  }
  gsize skip = 0;
  while (skip + 1 < content.size () && content[skip] == 0)
    skip++;
  return g_bytes_new_from_bytes (an->value.bytes (), skip, content.size () - skip);
}

void
tesk_asn1x_take_integer_as_raw (GNode *node, GBytes *value)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (value != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_INTEGER);

  // The reference was handed over; a refused buffer is released too.
  g_autoptr (GBytes) owned = value;
  gsize len = 0;
  auto *p = static_cast<const guchar *> (g_bytes_get_data (owned, &len));
  if (p == nullptr) {
    g_return_if_fail_warning (nullptr, __func__, "p != NULL");
    return;
  }
  // A set top bit would make the two's complement value negative, so it is refused. The owned
  // reference is still dropped.
  if (p[0] & 0x80) {
    g_warning ("integer is not two's complement");
    return;
  }
  take_integer_as_raw (node, g_steal_pointer (&owned));
}

// Adds a reference before handing off, so the caller keeps its own reference whatever happens.
void
tesk_asn1x_set_integer_as_raw (GNode *node, GBytes *value)
{
  TESK_RETURN_IF_FAIL (value != NULL);
  tesk_asn1x_take_integer_as_raw (node, g_bytes_ref (value));
}

// No sign check is made. The flag marks the bytes as plain unsigned magnitude for the getters.
void
tesk_asn1x_take_integer_as_usg (GNode *node, GBytes *value)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (value != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_INTEGER);
  anode_take_value (node, value);
  anode_of (node)->guarantee_unsigned = 1;
}

// Adds a reference before handing off, so the caller's reference stays valid.
void
tesk_asn1x_set_integer_as_usg (GNode *node, GBytes *value)
{
  TESK_RETURN_IF_FAIL (value != NULL);
  tesk_asn1x_take_integer_as_usg (node, g_bytes_ref (value));
}

// ---------------------------------------------------------------------------
// Strings

guchar *
tesk_asn1x_get_string_as_raw (GNode *node, TeskAllocator allocator, gsize *n_string)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (n_string, nullptr);
  const int type = anode_def_type (node);
  TESK_RETURN_VAL_IF_FAIL (
      type == TESK_ASN1X_OCTET_STRING || type == TESK_ASN1X_GENERAL_STRING ||
          type == TESK_ASN1X_NUMERIC_STRING || type == TESK_ASN1X_IA5_STRING ||
          type == TESK_ASN1X_TELETEX_STRING || type == TESK_ASN1X_PRINTABLE_STRING ||
          type == TESK_ASN1X_UNIVERSAL_STRING || type == TESK_ASN1X_BMP_STRING ||
          type == TESK_ASN1X_UTF8_STRING || type == TESK_ASN1X_VISIBLE_STRING,
      nullptr);

  // The result is always a fresh buffer from the allocator, one byte longer than the content. The
  // extra byte is a NUL that *n_string does not count.
  Anode *an = anode_of (node);
  if (an->value.has ()) {
    auto content = an->value.span ();
    guchar *raw = heap_or_allocator (allocator, content.size () + 1);
    if (raw == nullptr)
      return nullptr;
    if (!content.empty ())
      std::memcpy (raw, content.data (), content.size ());
    raw[content.size ()] = 0;
    *n_string = content.size ();
    return raw;
  }

  // A string in constructed form: the primitive pieces joined in order.
  const Atlv *tlv = an->parsed.atlv ();
  // An explicit tag wraps the string in an outer element, so the pieces are found one level down.
  if (tlv && anode_calc_explicit (node, nullptr))
    tlv = tlv->child;
  if (tlv == nullptr)
    return nullptr;

  gsize total = 0;
  // The first pass sums the sizes and refuses any nested constructed piece or a piece without
  // bytes, before anything is allocated. With no pieces at all, the result is an empty string.
  for (const Atlv *piece = tlv->child; piece != nullptr; piece = piece->next) {
    if ((piece->cls & ASN1_CLASS_STRUCTURED) || piece->value == nullptr)
      return nullptr;
    total += g_bytes_get_size (piece->value);
  }
  guchar *raw = heap_or_allocator (allocator, total + 1);
  if (raw == nullptr)
    return nullptr;
  gsize at = 0;
  for (const Atlv *piece = tlv->child; piece != nullptr; piece = piece->next) {
    auto content = bytes_span (piece->value);
    if (!content.empty ())
      std::memcpy (raw + at, content.data (), content.size ());
    at += content.size ();
  }
  raw[total] = 0;
  *n_string = total;
  return raw;
}

GBytes *
tesk_asn1x_get_string_as_bytes (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  gsize n = 0;
  // The buffer is asked for without an allocator, so it comes from g_realloc and g_bytes_new_take
  // can free it with g_free. The trailing NUL stays in the buffer but outside the counted size.
  guchar *raw = tesk_asn1x_get_string_as_raw (node, nullptr, &n);
  if (raw == nullptr)
    return nullptr;
  return g_bytes_new_take (raw, n);
}

GBytes *
tesk_asn1x_get_string_as_usg (GNode *node, TeskAllocator allocator)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  gsize n = 0;
  guchar *raw = tesk_asn1x_get_string_as_raw (node, allocator, &n);
  if (raw == nullptr)
    return nullptr;
  // Leading zero bytes are dropped, but one is always kept: {0, 0, 5} gives {5}, and {0, 0} gives
  // {0}.
  gsize skip = 0;
  if (n > 0 && raw[0] == 0) {
    while (skip + 1 < n && raw[skip] == 0)
      skip++;
  }
  // The GBytes starts at raw + skip, which is not the start of the allocation. The closure
  // therefore records the original pointer and allocator so the whole buffer is freed.
  auto *closure = new AllocatorFree { allocator, raw };
  return g_bytes_new_with_free_func (raw + skip, n - skip, allocator_free, closure);
}

gchar *
tesk_asn1x_get_string_as_utf8 (GNode *node, TeskAllocator allocator)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  gsize n = 0;
  guchar *raw = tesk_asn1x_get_string_as_raw (node, allocator, &n);
  if (raw == nullptr)
    return nullptr;
  // GLib's validation with an explicit length also refuses embedded NUL bytes, so a returned
  // string reads correctly as a C string. On failure the buffer goes back to the allocator that
  // made it.
  if (!g_utf8_validate (reinterpret_cast<const gchar *> (raw), static_cast<gssize> (n), nullptr)) {
    release_to_allocator (allocator, raw);
    return nullptr;
  }
  return reinterpret_cast<gchar *> (raw);
}

gchar *
tesk_asn1x_get_bmpstring_as_utf8 (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  gsize n = 0;
  g_autofree guchar *raw = tesk_asn1x_get_string_as_raw (node, nullptr, &n);
  if (raw == nullptr)
    return nullptr;
  // The bytes are taken as big-endian UTF-16. The temporary copy is freed on return, and a failed
  // conversion gives NULL.
  return g_convert (reinterpret_cast<const gchar *> (raw), static_cast<gssize> (n), "UTF-8",
                    "UTF-16BE", nullptr, nullptr, nullptr);
}

void
tesk_asn1x_set_string_as_raw (GNode *node, guchar *data, gsize n_data, GDestroyNotify destroy)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (data != NULL);
  const int type = anode_def_type (node);
  if (!is_octet_or_character_string_or_warn (type, __func__))
    return;
  // data is both the buffer and the user data for destroy, so destroy receives data when the last
  // reference to the value goes.
  anode_take_value (node, g_bytes_new_with_free_func (data, n_data, destroy, data));
}

void
tesk_asn1x_set_string_as_bytes (GNode *node, GBytes *bytes)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (bytes != NULL);
  const int type = anode_def_type (node);
  if (!is_octet_or_character_string_or_warn (type, __func__))
    return;
  anode_take_value (node, g_bytes_ref (bytes));
}

gboolean
tesk_asn1x_set_string_as_utf8 (GNode *node, gchar *data, GDestroyNotify destroy)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (data != NULL, FALSE);
  const int type = anode_def_type (node);
  if (!is_octet_or_character_string_or_warn (type, __func__))
    return FALSE;

  // The length excludes the terminating NUL. When validation or the type check fails, nothing is
  // taken and destroy is not called, so the caller still owns data.
  const gsize n = std::strlen (data);
  if (!g_utf8_validate (data, static_cast<gssize> (n), nullptr))
    return FALSE;
  tesk_asn1x_set_string_as_raw (node, reinterpret_cast<guchar *> (data), n, destroy);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Bit strings

GBytes *
tesk_asn1x_get_bits_as_raw (GNode *node, guint *n_bits)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (n_bits != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_BIT_STRING, nullptr);

  // bits_empty counts the unused low bits of the last byte. For example, 2 bytes with bits_empty 3
  // give n_bits = 13.
  Anode *an = anode_of (node);
  if (!an->value.has ())
    return nullptr;
  const gsize len = an->value.span ().size ();
  *n_bits = len * 8 >= an->bits_empty ? static_cast<guint> (len * 8 - an->bits_empty) : 0;
  return g_bytes_ref (an->value.bytes ());
}

void
tesk_asn1x_take_bits_as_raw (GNode *node, GBytes *value, guint n_bits)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (value != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_BIT_STRING);
  anode_take_value (node, value);
  // Derives the unused bits from n_bits: 13 gives (8 - 5) % 8 = 3, and 16 gives 0.
  anode_of (node)->bits_empty = (8 - n_bits % 8) % 8;
}

void
tesk_asn1x_set_bits_as_raw (GNode *node, GBytes *value, guint n_bits)
{
  TESK_RETURN_IF_FAIL (value != NULL);
  tesk_asn1x_take_bits_as_raw (node, g_bytes_ref (value), n_bits);
}

gboolean
tesk_asn1x_get_bits_as_ulong (GNode *node, gulong *value, guint *n_bits)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (value != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (n_bits != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_BIT_STRING, FALSE);

  Anode *an = anode_of (node);
  if (!an->value.has ())
    return FALSE;
  auto content = an->value.span ();
  if (content.size () > sizeof (gulong) || content.size () * 8 < an->bits_empty)
    return FALSE;

  // The big-endian number is shifted right past the unused bits. For example, {0xA0} with
  // bits_empty 5 gives value 0xA0 >> 5 = 5 and n_bits 3. Empty content gives 0.
  gulong number = 0;
  if (!content.empty ())
    read_ulong (content, &number);
  *value = number >> an->bits_empty;
  *n_bits = static_cast<guint> (content.size () * 8 - an->bits_empty);
  return TRUE;
}

void
tesk_asn1x_set_bits_as_ulong (GNode *node, gulong value, guint n_bits)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_BIT_STRING);
  TESK_RETURN_IF_FAIL (n_bits <= sizeof (gulong) * 8);

  // The value is shifted left so its bits fill the top of the last byte. For example, value 5 with
  // n_bits 3 shifts by 5 to 0xA0 and is written as {0xA0}. An n_bits of 0 writes an empty buffer.
  guint empty = 0;
  if (n_bits % 8 != 0) {
    empty = 8 - n_bits % 8;
    value <<= empty;
  }
  // Rounds up to whole bytes, which are written most significant first.
  const guint len = (n_bits + 7) / 8;
  guchar buf[sizeof (gulong)];
  for (guint i = 0; i < len; i++)
    buf[len - 1 - i] = static_cast<guchar> ((value >> (8 * i)) & 0xFF);

  anode_take_value (node, g_bytes_new (buf, len));
  anode_of (node)->bits_empty = empty;
}

// ---------------------------------------------------------------------------
// Object identifiers

gchar *
tesk_asn1x_get_oid_as_string (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_OBJECT_ID, nullptr);

  const AnodeValue &value = anode_of (node)->value;
  if (!value.has ())
    return nullptr;
  // The read checks the encoding and builds the dotted text in one pass.
  gchar *oid = nullptr;
  if (!anode_read_object_id (node, value.span (), &oid)) {
    TESK_NOT_REACHED ();
    return nullptr;
  }
  return oid;
}

namespace {

// Per thread, the quarks of the OID encodings read last: names and
// extensions carry the same few OIDs over and over, and spelling each out
// as text to find its quark cost more than decoding it. The cache is
// bounded, since hostile input can hold any number of different OIDs.
class OidQuarks {
 public:
  GQuark lookup (std::span<const guchar> content) const
  {
    // The lookup uses a string_view over the bytes, through the transparent hash and equality, so
    // no std::string is built just to search.
    auto found = quarks_.find (key (content));
    return found == quarks_.end () ? 0 : found->second;
  }
  void insert (std::span<const guchar> content, GQuark quark)
  {
    // When full, the whole map is dropped rather than evicting single entries.
    if (quarks_.size () >= kMaxKept)
      quarks_.clear ();
    // emplace copies the bytes into an owned key. An existing key keeps its earlier quark.
    quarks_.emplace (key (content), quark);
  }

 private:
  static constexpr std::size_t kMaxKept = 512;
  static std::string_view key (std::span<const guchar> content)
  {
    return { reinterpret_cast<const char *> (content.data ()), content.size () };
  }

  struct Hash {
    using is_transparent = void;
    std::size_t operator() (std::string_view text) const
    {
      return std::hash<std::string_view> {}(text);
    }
  };

  std::unordered_map<std::string, GQuark, Hash, std::equal_to<>> quarks_;
};

thread_local OidQuarks oid_quarks;

}  // namespace

GQuark
tesk_asn1x_get_oid_as_quark (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, 0);
  // Only encodings that once read well are kept, and they read the same
  // again; anything else takes the full way with its checks.
  const AnodeValue &value = anode_of (node)->value;
  // Only an OBJECT_ID node with a value uses the cache. Other nodes go through the string getter
  // so its checks and warnings still apply.
  const bool plain = anode_def_type (node) == TESK_ASN1X_OBJECT_ID && value.has ();
  if (plain) {
    // A quark of 0 means not cached, so the full decode runs.
    if (GQuark quark = oid_quarks.lookup (value.span ()))
      return quark;
  }
  g_autofree gchar *oid = tesk_asn1x_get_oid_as_string (node);
  if (oid == nullptr)
    return 0;
  const GQuark quark = g_quark_from_string (oid);
  if (plain)
    oid_quarks.insert (value.span (), quark);
  return quark;
}

gboolean
tesk_asn1x_set_oid_as_string (GNode *node, const gchar *oid)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (oid != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_OBJECT_ID, FALSE);

  std::vector<guchar> content;
  // On a refused OID the node keeps its previous value.
  if (!anode_write_object_id (oid, &content))
    return FALSE;
  anode_take_value (node, g_bytes_new (content.data (), content.size ()));
  return TRUE;
}

gboolean
tesk_asn1x_set_oid_as_quark (GNode *node, GQuark oid)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (oid != 0, FALSE);
  // Delegates to the string setter, so the same parsing rules apply to the quark's text.
  const gchar *str = g_quark_to_string (oid);
  TESK_RETURN_VAL_IF_FAIL (str != NULL, FALSE);
  return tesk_asn1x_set_oid_as_string (node, str);
}

// ---------------------------------------------------------------------------
// Choices and raw elements

GNode *
tesk_asn1x_get_choice (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  // Returns the first child flagged as chosen, or NULL when none is. The node's type is not
  // checked.
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    if (anode_of (child)->chosen)
      return child;
  }
  return nullptr;
}

gboolean
tesk_asn1x_set_choice (GNode *node, GNode *choice)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_CHOICE, FALSE);

  // Every child is visited, and all but the match are unflagged. Passing NULL therefore clears
  // every choice and succeeds. A choice that is not a child also leaves all children unflagged,
  // and the call returns FALSE.
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    if (child == choice) {
      anode_of (child)->chosen = 1;
      choice = nullptr;
    } else {
      anode_of (child)->chosen = 0;
    }
  }
  TESK_RETURN_VAL_IF_FAIL (!choice, FALSE);
  return TRUE;
}

GBytes *
tesk_asn1x_get_element_raw (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  const AnodeElement &parsed = anode_of (node)->parsed;
  const bool explicit_tag = anode_calc_explicit (node, nullptr);
  // The element itself comes straight from the input it was read from.
  if (!explicit_tag && parsed.source ())
    return parsed.encoding ();
  // Otherwise the parsed element is used, stepping inside an explicit tag's wrapper. The bytes
  // that element keeps as decoded are returned, or NULL when there are none.
  const Atlv *tlv = parsed.atlv ();
  if (tlv && explicit_tag)
    tlv = tlv->child;
  if (tlv == nullptr || tlv->decoded == nullptr)
    return nullptr;
  return g_bytes_ref (tlv->decoded);
}

GBytes *
tesk_asn1x_get_value_raw (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  // The stored value is returned with a new reference, whatever the node's type. An absent value
  // gives NULL.
  GBytes *value = anode_of (node)->value.bytes ();
  return value ? g_bytes_ref (value) : nullptr;
}
