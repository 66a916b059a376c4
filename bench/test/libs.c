// What install cannot avoid before its own work: loading the security
// libraries it links (libacl is linked although nothing of it is called
// here) and asking whether SELinux is on. The locale is set up only when
// something needs it, which installing a file quietly does not.

#include <selinux/selinux.h>

int
main (void)
{
  is_selinux_enabled ();
  return 0;
}
