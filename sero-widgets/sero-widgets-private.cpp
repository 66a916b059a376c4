#include "sero-widgets-private.h"

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

// glibc's count of the changes that can make gettext give other texts:
// locales set, text domains chosen or bound, catalogues loaded. Programs
// that change LANGUAGE at run time increase it too, as gettext asks.
extern "C" int _nl_msg_cat_cntr;

namespace {

struct Translations {
  int changes = -1;
  locale_t locale = nullptr;
  std::optional<std::string> language;
  // By the address of the literal.
  std::unordered_map<const char *, const char *> texts;
};

thread_local Translations translations;

}  // namespace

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

const char *
_sero_gettext (const char *msgid)
{
  Translations &t = translations;
  const locale_t locale = uselocale (locale_t (0));
  if (t.changes != _nl_msg_cat_cntr || t.locale != locale) {
    t.texts.clear ();
    t.changes = _nl_msg_cat_cntr;
    t.locale = locale;
  }
  auto [it, added] = t.texts.try_emplace (msgid, nullptr);
  if (added)
    it->second = g_dgettext (GETTEXT_PACKAGE, msgid);
  return it->second;
}

void
_sero_gettext_check_language ()
{
  Translations &t = translations;
  const char *language = getenv ("LANGUAGE");
  if (language ? t.language != language : t.language.has_value ()) {
    t.texts.clear ();
    t.language = language ? std::optional<std::string> (language) : std::nullopt;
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
