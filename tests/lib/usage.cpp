// The usage routine through which the keyword matcher ends a program; each
// program defines its own. This one prints the try-help line and exits
// with the status, as the programs do.
#include <cstdio>
#include <cstdlib>

#include "progname.h"

void usage (int status);

void
usage (int status)
{
  fprintf (stderr, "Try '%s --help' for more information.\n", program_name);
  exit (status);
}
