#include "frame-locale.h"

#include <errno.h>
#include <libintl.h>
#include <locale.h>

#include "package.h"

namespace {

enum class State { untouched, deferred, done };

State state = State::untouched;

}  // namespace

void
set_frame_locale (void)
{
  if (state == State::done)
    return;
  state = State::done;
  // A locale that cannot be loaded leaves the files it tried in errno;
  // callers may be about to report an error number of their own.
  const int saved_errno = errno;
  setlocale (LC_ALL, "");
  bindtextdomain (package_domain, package_catalog_dir ());
  textdomain (package_domain);
  errno = saved_errno;
}

void
defer_frame_locale (void)
{
  if (state == State::untouched)
    state = State::deferred;
}

void
need_frame_locale (void)
{
  if (state == State::deferred)
    set_frame_locale ();
}

const char *
frame_gettext (const char *msgid)
{
  need_frame_locale ();
  return gettext (msgid);
}
