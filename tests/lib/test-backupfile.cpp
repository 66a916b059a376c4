/*
 * Exercises the backup library in a temporary directory: the names chosen for simple, existing and
 * numbered backups, renaming and linking a file to its backup, fitting names to the directory's
 * name limit, and a numbered backup in a directory that cannot be listed. Suffix and method
 * selection from arguments and the environment, subst_suffix, and renameatu with its fallback are
 * checked after that. The Backup fixture opens a descriptor on the directory, so every lookup goes
 * through the *at calls relative to it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backupfile.h"
#include "in-child.h"
#include "malloc-ptr.h"
#include "process.h"
#include "progname.h"
#include "renameatu.h"

namespace {

using Text = malloc_ptr<char>;

class Backup : public ::testing::Test {
 protected:
  void SetUp () override
  {
    set_program_name ("install");
    // The suffix is global state that some tests change, so each test starts again from "~".
    set_simple_backup_suffix ("~");
    dirfd = open (tmp.path ().c_str (), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (dirfd, 0);
  }
  void TearDown () override { close (dirfd); }

  void touch (const std::string &name, const std::string &contents = "")
  {
    testsupport::write_file (tmp / name, contents);
  }

  // Inode of the name itself, not of a link's target; equal inodes for two names show they are
  // links to one file.
  ino_t inode (const std::string &name)
  {
    struct stat st {};
    EXPECT_EQ (fstatat (dirfd, name.c_str (), &st, AT_SYMLINK_NOFOLLOW), 0) << name;
    return st.st_ino;
  }

  // Lets a test check that an operation left no extra entries in a subdirectory.
  std::set<std::string> names_in (const std::string &sub)
  {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator (tmp / sub))
      names.insert (e.path ().filename ());
    return names;
  }

  bool exists (const std::string &name)
  {
    struct stat st;
    return fstatat (dirfd, name.c_str (), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  testsupport::TempDir tmp;
  int dirfd = -1;
};

TEST_F (Backup, NamesForEachMethod)
{
  // Each case creates its present files, asks for a name and deletes them again. With f.~1~ and
  // f.~3~ the highest number is 3, so the next is f.~4~; f.~9~ gives f.~10~, one digit longer.
  // None of the fourth case's names counts as a numbered backup of f, so existing falls back to
  // f~, which is returned even though it is present.
  struct Case {
    backup_type type;
    std::vector<std::string> present;
    const char *file;
    const char *backup;
  } cases[] = {
    { BACKUP_EXISTING, {}, "f", "f~" },
    { BACKUP_EXISTING, { "f.~1~", "f.~3~" }, "f", "f.~4~" },
    { BACKUP_EXISTING, { "f.~9~" }, "f", "f.~10~" },
    { BACKUP_EXISTING,
      { "f.~0~", "f.~1x~", "f.~1~x", "g.~5~", "fx.~4~", "f.~~", "f~" },
      "f",
      "f~" },
    { BACKUP_NUMBERED, {}, "f", "f.~1~" },
    { BACKUP_NUMBERED, { "f.~2~", "f.~10~", "f.~7~" }, "f", "f.~11~" },
    { BACKUP_NUMBERED, { "f.~99~", "f.~100~" }, "f", "f.~101~" },
    { BACKUP_NUMBERED, { "f.~999~" }, "f", "f.~1000~" },
    // Compared as digit strings, so any width works.
    { BACKUP_NUMBERED, { "f.~12345678901234567890123~" }, "f", "f.~12345678901234567890124~" },
    { BACKUP_NUMBERED, { "f.~99999999999999999999~", "f.~5~" }, "f", "f.~100000000000000000000~" },
    { BACKUP_SIMPLE, { "f.~3~" }, "f", "f~" },
    { BACKUP_NUMBERED, { "sub/f.~2~" }, "sub/f", "sub/f.~3~" },
    { BACKUP_EXISTING, {}, "sub/f", "sub/f~" },
    // Trailing slashes do not count.
    { BACKUP_NUMBERED, { "sub/d.~1~" }, "sub/d/", "sub/d.~2~" },
  };
  // Holds the files of the cases whose names start with sub/.
  ASSERT_EQ (mkdir ((tmp / "sub").c_str (), 0755), 0);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE (::testing::Message () << "case " << n++ << ": " << c.backup);
    for (const std::string &name : c.present)
      touch (name);
    // The caller owns the returned name; Text frees it.
    Text name (find_backup_file_name (dirfd, c.file, c.type));
    EXPECT_STREQ (name.get (), c.backup);
    for (const std::string &name : c.present)
      unlinkat (dirfd, name.c_str (), 0);
  }
}

TEST_F (Backup, RenamingMakesSuccessiveNumberedBackups)
{
  touch ("f", "one");
  Text first (backup_file_rename (dirfd, "f", BACKUP_NUMBERED));
  ASSERT_STREQ (first.get (), "f.~1~");
  // The rename moves the file away, so a new one must be written before the second backup.
  EXPECT_FALSE (exists ("f"));
  touch ("f", "two");
  Text second (backup_file_rename (dirfd, "f", BACKUP_NUMBERED));
  ASSERT_STREQ (second.get (), "f.~2~");
  EXPECT_EQ (testsupport::read_file (tmp / "f.~1~"), "one");
  EXPECT_EQ (testsupport::read_file (tmp / "f.~2~"), "two");
}

TEST_F (Backup, SimpleBackupReplacesAnOlderOne)
{
  // Changes the global suffix; the next test's SetUp sets it back.
  set_simple_backup_suffix (".bak");
  touch ("f", "new");
  touch ("f.bak", "old");
  Text name (backup_file_rename (dirfd, "f", BACKUP_SIMPLE));
  ASSERT_STREQ (name.get (), "f.bak");
  EXPECT_EQ (testsupport::read_file (tmp / "f.bak"), "new");
  // Existing without numbered backups falls back to the simple suffix.
  touch ("g", "g");
  Text g (backup_file_rename (dirfd, "g", BACKUP_EXISTING));
  EXPECT_STREQ (g.get (), "g.bak");
}

// A backup by link leaves the file under its name and gives it the backup
// name too; a simple backup replaces an older one (also one that is
// already a name of the file), and nothing else is left in the directory.
TEST_F (Backup, LinkingKeepsTheFileUnderItsName)
{
  struct Case {
    backup_type type;
    std::vector<std::string> present;
    const char *backup;
  } cases[] = {
    { BACKUP_SIMPLE, {}, "f~" },
    { BACKUP_SIMPLE, { "f~" }, "f~" },
    { BACKUP_EXISTING, {}, "f~" },
    { BACKUP_EXISTING, { "f.~4~" }, "f.~5~" },
    { BACKUP_NUMBERED, { "f.~1~", "f~" }, "f.~2~" },
  };
  int n = 0;
  for (const auto &c : cases) {
    // Each case gets its own subdirectory, so files left by earlier cases cannot change its
    // result.
    std::string sub = "case" + std::to_string (n++);
    SCOPED_TRACE (sub);
    ASSERT_EQ (mkdirat (dirfd, sub.c_str (), 0755), 0);
    // Present files are expected to stay; in the simple cases the backup name is one of them, so
    // the set does not grow.
    std::set<std::string> expected = { "f", c.backup };
    for (const auto &p : c.present) {
      touch (sub + "/" + p, "older");
      expected.insert (p);
    }
    touch (sub + "/f", "data");
    Text name (backup_file_link (dirfd, (sub + "/f").c_str (), c.type));
    ASSERT_NE (name.get (), nullptr) << strerror (errno);
    EXPECT_EQ (name.get (), sub + "/" + c.backup);
    // Equal inodes show the backup is a hard link to f, not a copy.
    EXPECT_EQ (inode (sub + "/f"), inode (name.get ()));
    EXPECT_EQ (names_in (sub), expected);
  }

  // The backup is already a second name of the file: nothing to do.
  Text again (backup_file_link (dirfd, "case0/f", BACKUP_SIMPLE));
  ASSERT_NE (again.get (), nullptr) << strerror (errno);
  EXPECT_EQ (inode ("case0/f~"), inode ("case0/f"));
  EXPECT_EQ (names_in ("case0"), (std::set<std::string> { "f", "f~" }));

  errno = 0;
  // A missing source gives a null result with errno set to ENOENT.
  EXPECT_EQ (backup_file_link (dirfd, "absent", BACKUP_SIMPLE), nullptr);
  EXPECT_EQ (errno, ENOENT);
}

TEST_F (Backup, AVanishedFileIsReportedAsMissing)
{
  errno = 0;
  EXPECT_EQ (backup_file_rename (dirfd, "absent", BACKUP_SIMPLE), nullptr);
  EXPECT_EQ (errno, ENOENT);
}

TEST_F (Backup, LongNamesAreFittedToTheDirectoryLimit)
{
  // The table's lengths assume a limit of 255 bytes per name, so any other limit skips the test.
  long name_max = fpathconf (dirfd, _PC_NAME_MAX);
  if (name_max != 255)
    GTEST_SKIP () << "the temporary directory's name limit is " << name_max << ", not 255";
  // For 240 bytes, the name plus ".~1~" is 244 bytes, within the limit, so the numbered name is
  // used whole; a simple backup of 250 bytes gets "~" and is 251.
  struct Case {
    size_t length;
    backup_type type;
    size_t backup_length;
    bool keeps_whole_name;
  } cases[] = {
    // name.~1~ would be 257 bytes: the name and "~" instead.
    { 253, BACKUP_NUMBERED, 254, true },
    // 254 is not shorter than the usable 254: its first 253 bytes and "~".
    { 254, BACKUP_NUMBERED, 254, false },
    { 240, BACKUP_NUMBERED, 244, true },
    { 254, BACKUP_EXISTING, 254, false },
    // A simple backup is never shortened.
    { 250, BACKUP_SIMPLE, 251, true },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (::testing::Message () << c.length << " bytes, method " << c.type);
    std::string file (c.length, 'n');
    touch (file);
    Text name (backupfile_internal (dirfd, file.c_str (), c.type, true));
    ASSERT_NE (name, nullptr) << strerror (errno);
    EXPECT_EQ (strlen (name.get ()), c.backup_length);
    if (c.keeps_whole_name)
      EXPECT_EQ (std::string (name.get ()).substr (0, c.length), file);
    else
      EXPECT_EQ (std::string (name.get ()), file.substr (0, 253) + "~");
    // The backup must really exist; removing it keeps it from affecting the name chosen in the
    // next case.
    EXPECT_TRUE (exists (name.get ()));
    unlinkat (dirfd, name.get (), 0);
  }
}

TEST_F (Backup, UnreadableDirectoryDoesNotLoopOnATakenNumber)
{
  // Without read permission the scan sees nothing, so the numbered name is
  // always .~1~; when that exists the rename must fail, not repeat.
  std::string d = tmp / "d";
  // The user nobody must be able to pass through the temporary directory, so it is opened to
  // others; if a directory above it still blocks nobody, the test is skipped.
  ASSERT_EQ (chmod (tmp.path ().c_str (), 0755), 0);
  if (!testsupport::nobody_can_enter (tmp.path ()))
    GTEST_SKIP () << "the user nobody cannot reach " << tmp.path ();
  ASSERT_EQ (mkdir (d.c_str (), 0700), 0);
  testsupport::write_file (d + "/f", "current");
  testsupport::write_file (d + "/f.~1~", "older");
  // nobody owns the directory and both files, so the permissions set next apply to it as owner.
  for (const std::string &p : { d, d + "/f", d + "/f.~1~" })
    ASSERT_EQ (chown (p.c_str (), testsupport::nobody_uid (), testsupport::nobody_gid ()), 0);
  // 0300 lets the owner create entries in and enter the directory, but not list it.
  ASSERT_EQ (chmod (d.c_str (), 0300), 0);

  testsupport::Outcome r = testsupport::in_child (
      [&] {
        // If the backup kept retrying, SIGALRM would end the child after 20 seconds and r.signal
        // would show it.
        alarm (20);
        char *name = backupfile_internal (AT_FDCWD, (d + "/f").c_str (), BACKUP_NUMBERED, true);
        if (name)
          return 10;
        // Distinct codes tell a wrong success (10) from a wrong errno (11).
        return errno == EEXIST ? 0 : 11;
      },
      testsupport::as_nobody ());
  EXPECT_EQ (r.signal, 0) << "the backup kept retrying";
  EXPECT_EQ (r.status, 0);
  // Read permission is restored so the files can be checked and the tree removed.
  chmod (d.c_str (), 0700);
  // Both files keep their contents, so the failed attempt replaced nothing.
  EXPECT_EQ (testsupport::read_file (d + "/f"), "current");
  EXPECT_EQ (testsupport::read_file (d + "/f.~1~"), "older");
}

// Not a fixture test: it touches only the global suffix and the environment.
TEST (BackupSuffix, EnvironmentAndRefusedSuffixes)
{
  struct Case {
    const char *arg;
    const char *env;  // null: unset
    const char *suffix;
  } cases[] = {
    { ".bak", nullptr, ".bak" }, { "/tmp/x", nullptr, "~" },    { "a/b", nullptr, "~" },
    { "", nullptr, "~" },        { nullptr, ".orig", ".orig" }, { nullptr, "", "~" },
    { nullptr, "x/y", "~" },     { nullptr, nullptr, "~" },     { "_old", ".orig", "_old" },
  };
  for (const Case &c : cases) {
    if (c.env)
      setenv ("SIMPLE_BACKUP_SUFFIX", c.env, 1);
    else
      unsetenv ("SIMPLE_BACKUP_SUFFIX");
    // An argument wins over SIMPLE_BACKUP_SUFFIX, as "_old" over ".orig"; an empty suffix or one
    // containing a slash is refused, and in these cases the result is then "~".
    set_simple_backup_suffix (c.arg);
    EXPECT_STREQ (simple_backup_suffix, c.suffix)
        << (c.arg ? c.arg : "(none)") << " with " << (c.env ? c.env : "(unset)");
  }
  // Leaves the environment and the global suffix as the other tests expect them.
  unsetenv ("SIMPLE_BACKUP_SUFFIX");
  set_simple_backup_suffix ("~");
}

TEST (BackupVersion, CommandLineThenEnvironment)
{
  struct Case {
    const char *arg;
    const char *env;
    backup_type type;
  } cases[] = {
    { nullptr, "t", BACKUP_NUMBERED },        { "nu", nullptr, BACKUP_NUMBERED },
    { "", "never", BACKUP_SIMPLE },           { nullptr, nullptr, BACKUP_EXISTING },
    { nullptr, "", BACKUP_EXISTING },         { "off", "t", BACKUP_NONE },
    { "existing", nullptr, BACKUP_EXISTING }, { "si", nullptr, BACKUP_SIMPLE },
  };
  for (const Case &c : cases) {
    if (c.env)
      setenv ("VERSION_CONTROL", c.env, 1);
    else
      unsetenv ("VERSION_CONTROL");
    // The argument decides when it is given and nonempty; otherwise VERSION_CONTROL is read, and
    // an unset or empty variable gives existing backups, while "off" with "t" gives none because
    // the argument wins.
    EXPECT_EQ (xget_version ("backup type", c.arg), c.type)
        << (c.arg ? c.arg : "(none)") << " with " << (c.env ? c.env : "(unset)");
  }
  unsetenv ("VERSION_CONTROL");
  setenv ("VERSION_CONTROL", "t", 1);
  // Expected to give existing backups even with VERSION_CONTROL set to "t", unlike xget_version
  // above.
  EXPECT_EQ (get_version ("backup type", nullptr), BACKUP_EXISTING);
  unsetenv ("VERSION_CONTROL");
}

TEST (BackupVersion, BadNamesEndTheProgram)
{
  struct Case {
    const char *arg;
    const char *env;
    const char *first_line;
  } cases[] = {
    { "n", nullptr, "install: ambiguous argument 'n' for 'backup type'\n" },
    { "bogus", nullptr, "install: invalid argument 'bogus' for 'backup type'\n" },
    { nullptr, "nope", "install: invalid argument 'nope' for '$VERSION_CONTROL'\n" },
  };
  for (const Case &c : cases) {
    testsupport::Outcome r = testsupport::in_child ([&] {
      // These tests have no fixture, so the child sets the name that the messages start with.
      set_program_name ("install");
      if (c.env)
        setenv ("VERSION_CONTROL", c.env, 1);
      else
        unsetenv ("VERSION_CONTROL");
      xget_version ("backup type", c.arg);
      return 0;
    });
    // Status 1 with the full listing and help hint, whether the bad name came from the argument
    // or, named as '$VERSION_CONTROL', from the environment.
    EXPECT_EQ (r.status, 1);
    EXPECT_EQ (r.err, std::string (c.first_line) + "Valid arguments are:\n"
                                                   "  - 'none', 'off'\n"
                                                   "  - 'simple', 'never'\n"
                                                   "  - 'existing', 'nil'\n"
                                                   "  - 'numbered', 't'\n"
                                                   "Try 'install --help' for more information.\n");
  }
}

TEST (SubstSuffix, ReplacesFromThePosition)
{
  const char *name = "dir/f";
  // name + 5 is the terminating null of "dir/f", so "~" is appended; in "a.c", source + 1 points
  // at ".c", which ".o" replaces.
  Text appended (subst_suffix (name, name + 5, "~"));
  EXPECT_STREQ (appended.get (), "dir/f~");
  const char *source = "a.c";
  Text replaced (subst_suffix (source, source + 1, ".o"));
  EXPECT_STREQ (replaced.get (), "a.o");
}

class Rename : public ::testing::Test {
 protected:
  // src, dst, a directory and a dangling link are the kinds of source and destination the rename
  // cases need.
  void SetUp () override
  {
    dirfd = open (tmp.path ().c_str (), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (dirfd, 0);
    testsupport::write_file (tmp / "src", "s");
    testsupport::write_file (tmp / "dst", "d");
    ASSERT_EQ (mkdir ((tmp / "dir").c_str (), 0755), 0);
    ASSERT_EQ (symlink ("nowhere", (tmp / "dangling").c_str ()), 0);
  }
  void TearDown () override { close (dirfd); }

  testsupport::TempDir tmp;
  int dirfd = -1;
};

TEST_F (Rename, NoReplaceNativeAndEmulated)
{
  using RenameFn = int (*) (int, const char *, int, const char *, unsigned int);
  // The cases run in order and share state: "src" to "new" moves src away, then "new" to "dst"
  // replaces dst with src's contents, which is why dst reads "s" after each pass.
  struct Case {
    const char *src;
    const char *dst;
    unsigned flags;
    int error;  // 0: succeeds
  } cases[] = {
    { "src", "dst", RENAME_NOREPLACE, EEXIST },
    { "src", "dangling", RENAME_NOREPLACE, EEXIST },  // a link counts, not its target
    { "src", "dir", RENAME_NOREPLACE, EEXIST },
    { "src", "new", RENAME_NOREPLACE, 0 },
    { "new", "src/", 0, ENOTDIR },
    { "new/", "other", 0, ENOTDIR },
    { "new", "dst", 0, 0 },
    { "dst", "dir", 0, EISDIR },
    { "dst", "x", RENAME_EXCHANGE | RENAME_NOREPLACE, -1 },
  };
  // The same table runs against both functions; the second pass is labelled emulated in the trace.
  for (RenameFn fn : { renameatu, renameatu_fallback }) {
    bool emulated = fn == renameatu_fallback;
    // The first pass left no src and removed dst, so both are rewritten before the second pass.
    testsupport::write_file (tmp / "src", "s");
    testsupport::write_file (tmp / "dst", "d");
    for (const Case &c : cases) {
      SCOPED_TRACE (::testing::Message ()
                    << (emulated ? "emulated " : "native ") << c.src << " -> " << c.dst);
      if (c.error == -1) {
        // Flags other than no-replace cannot be emulated.
        EXPECT_EQ (fn (dirfd, c.src, dirfd, c.dst, c.flags), -1);
        EXPECT_EQ (errno, EOPNOTSUPP) << strerror (errno);
        continue;
      }
      // Cleared so that a failing success case does not print a stale error.
      errno = 0;
      int result = fn (dirfd, c.src, dirfd, c.dst, c.flags);
      if (c.error == 0)
        EXPECT_EQ (result, 0) << strerror (errno);
      else {
        EXPECT_EQ (result, -1);
        EXPECT_EQ (errno, c.error) << strerror (errno);
      }
    }
    EXPECT_EQ (testsupport::read_file (tmp / "dst"), "s");
    unlinkat (dirfd, "dst", 0);
  }
}

}  // namespace
