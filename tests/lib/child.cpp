/*
 * Test helpers that run a body in a forked child through testsupport::in_child, optionally as the
 * user nobody, and use this to probe whether nobody can enter a directory. Also removes directory
 * trees by descriptor, and provides the usage exit that prints the try-help line.
 */
#include "child.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>

#include "progname.h"

namespace libtest {

unsigned
nobody_uid ()
{
  const struct passwd *pw = getpwnam ("nobody");
  // 65534 is only the fallback for when the password database has no "nobody" entry.
  return pw ? pw->pw_uid : 65534;
}

unsigned
nobody_gid ()
{
  const struct passwd *pw = getpwnam ("nobody");
  return pw ? pw->pw_gid : 65534;
}

ChildResult
run_in_child (const std::function<int ()> &body, bool as_nobody)
{
  testsupport::ChildOptions options;
  if (as_nobody) {
    options.uid = nobody_uid ();
    options.gid = nobody_gid ();
  }
  return testsupport::in_child (body, options);
}

bool
nobody_can_enter (const std::string &dir)
{
  // The child returns 0 only when access succeeds as nobody. Any other status, including a failed
  // switch of user, counts as false.
  return run_in_child ([&] { return access (dir.c_str (), X_OK) == 0 ? 0 : 1; }, true).status == 0;
}

void
remove_tree_at (int parent, const std::string &name)
{
  // With O_NOFOLLOW, a symbolic link fails to open as a directory and is unlinked as an entry, so
  // the walk never follows a link out of the tree.
  int fd = openat (parent, name.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat (parent, name.c_str (), 0);
    return;
  }
  // Making the directory readable and writable first lets a tree whose permissions were stripped
  // still be listed and emptied.
  fchmod (fd, 0700);
  DIR *dir = fdopendir (fd);
  if (!dir) {
    close (fd);
    return;
  }
  while (const struct dirent *entry = readdir (dir)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..")
      continue;
    remove_tree_at (::dirfd (dir), child);
  }
  closedir (dir);
  // The directory is empty by now, so it can be removed.
  unlinkat (parent, name.c_str (), AT_REMOVEDIR);
}

}  // namespace libtest

void
usage (int status)
{
  fprintf (stderr, "Try '%s --help' for more information.\n", program_name);
  exit (status);
}
