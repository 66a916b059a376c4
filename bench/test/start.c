// The locale set-up that test and install make as soon as something needs
// the locale (a message, a help or version text): the whole locale from
// the environment and the message catalogue domain. A run that prints
// nothing does not pay it; this shows what one that does pays.

#include <libintl.h>
#include <locale.h>

int
main (void)
{
  setlocale (LC_ALL, "");
  bindtextdomain ("tullwerk", "/usr/share/locale");
  textdomain ("tullwerk");
  return 0;
}
