#include "version-etc.h"

#include <stdarg.h>

#include "frame-locale.h"
#include "package.h"

namespace {

// Nine names are printed; a tenth slot only records that more exist, so the array holds ten.
constexpr int max_named_authors = 9;

void
print_authors (FILE *stream, const char *const (&a)[max_named_authors + 1], size_t n)
{
  switch (n) {
    case 0: break;
    case 1: fprintf (stream, _ ("Written by %s.\n"), a[0]); break;
    case 2: fprintf (stream, _ ("Written by %s and %s.\n"), a[0], a[1]); break;
    case 3: fprintf (stream, _ ("Written by %s, %s, and %s.\n"), a[0], a[1], a[2]); break;
    case 4:
      fprintf (stream, _ ("Written by %s, %s, %s,\nand %s.\n"), a[0], a[1], a[2], a[3]);
      break;
    case 5:
      fprintf (stream, _ ("Written by %s, %s, %s,\n%s, and %s.\n"), a[0], a[1], a[2], a[3], a[4]);
      break;
    case 6:
      fprintf (stream, _ ("Written by %s, %s, %s,\n%s, %s, and %s.\n"), a[0], a[1], a[2], a[3],
               a[4], a[5]);
      break;
    case 7:
      fprintf (stream, _ ("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"), a[0], a[1], a[2], a[3],
               a[4], a[5], a[6]);
      break;
    case 8:
      fprintf (stream, _ ("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"), a[0], a[1], a[2],
               a[3], a[4], a[5], a[6], a[7]);
      break;
    case 9:
      fprintf (stream, _ ("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"), a[0], a[1],
               a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
      break;
    // n never exceeds ten, so this case means exactly ten names were collected, and the tenth is
    // not printed.
    default:
      // Ten or more: the first nine, then "others".
      fprintf (stream, _ ("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n"), a[0],
               a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
      break;
  }
}

}  // namespace

void
version_etc (FILE *stream, const char *command_name, const char *package, const char *version, ...)
{
  fprintf (stream, "%s (%s) %s\n", command_name, package, version);
  fprintf (stream, _ ("Copyright %s %d %s.\n"), _ ("(C)"), package_copyright_year,
           package_copyright_holder);
  fprintf (stream, _ ("Licence: LGPL-2.1-or-later <%s>.\n"), package_licence_page);
  fputs (_ ("You may change and share this program under that licence;\n"
            "it comes without any warranty.\n"),
         stream);
  fputs ("\n", stream);

  // Take up to ten names; the tenth only tells that there are others.
  const char *authors[max_named_authors + 1] = {};
  size_t n = 0;
  va_list args;
  va_start (args, version);
  // The loop stops at the null sentinel or after ten names, so nothing past the tenth is read from
  // the va_list.
  while (n < max_named_authors + 1) {
    const char *name = va_arg (args, const char *);
    if (name == nullptr)
      break;
    authors[n++] = name;
  }
  va_end (args);
  // With no names, case 0 prints nothing, and the output ends with the blank line.
  print_authors (stream, authors, n);
}
