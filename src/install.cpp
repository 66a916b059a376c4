// install: copies files into place and sets their mode, owner and group;
// with -d, creates directories.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame-locale.h"
#include "backupfile.h"
#include "closein.h"
#include "copy-options.h"
#include "copy.h"
#include "fd-safer.h"
#include "file-name.h"
#include "file-tables.h"
#include "full-rw.h"
#include "held-file.h"
#include "help-footer.h"
#include "mkancesdirs.h"
#include "mkdir-p.h"
#include "modechange.h"
#include "package.h"
#include "progname.h"
#include "quotearg.h"
#include "savewd.h"
#include "selinux.h"
#include "utimens.h"
#include "version-etc.h"
#include "xalloc.h"
#include "xstrtol.h"

// Prints the help text (status 0) or the try-help line, and exits.
[[noreturn]] void usage (int status);

namespace {

constexpr const char PROGRAM_NAME[] = "install";
constexpr const char AUTHOR[] = "Ilse Marten";

// Bits of a mode beyond the permission bits: set-user-ID, set-group-ID,
// sticky, and anything above the 16-bit mode range.
constexpr mode_t NON_PERMISSION_BITS = 0xFFFF0E00;
constexpr mode_t CHMOD_MODE_BITS = 07777;
// Leading directories made for -D and -d get this mode.
constexpr mode_t DEFAULT_DIR_MODE = 0755;

constexpr uid_t NO_OWNER = static_cast<uid_t> (-1);
constexpr gid_t NO_GROUP = static_cast<gid_t> (-1);

// Everything that decides how this run installs, settled before the first
// file is installed and read-only from then on.
struct install_settings {
  mode_t mode = 0755;                      // of installed files
  mode_t dir_mode = 0755;                  // of directories made by -d
  mode_t dir_mode_bits = CHMOD_MODE_BITS;  // the bits of dir_mode the mode text set
  uid_t owner_id = NO_OWNER;               // NO_OWNER: leave alone
  gid_t group_id = NO_GROUP;               // NO_GROUP: leave alone
  bool strip_files = false;
  const char *strip_program = "strip";
  bool copy_only_if_needed = false;
  bool use_default_selinux_context = true;
  bool selinux_enabled = false;
  // The copy engine's record, as every copy of this run uses it.
  struct cp_options copy;
};

// The command line as given, before anything is checked.
struct command_line {
  bool dir_arg = false;
  bool make_backups = false;
  const char *version_control_string = nullptr;
  const char *backup_suffix = nullptr;
  const char *target_directory = nullptr;
  bool no_target_directory = false;
  bool mkdir_and_install = false;
  const char *specified_mode = nullptr;
  bool strip_program_specified = false;
  const char *scontext = nullptr;
  const char *owner_name = nullptr;
  const char *group_name = nullptr;
  int n_files = 0;
  char **file = nullptr;
};

// What the checked command line asks for.
struct install_job {
  enum class form {
    directories,     // -d: make each operand
    single_file,     // SOURCE DEST
    into_directory,  // SOURCE... DIRECTORY, or -t DIRECTORY SOURCE...
  } kind;
  int n_files;  // operands to make or sources to install
  char **file;
  const char *target_directory;  // into_directory only
  // A descriptor of the target directory, AT_FDCWD, or -1 when -D is to
  // create it before the first source.
  int target_dirfd;
  bool mkdir_and_install;
};

enum {
  PRESERVE_CONTEXT_OPTION = CHAR_MAX + 1,
  STRIP_PROGRAM_OPTION,
  HELP_OPTION,
  VERSION_OPTION,
};

const struct option long_options[] = {
  { "backup", optional_argument, nullptr, 'b' },
  { "compare", no_argument, nullptr, 'C' },
  { "context", optional_argument, nullptr, 'Z' },
  { "directory", no_argument, nullptr, 'd' },
  { "group", required_argument, nullptr, 'g' },
  { "mode", required_argument, nullptr, 'm' },
  { "no-target-directory", no_argument, nullptr, 'T' },
  { "owner", required_argument, nullptr, 'o' },
  { "preserve-timestamps", no_argument, nullptr, 'p' },
  { "preserve-context", no_argument, nullptr, PRESERVE_CONTEXT_OPTION },
  { "strip", no_argument, nullptr, 's' },
  { "strip-program", required_argument, nullptr, STRIP_PROGRAM_OPTION },
  { "suffix", required_argument, nullptr, 'S' },
  { "target-directory", required_argument, nullptr, 't' },
  { "verbose", no_argument, nullptr, 'v' },
  { "help", no_argument, nullptr, HELP_OPTION },
  { "version", no_argument, nullptr, VERSION_OPTION },
  { nullptr, 0, nullptr, 0 },
};

const char *
q (const char *name)
{
  return quotearg_style (shell_escape_always_quoting_style, name);
}

bool
ignorable_ctx_err (int err)
{
  return err == ENOTSUP || err == ENODATA;
}

bool
extra_mode (mode_t m)
{
  return (m & NON_PERMISSION_BITS) != 0;
}

// "program: " and the formatted text and a newline on stream.
void prog_fprintf (FILE *stream, const char *format, ...)
    __attribute__ ((format (printf, 2, 3), nonnull (2)));
void
prog_fprintf (FILE *stream, const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  fputs (program_name, stream);
  fputs (": ", stream);
  vfprintf (stream, format, ap);
  fputc ('\n', stream);
  va_end (ap);
}

// Whether the contents of the two open files are the same, reading both
// in blocks. The sizes are known to be equal.
bool
have_same_content (int a_fd, int b_fd)
{
  // Kept for the whole run: nothing is allocated per file.
  static char a_buff[4096];
  static char b_buff[4096];
  for (;;) {
    size_t size = full_read (a_fd, a_buff, sizeof a_buff);
    if (size == 0)
      // A read error is no proof of equal contents: copy again, and let
      // the copy report the error.
      return errno == 0;
    if (full_read (b_fd, b_buff, sizeof b_buff) != size)
      return false;
    if (memcmp (a_buff, b_buff, size) != 0)
      return false;
  }
}

// Whether the destination's owner (or group) differs from the wanted one,
// which is the real user's (or group's) when none was asked for.
template <typename Id>
bool
id_differs (Id have, Id wanted, Id (*real_id) ())
{
  if (wanted != static_cast<Id> (-1))
    return have != wanted;
  errno = 0;
  Id real = real_id ();
  return (real == static_cast<Id> (-1) && errno) || have != real;
}

// Whether -C must copy: the destination differs from what installing
// would make of it, or anything about it cannot be checked.
bool
need_copy (const install_settings &s, const char *src_name, const char *dest_name, int dest_dirfd,
           const char *dest_relname)
{
  struct stat src_sb, dest_sb;
  if (lstat (src_name, &src_sb) != 0 ||
      fstatat (dest_dirfd, dest_relname, &dest_sb, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  if (!S_ISREG (src_sb.st_mode) || !S_ISREG (dest_sb.st_mode))
    return true;
  if (extra_mode (src_sb.st_mode) || extra_mode (dest_sb.st_mode))
    return true;
  if (src_sb.st_size != dest_sb.st_size || (dest_sb.st_mode & CHMOD_MODE_BITS) != s.mode)
    return true;
  if (id_differs (dest_sb.st_uid, s.owner_id, getuid) ||
      id_differs (dest_sb.st_gid, s.group_id, getgid))
    return true;

  if (s.selinux_enabled && s.copy.keep_context) {
    char *src_con = nullptr;
    char *dest_con = nullptr;
    bool differ = rpl_getfilecon (src_name, &src_con) < 0 ||
                  rpl_getfilecon (dest_name, &dest_con) < 0 || strcmp (src_con, dest_con) != 0;
    freecon (src_con);
    freecon (dest_con);
    if (differ)
      return true;
  }

  int src_fd = open_safer (src_name, O_RDONLY);
  if (src_fd < 0)
    return true;
  int dest_fd = openat_safer (dest_dirfd, dest_relname, O_RDONLY);
  if (dest_fd < 0) {
    close (src_fd);
    return true;
  }
  bool differ = !have_same_content (src_fd, dest_fd);
  close (src_fd);
  close (dest_fd);
  return differ;
}

// Gives file the policy's default context for the name it is installed
// under, which the messages show.
void
setdefaultfilecon (const char *file, const char *name)
{
  struct stat st;
  if (lstat (file, &st) != 0)
    return;
  struct selabel_handle *hnd = get_labeling_handle ();
  if (!hnd)
    return;
  char *scontext = nullptr;
  if (selabel_lookup (hnd, &scontext, name, st.st_mode) != 0) {
    if (errno != ENOENT && errno != ENOTSUP && errno != ENODATA)
      error (0, errno, _ ("warning: %s: context lookup failed"),
             quotearg_n_style_colon (0, shell_escape_quoting_style, name));
    return;
  }
  if (lsetfilecon (file, scontext) < 0 && errno != ENOTSUP)
    error (0, errno, _ ("warning: %s: failed to change context to %s"),
           quotearg_n_style_colon (0, shell_escape_quoting_style, name), quote_n (1, scontext));
  freecon (scontext);
}

// Gives the file (file as a full name, relname relative to dirfd) the
// attributes of the destination name: owner and group first (a change of
// owner may clear set-ID bits), then the mode, then the default context.
bool
change_attributes (const install_settings &s, const char *name, int dirfd, const char *relname,
                   const char *file)
{
  bool ok = false;
  if (!(s.owner_id == NO_OWNER && s.group_id == NO_GROUP) &&
      fchownat (dirfd, relname, s.owner_id, s.group_id, AT_SYMLINK_NOFOLLOW) != 0)
    error (0, errno, _ ("cannot change ownership of %s"), q (name));
  else if (fchmodat (dirfd, relname, s.mode, 0) != 0)
    error (0, errno, _ ("cannot change permissions of %s"), q (name));
  else
    ok = true;

  if (s.use_default_selinux_context && s.selinux_enabled)
    setdefaultfilecon (file, name);
  return ok;
}

bool
change_timestamps (const struct stat &src_sb, const char *dest, int dirfd, const char *relname)
{
  struct timespec ts[2] = { src_sb.st_atim, src_sb.st_mtim };
  if (fdutimensat (-1, dirfd, relname, ts, 0) != 0) {
    error (0, errno, _ ("cannot set timestamps for %s"), q (dest));
    return false;
  }
  return true;
}

// Runs the strip program on name and waits for it.
bool
strip (const char *program, const char *name)
{
  // The child inherits our output buffers; empty them so that nothing
  // is written twice.
  fflush (stdout);
  pid_t pid = fork ();
  if (pid == -1) {
    error (0, errno, _ ("fork system call failed"));
    return false;
  }
  if (pid == 0) {
    execlp (program, program, name, static_cast<char *> (nullptr));
    error (EXIT_FAILURE, errno, _ ("cannot run %s"), q (program));
  }
  int status;
  if (waitpid (pid, &status, 0) < 0) {
    error (0, errno, _ ("waiting for strip"));
    return false;
  }
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
    error (0, 0, _ ("strip process terminated abnormally"));
    return false;
  }
  return true;
}

// Puts one source in place under one destination name and gives it the
// requested attributes. The new file is finished under a temporary name
// and takes the destination's name only when it is complete; until then,
// and after any failure, the destination stays as it was.
bool
install_file_in_file (const install_settings &s, const char *from, const char *to, int to_dirfd,
                      const char *to_relname)
{
  struct stat from_sb;
  if (s.copy.keep_times && stat (from, &from_sb) != 0) {
    error (0, errno, _ ("cannot stat %s"), q (from));
    return false;
  }

  // Unchanged: only the attributes are set again (-C excludes -s and -p).
  if (s.copy_only_if_needed && !extra_mode (s.mode) &&
      !need_copy (s, from, to, to_dirfd, to_relname))
    return change_attributes (s, to, to_dirfd, to_relname, to);

  pending_copy pending;
  bool copy_into_self;
  if (!copy (from, to, to_dirfd, to_relname, 0, &s.copy, &copy_into_self, nullptr, &pending))
    return false;
  const char *tmp = pending.tmp_name.c_str ();
  const char *tmp_relname = pending.tmp_relname.c_str ();

  bool ok = (!s.strip_files || strip (s.strip_program, tmp)) &&
            (!s.copy.keep_times || !(s.strip_files || !S_ISREG (from_sb.st_mode)) ||
             change_timestamps (from_sb, to, to_dirfd, tmp_relname)) &&
            change_attributes (s, to, to_dirfd, tmp_relname, tmp);
  if (!ok) {
    copy_discard (&pending, &s.copy);
    return false;
  }
  return copy_commit (&pending, &s.copy);
}

// What make_ancestor and announce_mkdir work for: the settings, and where
// to note the directories made, if anywhere.
struct ancestor_maker {
  const install_settings *s;
  std::vector<std::string> *made = nullptr;
};

// Creates one leading directory, component, of the name dir.
int
make_ancestor (const char *dir, const char *component, void *maker)
{
  const auto &m = *static_cast<const ancestor_maker *> (maker);
  const install_settings &s = *m.s;
  if (s.copy.label_handle && defaultcon (s.copy.label_handle, component, S_IFDIR) < 0 &&
      !ignorable_ctx_err (errno))
    error (0, errno, _ ("failed to set default creation context for %s"), q (dir));

  int r = mkdir (component, DEFAULT_DIR_MODE);
  if (r == 0 && m.made) {
    int saved_errno = errno;
    m.made->push_back (dir);
    errno = saved_errno;
  }
  if (r == 0 && s.copy.verbose) {
    int saved_errno = errno;
    prog_fprintf (stdout, _ ("creating directory %s"), q (dir));
    errno = saved_errno;
  }
  return r;
}

void
announce_mkdir (const char *dir, void *maker)
{
  const install_settings &s = *static_cast<const ancestor_maker *> (maker)->s;
  if (s.copy.verbose)
    prog_fprintf (stdout, _ ("creating directory %s"), q (dir));
}

// Makes one -d operand with its missing ancestors.
int
process_dir (char *dir, struct savewd *wd, void *settings)
{
  const auto &s = *static_cast<const install_settings *> (settings);
  ancestor_maker maker { &s };
  if (!make_dir_parents (dir, wd, make_ancestor, &maker, s.dir_mode, announce_mkdir,
                         s.dir_mode_bits, s.owner_id, s.group_id, false))
    return EXIT_FAILURE;
  if (s.copy.label_handle && !restorecon (s.copy.label_handle, last_component (dir), false) &&
      !ignorable_ctx_err (errno))
    error (0, errno, _ ("failed to restore context for %s"), q (dir));
  return EXIT_SUCCESS;
}

// Creates the missing leading directories of to, noting in made the ones
// it made.
bool
mkancesdirs_safe_wd (const install_settings &s, const char *from, char *to, bool save_always,
                     std::vector<std::string> &made)
{
  bool save_working_directory = save_always || !(from[0] == '/' && to[0] == '/');
  int status = EXIT_SUCCESS;

  struct savewd wd;
  savewd_init (&wd);
  if (!save_working_directory)
    savewd_finish (&wd);

  ancestor_maker maker { &s, &made };
  if (mkancesdirs (to, &wd, make_ancestor, &maker) == -1) {
    error (0, errno, _ ("cannot create directory %s"), q (to));
    status = EXIT_FAILURE;
  }

  if (save_working_directory) {
    int restore_result = savewd_restore (&wd, status);
    int restore_errno = errno;
    savewd_finish (&wd);
    if (status != EXIT_SUCCESS)
      return false;
    if (restore_result > 0)
      return false;
    if (restore_result < 0) {
      error (0, restore_errno, _ ("cannot create directory %s"), q (to));
      return false;
    }
  }
  return status == EXIT_SUCCESS;
}

// Removes again the leading directories made for sources that failed,
// deepest first, as far as they are empty.
void
remove_made_directories (const std::vector<std::string> &made)
{
  for (auto dir = made.rbegin (); dir != made.rend (); ++dir)
    rmdir (dir->c_str ());
}

// True when name is "." followed by nothing or slashes, any number of
// times in a row: the working directory itself.
bool
names_working_directory (const char *name)
{
  const char *s = name;
  while (*s == '.') {
    s++;
    if (*s == '\0')
      return true;
    if (*s != '/')
      return false;
    while (*s == '/')
      s++;
    if (*s == '\0')
      return true;
  }
  return false;
}

// A descriptor for the target directory name, AT_FDCWD for the working
// directory, or -1 with errno.
int
target_directory_operand (const char *name)
{
  if (names_working_directory (name))
    return AT_FDCWD;
  return open_safer (name, O_PATH | O_DIRECTORY);
}

bool
target_dirfd_valid (int fd)
{
  return fd != -1;
}

// The id of a user or group name, or of a number when no such name exists;
// anything else is fatal with invalid_message.
template <typename Id>
Id
name_or_number (const char *name, bool found, Id found_id, const char *invalid_message)
{
  if (found)
    return found_id;
  uintmax_t tmp;
  if (xstrtoumax (name, nullptr, 0, &tmp, "") != LONGINT_OK || tmp > 4294967295U)
    error (EXIT_FAILURE, 0, invalid_message, quote (name));
  return static_cast<Id> (tmp);
}

// Names go to the name service, whose modules may depend on the locale.
uid_t
owner_id_of (const char *owner_name)
{
  need_frame_locale ();
  struct passwd *pw = getpwnam (owner_name);
  uid_t id = name_or_number<uid_t> (owner_name, pw, pw ? pw->pw_uid : 0, _ ("invalid user %s"));
  endpwent ();
  return id;
}

gid_t
group_id_of (const char *group_name)
{
  need_frame_locale ();
  struct group *gr = getgrnam (group_name);
  gid_t id = name_or_number<gid_t> (group_name, gr, gr ? gr->gr_gid : 0, _ ("invalid group %s"));
  endgrent ();
  return id;
}

// The copy engine's record as installing uses it: new files are created
// readable and writable by their owner only (the mode comes later),
// specials are read like regular files, an old destination is replaced,
// holes are kept and clones tried. The options change a few fields later.
struct cp_options
installing_copy_options ()
{
  struct cp_options x;
  cp_options_default (&x);
  x.create_mode = S_IRUSR | S_IWUSR;
  x.use_create_mode = true;
  x.specials_as_regular = true;
  x.unlink_before_open = true;
  x.symlink_deref = FOLLOW_ALWAYS;
  x.prompt_mode = PROMPT_UNSET;
  x.sparse_mode = SPARSE_AUTO;
  x.reflink_mode = REFLINK_AUTO;
  x.installer_mode = true;
  x.copy_data = true;
  return x;
}

// Reads the options into cl and the settings they fix directly into s.
// Prints the SELinux warnings as their options are met; --help, --version
// and bad options end the program here.
constexpr char short_options[] = "bcCsDdg:m:o:pt:TvS:Z";

// getopt_long reports a bad option itself, in the locale's language, so the
// locale must be set up before the parse that meets one. A first pass over
// a copy of the words, with those reports off, tells whether one comes.
void
need_locale_for_bad_options (int argc, char **argv)
{
  std::vector<char *> words (argv, argv + argc + 1);
  const int reports = opterr;
  opterr = 0;
  int optc;
  while ((optc = getopt_long (argc, words.data (), short_options, long_options, nullptr)) != -1 &&
         optc != '?') {
  }
  opterr = reports;
  // Starts the next parse afresh.
  optind = 0;
  if (optc == '?')
    need_frame_locale ();
}

command_line
parse_command_line (int argc, char **argv, install_settings &s)
{
  need_locale_for_bad_options (argc, argv);
  command_line cl;
  int optc;
  while ((optc = getopt_long (argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (optc) {
      case 'b':
        cl.make_backups = true;
        if (optarg)
          cl.version_control_string = optarg;
        break;
      case 'c': break;
      case 'C': s.copy_only_if_needed = true; break;
      case 's':
        s.strip_files = true;
        signal (SIGCHLD, SIG_DFL);
        break;
      case STRIP_PROGRAM_OPTION:
        s.strip_program = xstrdup (optarg);
        cl.strip_program_specified = true;
        break;
      case 'd': cl.dir_arg = true; break;
      case 'D': cl.mkdir_and_install = true; break;
      case 'v': s.copy.verbose = true; break;
      case 'g': cl.group_name = optarg; break;
      case 'm': cl.specified_mode = optarg; break;
      case 'o': cl.owner_name = optarg; break;
      case 'p': s.copy.keep_times = true; break;
      case 'S':
        cl.make_backups = true;
        cl.backup_suffix = optarg;
        break;
      case 't':
        if (cl.target_directory)
          error (EXIT_FAILURE, 0, _ ("multiple target directories specified"));
        cl.target_directory = optarg;
        break;
      case 'T': cl.no_target_directory = true; break;
      case PRESERVE_CONTEXT_OPTION:
        if (!s.selinux_enabled) {
          error (0, 0,
                 _ ("WARNING: ignoring --preserve-context; "
                    "this kernel is not SELinux-enabled"));
          break;
        }
        s.copy.keep_context = true;
        s.use_default_selinux_context = false;
        break;
      case 'Z':
        if (s.selinux_enabled) {
          s.use_default_selinux_context = false;
          if (optarg)
            cl.scontext = optarg;
          else
            s.copy.label_handle = get_labeling_handle ();
        } else if (optarg) {
          error (0, 0,
                 _ ("warning: ignoring --context; "
                    "it requires an SELinux-enabled kernel"));
        }
        break;
      case HELP_OPTION: usage (EXIT_SUCCESS);
      case VERSION_OPTION:
        version_etc (stdout, PROGRAM_NAME, package_name, Version, AUTHOR,
                     static_cast<char *> (nullptr));
        exit (EXIT_SUCCESS);
      default: usage (EXIT_FAILURE);
    }
  }
  cl.n_files = argc - optind;
  cl.file = argv + optind;
  return cl;
}

// Reports a usage error and ends the program.
[[noreturn]] void
usage_error (const char *format, const char *arg = nullptr)
{
  error (0, 0, format, arg);
  usage (EXIT_FAILURE);
}

// Decides the form from the operands and opens the target directory.
install_job
choose_form (const command_line &cl)
{
  install_job job {};
  job.n_files = cl.n_files;
  job.file = cl.file;
  job.target_dirfd = AT_FDCWD;
  job.mkdir_and_install = cl.mkdir_and_install;

  if (cl.dir_arg) {
    job.kind = install_job::form::directories;
    if (cl.n_files < 1)
      usage_error (_ ("missing file operand"));
    if (cl.no_target_directory && cl.n_files > 2)
      usage_error (_ ("extra operand %s"), q (cl.file[2]));
  } else if (cl.target_directory) {
    job.kind = install_job::form::into_directory;
    job.target_directory = cl.target_directory;
    if (cl.n_files < 1)
      usage_error (_ ("missing file operand"));
    if (cl.no_target_directory)
      error (EXIT_FAILURE, 0,
             _ ("cannot combine --target-directory (-t) "
                "and --no-target-directory (-T)"));
    job.target_dirfd = target_directory_operand (cl.target_directory);
    if (!target_dirfd_valid (job.target_dirfd) && !(cl.mkdir_and_install && errno == ENOENT))
      error (EXIT_FAILURE, errno, _ ("failed to access %s"), q (cl.target_directory));
  } else {
    job.kind = install_job::form::single_file;
    if (cl.n_files < 2) {
      if (cl.n_files == 1)
        usage_error (_ ("missing destination file operand after %s"), q (cl.file[0]));
      usage_error (_ ("missing file operand"));
    }
    if (cl.no_target_directory) {
      if (cl.n_files > 2)
        usage_error (_ ("extra operand %s"), q (cl.file[2]));
    } else {
      const char *last = cl.file[cl.n_files - 1];
      int fd = target_directory_operand (last);
      if (target_dirfd_valid (fd)) {
        job.kind = install_job::form::into_directory;
        job.target_dirfd = fd;
        job.target_directory = last;
        job.n_files--;
      } else if (cl.n_files > 2) {
        error (EXIT_FAILURE, errno, _ ("target %s"), q (last));
      }
    }
  }
  return job;
}

// Checks the command line and settles the rest of the settings, in the
// order that decides which complaint comes first. Returns what to do.
install_job
validate (const command_line &cl, install_settings &s)
{
  if (cl.dir_arg && s.strip_files)
    error (EXIT_FAILURE, 0, _ ("the strip option may not be used when installing a directory"));
  if (cl.dir_arg && cl.target_directory)
    error (EXIT_FAILURE, 0, _ ("target directory not allowed when installing a directory"));

  s.copy.backup_type =
      cl.make_backups ? xget_version (_ ("backup type"), cl.version_control_string) : BACKUP_NONE;
  set_simple_backup_suffix (cl.backup_suffix);

  if (s.copy.keep_context && (s.copy.label_handle || cl.scontext))
    error (EXIT_FAILURE, 0, _ ("cannot set target context and preserve it"));
  if (cl.scontext && setfscreatecon (cl.scontext) < 0)
    error (EXIT_FAILURE, errno, _ ("failed to set default file creation context to %s"),
           quote (cl.scontext));

  install_job job = choose_form (cl);

  if (cl.specified_mode) {
    struct mode_edit *change = mode_compile (cl.specified_mode);
    if (!change)
      error (EXIT_FAILURE, 0, _ ("invalid mode %s"), quote (cl.specified_mode));
    s.mode = mode_adjust (0, false, 0, change, nullptr);
    s.dir_mode = mode_adjust (0, true, 0, change, &s.dir_mode_bits);
    free (change);
  }

  if (cl.strip_program_specified && !s.strip_files)
    error (0, 0,
           _ ("WARNING: ignoring --strip-program option as -s option was "
              "not specified"));

  if (s.copy_only_if_needed && s.copy.keep_times)
    usage_error (_ ("options --compare (-C) and --preserve-timestamps are "
                    "mutually exclusive"));
  if (s.copy_only_if_needed && s.strip_files)
    usage_error (_ ("options --compare (-C) and --strip are mutually exclusive"));
  if (s.copy_only_if_needed && extra_mode (s.mode))
    error (0, 0,
           _ ("the --compare (-C) option is ignored when you specify a mode "
              "with non-permission bits"));

  if (cl.owner_name)
    s.owner_id = owner_id_of (cl.owner_name);
  if (cl.group_name)
    s.group_id = group_id_of (cl.group_name);
  return job;
}

// Installs each source into the target directory. With -D the directory
// may not exist yet: the first source creates it, and every source then
// uses the one descriptor.
int
install_into_directory (install_settings &s, const install_job &job)
{
  dest_info_init (&s.copy);
  int exit_status = EXIT_SUCCESS;
  int target_dirfd = job.target_dirfd;
  std::vector<std::string> made;
  for (int i = 0; i < job.n_files; i++) {
    char *to_relname;
    char *to = file_name_concat (job.target_directory, last_component (job.file[i]), &to_relname);
    if (!target_dirfd_valid (target_dirfd) && i == 0 && job.mkdir_and_install &&
        mkancesdirs_safe_wd (s, job.file[i], to, true, made)) {
      target_dirfd = open_safer (job.target_directory, O_PATH | O_DIRECTORY);
      if (!target_dirfd_valid (target_dirfd))
        error (0, errno, _ ("cannot open %s"), q (to));
    }
    if (!target_dirfd_valid (target_dirfd) ||
        !install_file_in_file (s, job.file[i], to, target_dirfd, to_relname))
      exit_status = EXIT_FAILURE;
    free (to);
  }
  if (exit_status != EXIT_SUCCESS)
    remove_made_directories (made);
  return exit_status;
}

int
run (install_settings &s, const install_job &job)
{
  switch (job.kind) {
    case install_job::form::directories:
      return savewd_process_files (job.n_files, job.file, process_dir, &s);
    case install_job::form::single_file: {
      hash_init ();
      std::vector<std::string> made;
      bool ok = (!job.mkdir_and_install ||
                 mkancesdirs_safe_wd (s, job.file[0], job.file[1], false, made)) &&
                install_file_in_file (s, job.file[0], job.file[1], AT_FDCWD, job.file[1]);
      if (!ok)
        remove_made_directories (made);
      return ok ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    case install_job::form::into_directory: hash_init (); return install_into_directory (s, job);
  }
  return EXIT_FAILURE;
}

}  // namespace

[[noreturn]] void
usage (int status)
{
  if (status != EXIT_SUCCESS) {
    fprintf (stderr, _ ("Try '%s --help' for more information.\n"), program_name);
    exit (status);
  }

  printf (_ ("Usage: %s [OPTION]... [-T] SOURCE DEST\n"
             "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
             "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
             "  or:  %s [OPTION]... -d DIRECTORY...\n"),
          program_name, program_name, program_name, program_name);
  fputs (_ ("\n"
            "This install program copies files (often just compiled) into destination\n"
            "locations you choose.  If you want to download and install a ready-to-use\n"
            "package on a qent/Linux system, you should instead be using a package manager\n"
            "like yum(1) or apt-get(1).\n"
            "\n"
            "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
            "the existing DIRECTORY, while setting permission modes and owner/group.\n"
            "In the 4th form, create all components of the given DIRECTORY(ies).\n"),
         stdout);
  fputs (_ ("\n"
            "Mandatory arguments to long options are mandatory for short options too.\n"),
         stdout);
  fputs (_ ("      --backup[=CONTROL]  make a backup of each existing destination file\n"
            "  -b                  like --backup but does not accept an argument\n"
            "  -c                  (ignored)\n"
            "  -C, --compare       compare content of source and destination files, and\n"
            "                        if no change to content, ownership, and permissions,\n"
            "                        do not modify the destination at all\n"
            "  -d, --directory     treat all arguments as directory names; create all\n"
            "                        components of the specified directories\n"
            "  -D                  create all leading components of DEST except the last,\n"
            "                        or all components of --target-directory,\n"
            "                        then copy SOURCE to DEST\n"
            "  -g, --group=GROUP   set group ownership, instead of process' current group\n"
            "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
            "  -o, --owner=OWNER   set ownership (super-user only)\n"
            "  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
            "                        to corresponding destination files\n"
            "  -s, --strip         strip symbol tables\n"
            "      --strip-program=PROGRAM  program used to strip binaries\n"
            "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
            "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
            "  -T, --no-target-directory  treat DEST as a normal file\n"
            "  -v, --verbose       print the name of each directory as it is created\n"
            "      --preserve-context  preserve SELinux security context\n"
            "  -Z                      set SELinux security context of destination\n"
            "                            file and each created directory to default type\n"
            "      --context[=CTX]     like -Z, or if CTX is specified then set the\n"
            "                            SELinux or SMACK security context to CTX\n"
            "      --help        display this help and exit\n"
            "      --version     output version information and exit\n"),
         stdout);
  fputs (_ ("\n"
            "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
            "The version control method may be selected via the --backup option or through\n"
            "the VERSION_CONTROL environment variable.  Here are the values:\n"
            "\n"),
         stdout);
  fputs (_ ("  none, off       never make backups (even if --backup is given)\n"
            "  numbered, t     make numbered backups\n"
            "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
            "  simple, never   always make simple backups\n"),
         stdout);
  emit_help_footer (PROGRAM_NAME);
  exit (status);
}

int
main (int argc, char **argv)
{
  install_settings s;
  s.selinux_enabled = is_selinux_enabled () > 0;

  set_program_name (argv[0]);
  // Setting the locale loads its files, which costs about as much as
  // installing a small file: it is set up when a message, a help or version
  // text or the name service first needs it. With SELinux on, the security
  // library reads its policy files with the locale's character classes,
  // as it always has; there it is set up now.
  if (s.selinux_enabled)
    set_frame_locale ();
  else
    defer_frame_locale ();
  atexit (close_stdin);
  // A new file not yet in place goes when the process ends early.
  remove_held_file_at_end ();

  s.copy = installing_copy_options ();
  // From here on every mode asked for is the mode a file gets.
  umask (0);

  command_line cl = parse_command_line (argc, argv, s);
  install_job job = validate (cl, s);
  return run (s, job);
}
