#include "held-file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "xalloc.h"

namespace {

// Signals whose default action ends the process and that a user, a
// terminal or a resource limit sends: an interrupted or limited copy.
constexpr int ending_signals[] = { SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,
                                   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ };

// The held file; read by the signal handler, changed only with the ending
// signals blocked. The process that holds it is noted, so that a child
// between fork and exec never removes its parent's file.
volatile sig_atomic_t held;
int held_dirfd;
char *held_name;
pid_t held_pid;

sigset_t
ending_set ()
{
  sigset_t set;
  sigemptyset (&set);
  for (int sig : ending_signals)
    sigaddset (&set, sig);
  return set;
}

void
remove_held ()
{
  if (held && getpid () == held_pid) {
    int saved_errno = errno;
    unlinkat (held_dirfd, held_name, 0);
    errno = saved_errno;
  }
  held = 0;
}

extern "C" void
remove_held_and_die (int sig)
{
  remove_held ();
  // Blocked until the handler returns; then the default action ends the
  // process as the signal would have.
  signal (sig, SIG_DFL);
  raise (sig);
}

extern "C" void
remove_held_at_exit ()
{
  HeldFileGuard guard;
  remove_held ();
}

}  // namespace

void
remove_held_file_at_end ()
{
  struct sigaction act {};
  act.sa_handler = remove_held_and_die;
  act.sa_mask = ending_set ();
  for (int sig : ending_signals) {
    struct sigaction old;
    if (sigaction (sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction (sig, &act, nullptr);
  }
  atexit (remove_held_at_exit);
}

HeldFileGuard::HeldFileGuard ()
{
  sigset_t set = ending_set ();
  sigprocmask (SIG_BLOCK, &set, &old_);
}

HeldFileGuard::~HeldFileGuard ()
{
  sigprocmask (SIG_SETMASK, &old_, nullptr);
}

void
hold_file (int dirfd, const char *relname)
{
  char *name = xstrdup (relname);
  held = 0;
  free (held_name);
  held_name = name;
  held_dirfd = dirfd;
  held_pid = getpid ();
  held = 1;
}

void
release_held_file ()
{
  held = 0;
  free (held_name);
  held_name = nullptr;
}
