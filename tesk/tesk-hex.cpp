/* Hexadecimal text for byte strings. */
#include "tesk-hex.h"

#include "tesk-asn1x-private.h"

#include <algorithm>
#include <string_view>

namespace {

// Decoding also uses this table: hex_digit looks up the upper-cased character here, so 'b' and 'B'
// both give index 11.
constexpr std::string_view HEXC_UPPER = "0123456789ABCDEF";
constexpr std::string_view HEXC_LOWER = "0123456789abcdef";

/* The value of one hex digit, either case, or -1. */
int
hex_digit (gchar ch)
{
  // g_ascii_toupper leaves non-letters as they are. Any character not in the table, such as 'g' or
  // ':', is not found and gives -1.
  auto pos = HEXC_UPPER.find (g_ascii_toupper (ch));
  return pos == std::string_view::npos ? -1 : static_cast<int> (pos);
}

}  // namespace

extern "C" guchar *
tesk_hex_decode_full (const gchar *data, gssize n_data, const gchar *delim, guint group,
                      gsize *n_decoded)
{
  TESK_RETURN_VAL_IF_FAIL (data || !n_data, NULL);
  TESK_RETURN_VAL_IF_FAIL (n_decoded, NULL);
  TESK_RETURN_VAL_IF_FAIL (group >= 1, NULL);

  // A negative n_data means data ends at its NUL terminator.
  std::string_view text =
      n_data < 0 ? std::string_view (data) : std::string_view (data, static_cast<gsize> (n_data));
  std::string_view separator = delim ? std::string_view (delim) : std::string_view ();

  // Each byte needs two digits, so text.size () / 2 bytes always suffice. The +1 keeps the
  // allocation non-empty, so empty input still returns a buffer with n_decoded 0.
  g_autofree guchar *result = static_cast<guchar *> (g_malloc0 (text.size () / 2 + 1));
  gsize decoded = 0;
  gsize pos = 0;
  *n_decoded = 0;

  // When delim is given, it must come before every group except the first. For "AB:CD" with ":"
  // and group 1, the loop reads 0xAB, matches ':', then reads 0xCD.
  for (bool first = true; pos < text.size (); first = false) {
    if (!first && delim) {
      if (text.substr (pos, separator.size ()) != separator)
        return NULL;
      pos += separator.size ();
    }
    // The last group may hold fewer than group bytes, because the loop also stops at the end of
    // the text.
    for (guint part = 0; part < group && pos < text.size (); ++part) {
      int high = hex_digit (text[pos++]);
      // An odd count of digits fails here. g_autofree frees result on every early return.
      if (high < 0 || pos >= text.size ())
        return NULL;
      int low = hex_digit (text[pos++]);
      if (low < 0)
        return NULL;
      result[decoded++] = static_cast<guchar> (high << 4 | low);
    }
  }

  *n_decoded = decoded;
  // g_steal_pointer gives the buffer to the caller instead of letting g_autofree free it.
  return g_steal_pointer (&result);
}

extern "C" guchar *
tesk_hex_decode (const gchar *data, gssize n_data, gsize *n_decoded)
{
  return tesk_hex_decode_full (data, n_data, NULL, 1, n_decoded);
}

extern "C" gchar *
tesk_hex_encode_full (gconstpointer data, gsize n_data, gboolean upper_case, const gchar *delim,
                      guint group)
{
  TESK_RETURN_VAL_IF_FAIL (data || !n_data, NULL);

  std::string_view digits = upper_case ? HEXC_UPPER : HEXC_LOWER;
  const auto *bytes = static_cast<const guchar *> (data);
  // A delimiter goes between groups only: none before the first byte, none
  // after the last, none without grouping.
  std::string_view separator = delim && group ? std::string_view (delim) : std::string_view ();
  // With 5 bytes and group 2, (5 - 1) / 2 gives 2 separators, as in "AABB:CCDD:EE". A zero group
  // makes separator empty, so this division is skipped.
  const gsize n_separators = n_data && !separator.empty () ? (n_data - 1) / group : 0;
  auto *result =
      static_cast<gchar *> (g_malloc (n_data * 2 + n_separators * separator.size () + 1));

  gchar *out = result;
  // Without a separator, the count starts at n_data, so it never reaches zero inside the loop.
  gsize left_in_group = separator.empty () ? n_data : group;
  for (gsize i = 0; i < n_data; ++i) {
    if (left_in_group == 0) {
      out = std::copy (separator.begin (), separator.end (), out);
      left_in_group = group;
    }
    --left_in_group;
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 0x0F];
  }
  *out = '\0';
  return result;
}

extern "C" gchar *
tesk_hex_encode (gconstpointer data, gsize n_data)
{
  // Upper-case digits with no delimiter. Group 0 is accepted because grouping only matters when a
  // delimiter is given.
  return tesk_hex_encode_full (data, n_data, TRUE, NULL, 0);
}
