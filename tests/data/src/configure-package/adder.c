/* Prints the sum of the integers given as arguments; exits 2 on a word
   that is not one. */
#include "config.h"

#include <stdio.h>
#include <stdlib.h>
#ifdef HAVE_UNISTD_H
#include <unistd.h>
#endif

int
main (int argc, char **argv)
{
  long long sum = 0;
  for (int i = 1; i < argc; ++i) {
    char *end;
#ifdef HAVE_STRTOLL
    long long n = strtoll (argv[i], &end, 10);
#else
    long long n = strtol (argv[i], &end, 10);
#endif
    if (end == argv[i] || *end != '\0') {
      fprintf (stderr, "%s: not an integer: %s\n", PACKAGE, argv[i]);
      return 2;
    }
    sum += n;
  }
  printf ("%s %s: %lld\n", PACKAGE, VERSION, sum);
  return 0;
}
