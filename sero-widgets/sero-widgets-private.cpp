#include "sero-widgets-private.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

void
_sero_widgets_init_i18n ()
{
  static gsize bound = 0;
  if (g_once_init_enter (&bound)) {
    // SERO_4_LOCALEDIR points to other catalogues (the build tree's, for its
    // tests); privileged processes ignore it.
    const char *dir = secure_getenv ("SERO_4_LOCALEDIR");
    bindtextdomain (GETTEXT_PACKAGE, dir && *dir ? dir : SERO_LOCALEDIR);
    bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
    g_once_init_leave (&bound, 1);
  }
}

void
_sero_warn_invalid_property (GObject *object, guint property_id, GParamSpec *pspec,
                             const char *unit, std::source_location where)
{
  const std::string path = std::string (SERO_GTK_SOURCE_DIR) + "/" + unit + ".cpp";
  g_warning ("%s:%d: invalid %s id %u for \"%s\" of type '%s' in '%s'", path.c_str (),
             static_cast<int> (where.line ()), "property", property_id, pspec->name,
             g_type_name (G_PARAM_SPEC_TYPE (pspec)), G_OBJECT_TYPE_NAME (object));
}

void
_sero_set_tooltip_text (GtkWidget *widget, const char *text)
{
  const bool visible = gtk_widget_get_visible (widget);
  if (visible)
    gtk_widget_set_visible (widget, FALSE);
  gtk_widget_set_tooltip_text (widget, text);
  if (visible)
    gtk_widget_set_visible (widget, TRUE);
}

std::string
_sero_shorten_text (const char *text, glong max_chars)
{
  std::string_view rest = text ? text : "";
  // A line has no more characters than bytes.
  if (rest.size () <= static_cast<gsize> (max_chars) ||
      !g_utf8_validate (rest.data (), static_cast<gssize> (rest.size ()), nullptr))
    return std::string (rest);
  std::string out;
  for (;;) {
    const auto newline = rest.find ('\n');
    const std::string_view line = rest.substr (0, newline);
    const char *end = line.data ();
    glong n = 0;
    while (end < line.data () + line.size () && n < max_chars) {
      end = g_utf8_next_char (end);
      n++;
    }
    out.append (line.data (), end);
    if (end < line.data () + line.size ())
      out += "\u2026";
    if (newline == std::string_view::npos)
      return out;
    out += '\n';
    rest.remove_prefix (newline + 1);
  }
}

namespace {

// Whether a text holds more than max_word_chars characters without a
// space; only called for UTF-8.
bool
has_long_word (std::string_view text)
{
  glong run = 0;
  for (const char *p = text.data (); p < text.data () + text.size (); p = g_utf8_next_char (p)) {
    if (g_unichar_isspace (g_utf8_get_char (p)))
      run = 0;
    else if (++run > max_word_chars)
      return true;
  }
  return false;
}

// Whether a text holds more than max_word_chars bytes without one of the
// ASCII characters that are white space. A character takes at least one
// byte and only white space ends a word, so a text without such a run of
// bytes has no long word either; most values are short words.
bool
may_have_long_word (std::string_view text)
{
  glong run = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
      run = 0;
    else if (++run > max_word_chars)
      return true;
  }
  return false;
}

// What the fill under way may still show in full lines; negative while no
// fill counts.
thread_local gssize fill_chars_left = -1;

}  // namespace

SeroFillBudget::SeroFillBudget () : outer_ (fill_chars_left)
{
  fill_chars_left = gssize (max_fill_chars);
}

SeroFillBudget::~SeroFillBudget ()
{
  fill_chars_left = outer_;
}

SeroValueText
_sero_value_text (const char *text)
{
  std::string shown =
      _sero_shorten_text (text, fill_chars_left == 0 ? max_line_chars : max_value_chars);
  if (fill_chars_left > 0)
    fill_chars_left -= std::min (fill_chars_left, gssize (shown.size ()));
  const bool long_word =
      may_have_long_word (shown) &&
      g_utf8_validate (shown.data (), static_cast<gssize> (shown.size ()), nullptr) &&
      has_long_word (shown);
  return { std::move (shown), long_word ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR };
}
