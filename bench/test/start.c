// The start that test and install must make before their own work: the
// whole locale from the environment and the message catalogue domain.
// Built once alone and once with the security libraries that install
// links and the SELinux query it makes first (WITH_SECURITY_LIBS). What
// the programs cost beyond these is their own.

#include <libintl.h>
#include <locale.h>
#ifdef WITH_SECURITY_LIBS
#include <selinux/selinux.h>
#endif

int
main (void)
{
#ifdef WITH_SECURITY_LIBS
  is_selinux_enabled ();
#endif
  setlocale (LC_ALL, "");
  bindtextdomain ("tullwerk", "/usr/share/locale");
  textdomain ("tullwerk");
  return 0;
}
