#include "verror.h"

#include <errno.h>
#include <stdlib.h>

#include "frame-locale.h"
#include "xvasprintf.h"

void
verror (int status, int errnum, const char *format, va_list args)
{
  // The format was translated by the caller; the system's text for ERRNUM
  // and the formatting of numbers follow the locale too.
  need_frame_locale ();
  char *message = xvasprintf (format, args);
  if (message == nullptr) {
    error (0, errno, "%s", _ ("unable to display error message"));
    abort ();
  }
  // Report first and end the process ourselves, so that the message is
  // freed on every path.
  error (0, errnum, "%s", message);
  free (message);
  if (status != 0)
    exit (status);
}
