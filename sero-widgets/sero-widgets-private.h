// Included first by every widget source. The build of each library
// provides sero-gtk-build.h with its log domain and its source folder.
#pragma once

#include "sero-gtk-build.h"
#include "tesk-gettext.h"

#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>

#include <source_location>
#include <string>

// Precondition messages name the C function, as they do in C callers,
// rather than the C++ signature that GLib would print by default.
#undef G_STRFUNC
#define G_STRFUNC ((const char *)(__func__))

// Binds the widgets' text domain once; called when a widget class is set up.
void _sero_widgets_init_i18n ();

// The widgets' fixed texts are looked up once and kept while the locale
// stays as it was (see tesk-gettext.h).
#undef _
#define _(String) tesk_gettext (GETTEXT_PACKAGE, String)

// The standard warning for a property id that the class does not have,
// naming the widget's source unit in this library (for example
// sero-gtk3/sero-section.cpp).
void _sero_warn_invalid_property (GObject *object, guint property_id, GParamSpec *pspec,
                                  const char *unit,
                                  std::source_location where = std::source_location::current ());

// Sets the tooltip text of a widget that is being built. GTK 4 looks for
// the widget under the pointer at once when a visible widget gets a
// tooltip, which asks the display server where the pointer is: a round
// trip for every widget, while one that is still being built cannot be
// under the pointer yet. The widget is hidden while its tooltip is set,
// which skips that look-up.
void _sero_set_tooltip_text (GtkWidget *widget, const char *text);

// What a certificate holds can be as long as its encoding allows, while
// GTK takes seconds to lay out a wrapping label of some thousand
// characters in one line; the widgets show no more of a line than that.
// Returns the text with each line cut after MAX_CHARS characters, an
// ellipsis in place of the rest; text that is not UTF-8 is returned as it
// is, for GTK to report.
std::string _sero_shorten_text (const char *text, glong max_chars);

// The most of a line of a value that a value label shows: more than the
// hex of an 8192-bit key.
inline constexpr glong max_value_chars = 4096;
// The most of a title or caption that comes from a certificate (such as
// a common name, or the dotted form of an unknown attribute type); these
// labels do not wrap, and a longer one would widen the widget past any
// screen.
inline constexpr glong max_line_chars = 128;

// What a wrapping label shows of a value: the text shortened to
// max_value_chars, and how it wraps: between words where it can; a value
// with a word longer than max_word_chars wraps anywhere, since laying out
// a word that has to break inside takes time that grows with the square
// of its length.
inline constexpr glong max_word_chars = 64;
struct SeroValueText {
  std::string text;
  PangoWrapMode wrap_mode;
};
SeroValueText _sero_value_text (const char *text);

// One fill of a certificate widget shows values of up to max_fill_chars
// bytes in all with lines of up to max_value_chars characters; once they
// are shown, every further line is cut after max_line_chars. Hundreds of
// names of thousands of characters each would otherwise keep GTK laying
// them out for minutes. While a SeroFillBudget lives, _sero_value_text
// counts what it gives against it; without one, nothing is counted.
inline constexpr gsize max_fill_chars = 32768;
class SeroFillBudget {
 public:
  SeroFillBudget ();
  ~SeroFillBudget ();
  SeroFillBudget (const SeroFillBudget &) = delete;
  SeroFillBudget &operator= (const SeroFillBudget &) = delete;

 private:
  gssize outer_;
};
