/*
 * Matches an argument against a null-terminated keyword table, accepting exact names and
 * unambiguous prefixes, and explains failures. argmatch does the matching. __xargmatch_internal
 * uses it, or exact comparison only, and on failure calls argmatch_invalid, then argmatch_valid,
 * then the exit function. By default that function is __argmatch_die, which calls the program's
 * usage.
 */
#include "argmatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame-locale.h"
#include "quotearg.h"
#include "verror.h"

// Defined by each program that matches keywords.
void usage (int status);

argmatch_exit_fn argmatch_die = __argmatch_die;

void
__argmatch_die (void)
{
  usage (EXIT_FAILURE);
}

ptrdiff_t
argmatch (const char *arg, const char *const *arglist, const void *vallist, size_t valsize)
{
  size_t arglen = strlen (arg);
  ptrdiff_t matchind = -1;
  bool ambiguous = false;
  const char *values = static_cast<const char *> (vallist);

  for (ptrdiff_t i = 0; arglist[i]; i++) {
    if (strncmp (arglist[i], arg, arglen) != 0)
      continue;
    // An exact match returns at once, even after earlier prefix matches.
    if (strlen (arglist[i]) == arglen)
      return i;
    if (matchind == -1)
      matchind = i;
    else if (!values || memcmp (values + valsize * matchind, values + valsize * i, valsize) != 0)
      ambiguous = true;
  }
  // -1 when no keyword matched, -2 when ambiguous.
  return ambiguous ? -2 : matchind;
}

void
argmatch_invalid (const char *context, const char *value, ptrdiff_t problem)
{
  const char *format =
      problem == -1 ? _ ("invalid argument %s for %s") : _ ("ambiguous argument %s for %s");
  error (0, 0, format, quotearg_n_style (0, locale_quoting_style, value), quote_n (1, context));
}

void
argmatch_valid (const char *const *arglist, const void *vallist, size_t valsize)
{
  const char *values = static_cast<const char *> (vallist);
  const char *last_value = nullptr;

  fputs (_ ("Valid arguments are:"), stderr);
  for (size_t i = 0; arglist[i]; i++) {
    const char *value = values + valsize * i;
    // Compares with the last value printed, so only adjacent synonyms share one line.
    if (i == 0 || memcmp (last_value, value, valsize) != 0) {
      fprintf (stderr, "\n  - %s", quote (arglist[i]));
      last_value = value;
    } else
      fprintf (stderr, ", %s", quote (arglist[i]));
  }
  putc ('\n', stderr);
}

ptrdiff_t
__xargmatch_internal (const char *context, const char *arg, const char *const *arglist,
                      const void *vallist, size_t valsize, argmatch_exit_fn exit_fn,
                      bool allow_abbreviation)
{
  ptrdiff_t res = -1;
  if (allow_abbreviation)
    res = argmatch (arg, arglist, vallist, valsize);
  else {
    // Exact comparison never yields -2, so a failure is always reported as invalid.
    for (ptrdiff_t i = 0; arglist[i]; i++)
      if (strcmp (arglist[i], arg) == 0) {
        res = i;
        break;
      }
  }
  if (res >= 0)
    return res;

  argmatch_invalid (context, arg, res);
  argmatch_valid (arglist, vallist, valsize);
  exit_fn ();
  // Reached only if EXIT_FN returns.
  return -1;
}
