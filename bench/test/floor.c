// The least that installing one small file over an existing one costs a
// program that links install's libraries: libs.c's start-up, then the
// file work that keeps the old destination whole until the new one is
// complete (a new file beside it, the data, the mode, a rename over it),
// with none of install's checks, options or messages. install against
// this shows what its own work adds; this against the trivial program
// shows what no implementation with these libraries can go below.
//
// Usage: floor SOURCE DEST

#include <fcntl.h>
#include <selinux/selinux.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int
main (int argc, char **argv)
{
  if (argc != 3)
    return 2;
  is_selinux_enabled ();

  char tmp[4096];
  if (snprintf (tmp, sizeof tmp, "%s.floor-tmp", argv[2]) >= (int)sizeof tmp)
    return 1;
  int in = open (argv[1], O_RDONLY);
  if (in < 0)
    return 1;
  int out = open (tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0)
    return 1;
  char buf[4096];
  ssize_t n;
  while ((n = read (in, buf, sizeof buf)) > 0)
    if (write (out, buf, (size_t)n) != n)
      return 1;
  if (n < 0 || fchmod (out, 0755) != 0 || close (out) != 0 || close (in) != 0)
    return 1;
  return rename (tmp, argv[2]) == 0 ? 0 : 1;
}
