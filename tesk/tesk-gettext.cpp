/* Kept translations of fixed texts. */
#include "tesk-gettext.h"

#include <glib/gi18n.h>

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
  std::unordered_map<const gchar *, const gchar *> texts;
};

thread_local Translations translations;

}  // namespace

extern "C" const gchar *
tesk_gettext (const gchar *domain, const gchar *msgid)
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
    it->second = g_dgettext (domain, msgid);
  return it->second;
}

extern "C" void
tesk_gettext_check_language (void)
{
  Translations &t = translations;
  const char *language = getenv ("LANGUAGE");
  if (language ? t.language != language : t.language.has_value ()) {
    t.texts.clear ();
    t.language = language ? std::optional<std::string> (language) : std::nullopt;
  }
}
