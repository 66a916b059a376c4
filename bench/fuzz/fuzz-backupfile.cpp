// Fuzz target for backup control values and backup names. An input is
// split at NUL bytes into a method name, a file name and a simple-backup
// suffix. The method name is matched as an option value and as the
// VERSION_CONTROL variable; a bad one must end in the usage routine, a
// good one must name the method its keyword stands for. The backup name
// of the file is then computed (never renamed) in a directory that holds
// numbered backups of a few names.

#include "argmatch.h"
#include "backupfile.h"
#include "malloc-ptr.h"

#include <glib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::jmp_buf usage_called;

// The directory the names are computed in, and its entries.
int backup_dir = -1;
gchar *backup_dir_name;
const char *const entries[] = {
  "f",      "f.~1~",  "f.~3~", "f.~9~",  "f.~0~", "f.~1x~", "f.~1~x",   "g.~5~",
  "g.~99~", "h.~12~", "h.~9~", "h.~10~", "h.~",   "h.~~",   "i.~0009~",
};

void
remove_backup_dir ()
{
  for (const char *name : entries)
    unlinkat (backup_dir, name, 0);
  close (backup_dir);
  rmdir (backup_dir_name);
  g_free (backup_dir_name);
}

std::vector<std::string>
split (const uint8_t *data, size_t size, size_t n)
{
  std::vector<std::string> words;
  const char *p = reinterpret_cast<const char *> (data);
  const char *end = p + size;
  while (words.size () < n) {
    const char *nul = static_cast<const char *> (memchr (p, '\0', end - p));
    words.emplace_back (p, nul ? nul : end);
    p = nul ? nul + 1 : end;
  }
  return words;
}

// The method VERSION names, or -1 when the usage routine was called.
int
version_of (const char *context, const char *version, bool from_environment)
{
  if (setjmp (usage_called))
    return -1;
  return from_environment ? xget_version (context, version) : get_version (context, version);
}

}  // namespace

// The programs' usage routine, which a bad keyword ends in.
void
usage (int)
{
  std::longjmp (usage_called, 1);
}

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  backup_dir_name = g_dir_make_tmp ("fuzz-backupfile-XXXXXX", nullptr);
  if (!backup_dir_name)
    abort ();
  backup_dir = open (backup_dir_name, O_RDONLY | O_DIRECTORY);
  for (const char *name : entries)
    close (openat (backup_dir, name, O_WRONLY | O_CREAT, 0600));
  atexit (remove_backup_dir);
  unsetenv ("SIMPLE_BACKUP_SUFFIX");
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const auto words = split (data, size, 3);
  const std::string &method = words[0];
  const std::string &file = words[1];
  static std::string suffix;
  suffix = words[2];

  const ptrdiff_t index =
      argmatch (method.c_str (), backup_args, backup_types, sizeof backup_types[0]);
  if (index < -2 || index >= 8)
    abort ();
  if (index >= 0 && strncmp (backup_args[index], method.c_str (), method.size ()) != 0)
    abort ();
  const int expected = method.empty () ? BACKUP_EXISTING : index >= 0 ? backup_types[index] : -1;

  if (version_of ("backup type", method.c_str (), false) != expected)
    abort ();
  if (version_of ("backup type", method.c_str (), true) != expected)
    abort ();
  setenv ("VERSION_CONTROL", method.c_str (), 1);
  if (version_of ("backup type", nullptr, true) != expected)
    abort ();
  unsetenv ("VERSION_CONTROL");

  // The suffix is the text given, or "~" when that is refused.
  set_simple_backup_suffix (suffix.c_str ());
  if (!simple_backup_suffix ||
      (simple_backup_suffix != suffix.c_str () && strcmp (simple_backup_suffix, "~") != 0))
    abort ();

  const backup_type type =
      expected > BACKUP_NONE ? static_cast<backup_type> (expected) : BACKUP_SIMPLE;
  if (file.empty ())
    return 0;
  errno = 0;
  const malloc_ptr<char> name (backupfile_internal (backup_dir, file.c_str (), type, false));
  if (!name && errno == 0)
    abort ();
  return 0;
}
