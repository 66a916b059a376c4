/* Translations of fixed texts, kept while they hold. gettext searches
 * every catalogue that the locale names again, on each call, for a text
 * that none of them holds, which is most texts in an untranslated locale;
 * filling a certificate widget asks for some sixty. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* The translation of msgid (a literal: texts are kept by its address, so
 * one literal is always asked for in the same domain) in the domain, as
 * g_dgettext gives it. Translations are kept per thread until setlocale,
 * textdomain or bindtextdomain is called again or a catalogue is loaded
 * (glibc counts all of these), until the thread switches locales with
 * uselocale, or until tesk_gettext_check_language sees LANGUAGE changed. */
const gchar *tesk_gettext (const gchar *domain, const gchar *msgid);

/* Reads LANGUAGE, which only a new lookup would read, and drops the kept
 * translations when it changed since the last check. */
void tesk_gettext_check_language (void);

G_END_DECLS
