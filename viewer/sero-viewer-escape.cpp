#include "sero-viewer-escape.h"

#include <cstring>

namespace sero_viewer {

gchar *
escape_controls (const gchar *text)
{
  GString *out = g_string_sized_new (strlen (text));
  const gchar *end = text + strlen (text);
  for (const gchar *p = text; p < end;) {
    const gunichar c = g_utf8_get_char_validated (p, end - p);
    if (c == gunichar (-1) || c == gunichar (-2)) {
      g_string_append_printf (out, "\\x%02x", guchar (*p));
      p++;
      continue;
    }
    const gchar *next = g_utf8_next_char (p);
    if (g_unichar_iscntrl (c)) {
      // C0 controls and DEL fit a byte; C1 controls are written as their
      // two-byte encoding, as they arrived.
      for (const gchar *b = p; b < next; b++)
        g_string_append_printf (out, "\\x%02x", guchar (*b));
    } else {
      g_string_append_len (out, p, next - p);
    }
    p = next;
  }
  return g_string_free (out, FALSE);
}

}  // namespace sero_viewer
