/*
 * Decodes single DER elements over borrowed spans. read() splits one element into class, tag,
 * length and contents, and read_only() and Reader build on it for a whole buffer or a run of
 * siblings. The remaining functions turn an element's contents into an OID's dotted text, an
 * integer, a bit count or UTF-8 text. Returned elements and spans point into the caller's data and
 * stay valid only as long as it does.
 */
#include "sero-private.h"

#include "sero-der.h"

namespace sero::der {

std::optional<Element>
read (Bytes data, Bytes *rest)
{
  size_t pos = 0;
  // Two octets is the smallest element possible: one identifier and one length octet with empty
  // contents.
  if (data.size () < 2)
    return std::nullopt;

  Element element;
  const guint8 first = data[pos++];
  // The identifier octet holds the class in its top two bits, the constructed flag in 0x20 and the
  // tag in the low five bits; all five set (0x1f) means the tag number follows in further octets.
  element.cls = static_cast<Class> (first >> 6);
  element.constructed = (first & 0x20) != 0;
  element.tag = first & 0x1f;
  if (element.tag == 0x1f) {
    // High tag number: base-128 digits, the last without its top bit.
    gulong value = 0;
    for (;;) {
      // Checking before the shift keeps the next seven bits from falling off a gulong, so a tag
      // with too many digits fails instead of wrapping.
      if (pos >= data.size () || value > (G_MAXULONG >> 7))
        return std::nullopt;
      const guint8 byte = data[pos++];
      value = (value << 7) | (byte & 0x7f);
      if (!(byte & 0x80))
        break;
    }
    element.tag = value;
  }

  if (pos >= data.size ())
    return std::nullopt;
  // A length octet below 0x80 is the length itself; otherwise its low seven bits count the
  // big-endian length octets that follow, e.g. 82 01 00 gives 256.
  size_t length = data[pos++];
  if (length & 0x80) {
    const size_t n_octets = length & 0x7f;
    // 0x80 is the indefinite form, which DER does not allow.
    if (n_octets == 0 || n_octets > sizeof (guint32))
      return std::nullopt;
    // At most four length octets are accepted, so the length fits in 32 bits and the shifts cannot
    // overflow.
    length = 0;
    for (size_t i = 0; i < n_octets; i++) {
      if (pos >= data.size ())
        return std::nullopt;
      length = (length << 8) | data[pos++];
    }
  }
  // Written as a subtraction, with pos at most data.size() here, so a huge length cannot overflow
  // a sum.
  if (length > data.size () - pos)
    return std::nullopt;

  element.contents = data.subspan (pos, length);
  // whole starts at the identifier octet, so it is the element's exact encoding and can be handed
  // to read_only() or hashed.
  element.whole = data.first (pos + length);
  if (rest)
    *rest = data.subspan (pos + length);
  return element;
}

std::optional<Element>
read_only (Bytes data)
{
  Bytes rest;
  auto element = read (data, &rest);
  // Trailing bytes after the element make the data invalid, as does any failure of read().
  if (!element || !rest.empty ())
    return std::nullopt;
  return element;
}

std::optional<Element>
Reader::next ()
{
  // Once a read fails, failed_ stays set and nothing more is returned, so callers tell a damaged
  // end from a clean one with failed() after next() yields none.
  if (failed_ || rest_.empty ())
    return std::nullopt;
  auto element = read (rest_, &rest_);
  if (!element)
    failed_ = true;
  return element;
}

std::optional<Element>
Reader::next_if (Class cls, gulong tag)
{
  if (failed_ || rest_.empty ())
    return std::nullopt;
  Bytes after;
  // Reads into a separate span so that an element of the wrong class or tag stays in place for the
  // next call; only a failed read sets failed_.
  auto element = read (rest_, &after);
  if (!element) {
    failed_ = true;
    return std::nullopt;
  }
  if (!element->is (cls, tag))
    return std::nullopt;
  rest_ = after;
  return element;
}

std::optional<std::string>
oid_text (Bytes contents)
{
  // The last octet must end an arc with its top bit clear; otherwise the encoding is cut short.
  if (contents.empty () || (contents.back () & 0x80))
    return std::nullopt;

  std::string text;
  guint64 arc = 0;
  bool first = true;
  for (size_t i = 0; i < contents.size (); i++) {
    const guint8 byte = contents[i];
    // A leading 0x80 would pad an arc, which DER forbids.
    if (arc == 0 && byte == 0x80)
      return std::nullopt;
    // Refuses an arc that would not fit 64 bits after the next seven bits are shifted in.
    if (arc > (G_MAXUINT64 >> 7))
      return std::nullopt;
    arc = (arc << 7) | (byte & 0x7f);
    if (byte & 0x80)
      continue;
    if (first) {
      // The first encoded arc packs two: below 40 gives 0.x, below 80 gives 1.x, anything higher
      // 2.(value-80); e.g. contents 2a 86 48 read 42 then 840, giving "1.2.840".
      const guint64 top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      text = std::to_string (top) + "." + std::to_string (arc - top * 40);
      first = false;
    } else {
      text += "." + std::to_string (arc);
    }
    arc = 0;
  }
  return text;
}

bool
oid_equals (const Element &element, std::string_view dotted)
{
  if (!element.is_universal (tag::oid) || element.constructed)
    return false;
  auto text = oid_text (element.contents);
  return text && *text == dotted;
}

std::optional<gint64>
integer_value (const Element &element)
{
  if (!element.is_universal (tag::integer) || element.constructed)
    return std::nullopt;
  const Bytes c = element.contents;
  // At most eight contents octets fit; a wider INTEGER gives none rather than a truncated value.
  if (c.empty () || c.size () > sizeof (gint64))
    return std::nullopt;
  // Two's complement, sign taken from the first octet.
  guint64 value = (c[0] & 0x80) ? G_MAXUINT64 : 0;
  // Starting from all ones for a negative first octet lets the shifts fill the high bytes with the
  // sign; e.g. contents ff 7f give -129.
  for (guint8 byte : c)
    value = (value << 8) | byte;
  return static_cast<gint64> (value);
}

guint
integer_bits (Bytes contents)
{
  size_t i = 0;
  while (i < contents.size () && contents[i] == 0)
    i++;
  if (i == contents.size ())
    return 0;
  // Eight bits per octet after the first nonzero one, plus the position of that octet's top set
  // bit; e.g. 00 80 01 gives 8 + 8 = 16.
  guint bits = static_cast<guint> ((contents.size () - i - 1) * 8);
  for (guint8 top = contents[i]; top; top >>= 1)
    bits++;
  return bits;
}

namespace {

void
append_utf8 (std::string &out, gunichar c)
{
  // g_unichar_to_utf8 writes at most six bytes and returns how many, which append then takes.
  char buffer[6];
  out.append (buffer, g_unichar_to_utf8 (c, buffer));
}

// Big-endian code units of 2 (BMP) or 4 (universal) octets.
std::optional<std::string>
wide_text (Bytes c, size_t unit)
{
  // Contents that are not a whole number of code units are refused.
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
      // E.g. d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600; i += 2 then skips the low
      // unit.
      ch = 0x10000 + ((ch - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    }
    // Invalid code points and NUL are refused, so the result never holds an embedded NUL.
    if (!g_unichar_validate (ch) || ch == 0)
      return std::nullopt;
    append_utf8 (out, ch);
  }
  return out;
}

}  // namespace

std::optional<std::string>
string_text (const Element &element)
{
  if (element.cls != Class::universal || element.constructed)
    return std::nullopt;
  const Bytes c = element.contents;
  const std::string raw (reinterpret_cast<const char *> (c.data ()), c.size ());
  // A NUL anywhere in the contents makes the UTF-8 and Latin-1 cases fail.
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
      // These types are only checked to be 7-bit ASCII without NUL; the narrower alphabets of
      // PrintableString and NumericString are not enforced.
      for (char ch : raw)
        if (ch == '\0' || static_cast<guint8> (ch) > 0x7f)
          return std::nullopt;
      return raw;
    case tag::teletex_string: {
      // Read as Latin-1, which is what writers of this type put into it.
      if (has_nul)
        return std::nullopt;
      std::string out;
      // Each octet is its own code point in Latin-1, so octets above 0x7f become two-byte UTF-8.
      for (guint8 ch : c)
        append_utf8 (out, ch);
      return out;
    }
    case tag::bmp_string: return wide_text (c, 2);
    case tag::universal_string: return wide_text (c, 4);
    // Any other tag yields none, as do constructed strings, refused above.
    default: return std::nullopt;
  }
}

}  // namespace sero::der
