// The condition evaluator, run as the built programs test and [: each row
// is the words of an expression, the exit status and what standard error
// says.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "locales.h"
#include "process.h"

namespace {

using Words = std::vector<std::string>;

// One run of the test program: the words after the program name, the expected exit status, and the
// standard error text.
struct Row {
  Words words;
  int status;
  std::string message;  // without the program-name prefix; empty for none
};

const std::string &
program ()
{
  // The function-local static computes the build path once and shares it among all rows.
  static const std::string path = testsupport::build_path ("src/test");
  return path;
}

// Brackets each word so empty words and spaces stay visible in failure output, showing at most 12;
// with 20000 "(" words it gives twelve "[(]" followed by " and 19988 more words".
std::string
describe (const Words &words)
{
  constexpr size_t shown = 12;
  std::string s;
  for (size_t i = 0; i < words.size () && i < shown; ++i)
    s += (s.empty () ? "[" : " [") + words[i] + "]";
  if (words.size () > shown)
    s += " and " + std::to_string (words.size () - shown) + " more words";
  return s.empty () ? "(no words)" : s;
}

// Runs the program once per row with the given options; standard error must be exactly "PATH:
// message\n", or empty when the row has no message, and standard output must always stay empty.
void
check (const std::vector<Row> &rows, const testsupport::RunOptions &options = {})
{
  for (const Row &row : rows) {
    Words argv = { program () };
    argv.insert (argv.end (), row.words.begin (), row.words.end ());
    testsupport::Outcome r = testsupport::run (argv, options);
    const std::string expected_err =
        row.message.empty () ? "" : program () + ": " + row.message + "\n";
    EXPECT_EQ (r.status, row.status) << describe (row.words);
    EXPECT_EQ (r.err, expected_err) << describe (row.words);
    EXPECT_EQ (r.out, "") << describe (row.words);
  }
}

// --- words, counting rules and grammar --------------------------------------

TEST (Condition, CountingRulesOfShortExpressions)
{
  // The number of words picks the rule: one word is true when non-empty, even an operator such as
  // "-z", "!" or "]"; with two, a leading "!" negates that test; with three, a binary operator in
  // the middle comes before "!" and parentheses. Status 1 means false, 2 an error.
  check ({
      { {}, 1, "" },
      { { "" }, 1, "" },
      { { "-z" }, 0, "" },
      { { "-n" }, 0, "" },
      { { "!" }, 0, "" },
      { { "(" }, 0, "" },
      { { "-f" }, 0, "" },
      { { "--help" }, 0, "" },
      { { "--version" }, 0, "" },
      { { "]" }, 0, "" },
      { { "a", "=", "a", "]" }, 2, "extra argument ‘]’" },  // a closing "]" is a word too
      { { "!", "x" }, 1, "" },
      { { "!", "" }, 0, "" },
      { { "!", "!" }, 1, "" },
      { { "x", "y" }, 2, "missing argument after ‘y’" },
      { { "-q", "x" }, 2, "‘-q’: unary operator expected" },
      { { "--", "x" }, 2, "‘--’: unary operator expected" },
      { { "-n", "" }, 1, "" },
      { { "-z", "" }, 0, "" },
      { { "-x", "-a" }, 1, "" },  // a unary test of the file "-a"
      // A binary operator in the middle wins over "!" and parentheses.
      { { "!", "=", "!" }, 0, "" },
      { { "(", "=", ")" }, 1, "" },
      { { "!", "-n", "" }, 0, "" },
      { { "(", "", ")" }, 1, "" },
      { { "(", "x", ")" }, 0, "" },
      { { "(", "a", "b" }, 2, "‘a’: binary operator expected" },
      { { "a", "b", "c" }, 2, "‘b’: binary operator expected" },
      { { "x", "-a", "" }, 1, "" },
      { { "x", "-o", "" }, 0, "" },
      { { "!", "x", "-o", "x" }, 1, "" },  // four words: the negation of the rest
      { { "(", "!", "x", ")" }, 1, "" },
      { { "(", "-n", "x", ")" }, 0, "" },
      { { "!", "!", "=", "!" }, 1, "" },
      // The words after the expression are reported from the first left.
      { { "a", "b", "c", "d" }, 2, "extra argument ‘b’" },
  });
}

TEST (Condition, GeneralGrammar)
{
  // -a binds tighter than -o and both group to the left; the error rows show each message naming
  // the word where an operand or ")" was expected.
  check ({
      // -a binds tighter than -o, both to the left.
      { { "", "-a", "b", "-o", "c" }, 0, "" },
      { { "a", "-o", "b", "-a", "" }, 0, "" },
      { { "", "-o", "b", "-a", "" }, 1, "" },
      { { "a", "-a", "b", "-a", "" }, 1, "" },
      // With more than four words "!" applies to the next primary only.
      { { "!", "x", "-o", "x", "-a", "x" }, 0, "" },
      { { "!", "!", "x", "-a", "x" }, 0, "" },
      { { "1", "-eq", "1", "-a", "-n", "x" }, 0, "" },
      { { "(", "a", "-a", "b", ")", "-a", "" }, 1, "" },
      { { "(", "!", "", ")", "-o", "" }, 0, "" },
      { { "(", "a", "-a", "b" }, 2, "‘)’ expected" },
      { { "(", "a", ")", "b" }, 2, "extra argument ‘b’" },
      { { "(", "a", "-a", "b", "c", "d" }, 2, "‘)’ expected, found ‘c’" },
      { { "x", "-a", "-f" }, 2, "missing argument after ‘-f’" },
      { { "x", "-a", "!" }, 2, "missing argument after ‘!’" },
      { { "x", "-a", "x", "-o" }, 2, "missing argument after ‘-o’" },
      { { "x", "-a", "(" }, 2, "missing argument after ‘(’" },
      // Every operand is evaluated: no short-circuit past a false -a or a
      // true -o.
      { { "", "-a", "-t", "x" }, 2, "invalid integer ‘x’" },
      { { "a", "-o", "1", "-eq", "x" }, 2, "invalid integer ‘x’" },
  });
}

// --- deep expressions --------------------------------------------------------

// UNIT repeated TIMES, between HEAD and TAIL.
Words
repeated (const Words &head, const Words &unit, size_t times, const Words &tail = {})
{
  // Returns head, then times copies of unit, then tail: repeated ({"x"}, {"-a", "x"}, 2) gives x
  // -a x -a x.
  Words words = head;
  for (size_t i = 0; i < times; ++i)
    words.insert (words.end (), unit.begin (), unit.end ());
  words.insert (words.end (), tail.begin (), tail.end ());
  return words;
}

TEST (Condition, DeepExpressionsEndInAStatus)
{
  const std::string too_deep = "expression nested too deeply";
  // A 1 MiB stack, as after "ulimit -s 1024"; the kernel then passes at
  // most a quarter of it in arguments, some 20000 short words.
  testsupport::RunOptions small_stack;
  small_stack.stack_limit = 1024 * 1024;
  // Under the 1 MiB stack, deep input must still end in status 2 with a message, not a crash; 1000
  // nested groups are evaluated but 1001 are refused, so the depth limit falls between them. Long
  // -a and -o chains are flat and still evaluate.
  check (
      {
          { repeated ({}, { "(" }, 20000), 2, too_deep },
          { repeated ({}, { "!", "(" }, 10000), 2, too_deep },
          { repeated ({}, { "!" }, 20000), 2, "missing argument after ‘!’" },
          { repeated ({ "x" }, { "-a", "x" }, 10000), 0, "" },
          { repeated ({ "" }, { "-o", "" }, 10000), 1, "" },
          { repeated ({ "x" }, { "-o", "x", "-a", "" }, 5000), 0, "" },
          // A thousand groups inside one another are still evaluated.
          { repeated (repeated ({}, { "(" }, 1000), { "x", "-a", "x" }, 1,
                      repeated ({}, { ")" }, 1000)),
            0, "" },
          { repeated (repeated ({}, { "(" }, 1001), { "x", "-a", "x" }, 1,
                      repeated ({}, { ")" }, 1001)),
            2, too_deep },
      },
      small_stack);
  // More words than a small stack lets through, under the usual one.
  check ({
      { repeated ({}, { "(" }, 100000), 2, too_deep },
      { repeated ({}, { "!" }, 100000), 2, "missing argument after ‘!’" },
  });
}

// --- integers and strings ----------------------------------------------------

TEST (Condition, IntegerComparisons)
{
  // Integers may carry surrounding blanks and one sign; leading zeros are ignored, "-0" equals 0,
  // and numbers longer than any machine word compare exactly by sign and digits. In a message a
  // newline in the word shows as \n.
  check ({
      { { " 12 ", "-eq", "+12" }, 0, "" },
      { { "012", "-eq", "12" }, 0, "" },
      { { "\t5", "-eq", "5\t" }, 0, "" },
      { { "-0", "-eq", "0" }, 0, "" },
      { { "-0", "-lt", "0" }, 1, "" },
      { { "0", "-gt", "-000" }, 1, "" },
      { { "12345678901234567890123", "-gt", "1" }, 0, "" },
      { { "12345678901234567890123", "-gt", "12345678901234567890124" }, 1, "" },
      { { "-12345678901234567890123", "-lt", "-12345678901234567890122" }, 0, "" },
      { { "-12345678901234567890123", "-lt", "1" }, 0, "" },
      { { "99999999999999999999", "-lt", "100000000000000000000" }, 0, "" },
      { { "0010", "-gt", "9" }, 0, "" },
      { { "1", "-lt", "2" }, 0, "" },
      { { "2", "-lt", "1" }, 1, "" },
      { { "2", "-le", "2" }, 0, "" },
      { { "3", "-le", "2" }, 1, "" },
      { { "2", "-gt", "1" }, 0, "" },
      { { "1", "-gt", "1" }, 1, "" },
      { { "1", "-ge", "1" }, 0, "" },
      { { "0", "-ge", "1" }, 1, "" },
      { { "1", "-ne", "2" }, 0, "" },
      { { "1", "-ne", "1" }, 1, "" },
      { { "-5", "-lt", "3" }, 0, "" },
      { { "3", "-gt", "-5" }, 0, "" },
      { { "-5", "-lt", "-3" }, 0, "" },
      { { "-3", "-lt", "-5" }, 1, "" },
      { { "1.5", "-eq", "1" }, 2, "invalid integer ‘1.5’" },
      { { "x", "-eq", "1" }, 2, "invalid integer ‘x’" },
      { { "1", "-eq", "" }, 2, "invalid integer ‘’" },
      { { "1 2", "-eq", "12" }, 2, "invalid integer ‘1 2’" },
      { { "+-1", "-eq", "1" }, 2, "invalid integer ‘+-1’" },
      { { "-", "-eq", "1" }, 2, "invalid integer ‘-’" },
      { { "x\ny", "-eq", "1" }, 2, "invalid integer ‘x\\ny’" },
      // Length forms.
      { { "-l", "abc", "-eq", "3" }, 0, "" },
      { { "3", "-eq", "-l", "abc" }, 0, "" },
      { { "-l", "", "-eq", "0" }, 0, "" },
      { { "-l", "abcd", "-gt", "-l", "abc" }, 0, "" },
      { { "-l", "abc", "-nt", "x" }, 2, "-nt does not accept -l" },
      { { "x", "-ot", "-l", "y" }, 2, "-ot does not accept -l" },
      { { "-l", "x", "-ef", "-l", "y" }, 2, "-ef does not accept -l" },
  });
}

TEST (Condition, StringComparisons)
{
  // Strings compare byte for byte, so a trailing blank makes two words differ.
  check ({
      { { "a", "=", "a" }, 0, "" },
      { { "a", "==", "a" }, 0, "" },
      { { "a", "=", "b" }, 1, "" },
      { { "a", "!=", "b" }, 0, "" },
      { { "a", "!=", "a" }, 1, "" },
      { { "", "=", "" }, 0, "" },
      { { "a", "=", "a " }, 1, "" },
      // With three words there is no length form: "-l" is the operand.
      { { "a", "=", "-l" }, 1, "" },
      { { "-l", "=", "-l" }, 0, "" },
      // A string operator takes no length form: "-l" is skipped on either
      // side and the word after it is compared.
      { { "-l", "a", "=", "a" }, 0, "" },
      { { "a", "=", "-l", "a" }, 0, "" },
      { { "a", "!=", "-l", "a" }, 1, "" },
      // There are no ordering operators.
      { { "a", "<", "b" }, 2, "‘<’: binary operator expected" },
  });
}

TEST (Condition, MessagesUseThePosixLocaleMarks)
{
  // Under LC_ALL=POSIX the quotes are plain apostrophes, an apostrophe inside the word is escaped
  // as \', and bytes outside ASCII appear as octal escapes.
  testsupport::RunOptions posix;
  posix.env["LC_ALL"] = "POSIX";
  check (
      {
          { { "-q", "x" }, 2, "'-q': unary operator expected" },
          { { "x", "y" }, 2, "missing argument after 'y'" },
          { { "(", "a", "-a", "b", "c", "d" }, 2, "')' expected, found 'c'" },
          { { "it's", "-eq", "1" }, 2, "invalid integer 'it\\'s'" },
          { { "é", "-eq", "1" }, 2, "invalid integer '\\303\\251'" },
      },
      posix);
}

// --- files -------------------------------------------------------------------

class ConditionFiles : public testing::Test {
 protected:
  // Each test gets a fresh directory, used as the program's working directory so rows can name
  // files relatively; the 0755 lets a run under another uid enter it.
  void SetUp () override
  {
    chmod (dir_.path ().c_str (), 0755);  // reachable for an unprivileged run too
    options_.cwd = dir_.path ();
    testsupport::write_file (dir_ / "reg", "data\n");
    testsupport::write_file (dir_ / "empty", "");
    ASSERT_EQ (mkdir ((dir_ / "dir").c_str (), 0755), 0);
    // Both links hold relative targets, resolved inside the directory: "link" to the regular file
    // and "dangling" to a name that never exists.
    ASSERT_EQ (symlink ("reg", (dir_ / "link").c_str ()), 0);
    ASSERT_EQ (symlink ("missing", (dir_ / "dangling").c_str ()), 0);
    ASSERT_EQ (mkfifo ((dir_ / "fifo").c_str (), 0644), 0);
    make_socket (dir_ / "sock");
    make_file ("suid", 04755);
    make_file ("sgid", 02755);
    ASSERT_EQ (mkdir ((dir_ / "sticky").c_str (), 0755), 0);
    // The sticky bit is set by chmod after mkdir, since the mode given to mkdir is reduced by the
    // umask.
    ASSERT_EQ (chmod ((dir_ / "sticky").c_str (), 01777), 0);
  }

  // Writes one byte, so the file is non-empty, then sets the exact mode with chmod, which, unlike
  // creation, ignores the umask.
  void make_file (const std::string &name, mode_t mode)
  {
    testsupport::write_file (dir_ / name, "x");
    ASSERT_EQ (chmod ((dir_ / name).c_str (), mode), 0);
  }

  // Binding an AF_UNIX socket creates the socket file, which stays after the descriptor is closed;
  // the full path and its NUL must fit in sun_path, so a long temporary path fails the assertion.
  void make_socket (const std::string &path)
  {
    int fd = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT (path.size (), sizeof addr.sun_path);
    memcpy (addr.sun_path, path.c_str (), path.size () + 1);
    ASSERT_EQ (bind (fd, reinterpret_cast<sockaddr *> (&addr), sizeof addr), 0);
    close (fd);
  }

  // Sets the access then the modification time to the second and nanosecond; flag 0 means a
  // symbolic link's target is changed.
  void set_times (const std::string &name, timespec atime, timespec mtime)
  {
    timespec times[2] = { atime, mtime };
    ASSERT_EQ (utimensat (AT_FDCWD, (dir_ / name).c_str (), times, 0), 0);
  }

  testsupport::TempDir dir_;
  testsupport::RunOptions options_;
};

// The first block device in /dev, if the system shows one.
std::string
find_block_device ()
{
  // Returns the first entry, in readdir order, whose stat, following links, shows a block device;
  // an empty string when /dev can't be opened or holds none.
  DIR *d = opendir ("/dev");
  if (d == nullptr)
    return "";
  std::string found;
  while (dirent *e = readdir (d)) {
    struct stat st;
    std::string path = std::string ("/dev/") + e->d_name;
    if (stat (path.c_str (), &st) == 0 && S_ISBLK (st.st_mode)) {
      found = path;
      break;
    }
  }
  closedir (d);
  return found;
}

// Type tests follow symbolic links while -h and -L look at the link itself, so "dangling" is a
// link but does not exist for -e.
TEST_F (ConditionFiles, TypesAndModeBits)
{
  check (
      {
          { { "-e", "reg" }, 0, "" },
          { { "-e", "missing" }, 1, "" },
          { { "-e", "dangling" }, 1, "" },
          { { "-e", "" }, 1, "" },
          { { "-f", "reg" }, 0, "" },
          { { "-f", "dir" }, 1, "" },
          { { "-f", "link" }, 0, "" },  // symbolic links are followed
          { { "-f", "missing" }, 1, "" },
          { { "-d", "dir" }, 0, "" },
          { { "-d", "reg" }, 1, "" },
          { { "-h", "link" }, 0, "" },
          { { "-L", "link" }, 0, "" },
          { { "-L", "dangling" }, 0, "" },
          { { "-h", "reg" }, 1, "" },
          { { "-h", "missing" }, 1, "" },
          { { "-p", "fifo" }, 0, "" },
          { { "-p", "reg" }, 1, "" },
          { { "-S", "sock" }, 0, "" },
          { { "-S", "fifo" }, 1, "" },
          { { "-c", "/dev/null" }, 0, "" },
          { { "-c", "reg" }, 1, "" },
          { { "-b", "reg" }, 1, "" },
          { { "-b", "/dev/null" }, 1, "" },
          { { "-s", "reg" }, 0, "" },
          { { "-s", "empty" }, 1, "" },
          { { "-s", "missing" }, 1, "" },
          { { "-u", "suid" }, 0, "" },
          { { "-u", "sgid" }, 1, "" },
          { { "-g", "sgid" }, 0, "" },
          { { "-g", "suid" }, 1, "" },
          { { "-k", "sticky" }, 0, "" },
          { { "-k", "dir" }, 1, "" },
          { { "-O", "reg" }, 0, "" },
          { { "-G", "reg" }, 0, "" },
          { { "-O", "missing" }, 1, "" },
          { { "-e" }, 0, "" },  // one word: a non-empty string
          { { "-d", "dir", "-a", "-f", "reg", "-a", "!", "-e", "missing" }, 0, "" },
          { { "-f", "reg", "-a", "-e" }, 2, "missing argument after ‘-e’" },
      },
      options_);

  // The block device rows run only when /dev has one; skipping after the earlier check keeps their
  // results.
  const std::string block = find_block_device ();
  if (block.empty ())
    GTEST_SKIP () << "no block device visible in /dev";
  check ({ { { "-b", block }, 0, "" }, { { "-c", block }, 1, "" } }, options_);
}

TEST_F (ConditionFiles, ModificationAfterAccess)
{
  make_file ("newer", 0644);
  make_file ("older", 0644);
  make_file ("nanos", 0644);
  // -N is true when the modification time is after the access time: "newer" and "older" swap the
  // two, and "nanos" differs by one nanosecond, which must still count.
  set_times ("newer", { 1000, 0 }, { 2000, 0 });
  set_times ("older", { 2000, 0 }, { 1000, 0 });
  set_times ("nanos", { 1000, 5 }, { 1000, 6 });
  check ({ { { "-N", "newer" }, 0, "" },
           { { "-N", "older" }, 1, "" },
           { { "-N", "nanos" }, 0, "" },
           { { "-N", "missing" }, 1, "" } },
         options_);
}

TEST_F (ConditionFiles, ModificationTimesAndIdentity)
{
  make_file ("old", 0644);
  make_file ("new", 0644);
  // Only the nanoseconds differ.
  set_times ("old", { 1000, 0 }, { 1000, 100 });
  set_times ("new", { 1000, 0 }, { 1000, 200 });
  // The hard link shares the inode of "old", so -ef is true, while "soft" is followed to "new".
  ASSERT_EQ (link ((dir_ / "old").c_str (), (dir_ / "hard").c_str ()), 0);
  ASSERT_EQ (symlink ("new", (dir_ / "soft").c_str ()), 0);
  // An existing file is newer than a missing one and a missing file older than an existing one;
  // two missing files are neither, and -ef is false whenever a file is missing.
  check (
      {
          { { "new", "-nt", "old" }, 0, "" },
          { { "old", "-nt", "new" }, 1, "" },
          { { "old", "-nt", "old" }, 1, "" },
          { { "old", "-ot", "new" }, 0, "" },
          { { "new", "-ot", "old" }, 1, "" },
          { { "old", "-ot", "old" }, 1, "" },
          { { "old", "-nt", "missing" }, 0, "" },
          { { "missing", "-nt", "old" }, 1, "" },
          { { "missing", "-nt", "missing" }, 1, "" },
          { { "missing", "-ot", "old" }, 0, "" },
          { { "old", "-ot", "missing" }, 1, "" },
          { { "missing", "-ot", "missing" }, 1, "" },
          { { "soft", "-nt", "old" }, 0, "" },  // links are followed
          { { "old", "-ef", "hard" }, 0, "" },
          { { "old", "-ef", "new" }, 1, "" },
          { { "soft", "-ef", "new" }, 0, "" },
          { { "old", "-ef", "missing" }, 1, "" },
          { { "missing", "-ef", "missing" }, 1, "" },
      },
      options_);
}

TEST_F (ConditionFiles, PermissionsOfTheEffectiveUser)
{
  // The same bits for owner, group and others, so that the owner's view
  // and an outsider's agree.
  make_file ("none", 0000);
  make_file ("readable", 0444);
  make_file ("writable", 0222);
  make_file ("executable", 0111);
  ASSERT_EQ (mkdir ((dir_ / "closed-dir").c_str (), 0755), 0);
  make_file ("closed-dir/inner", 0644);
  // The directory is closed only after "inner" is created in it; afterwards an unprivileged lookup
  // of closed-dir/inner fails, so even -e is false.
  ASSERT_EQ (chmod ((dir_ / "closed-dir").c_str (), 0000), 0);

  // as_root and unprivileged are the expected statuses for each identity: as root -r and -w are
  // true whatever the bits and so is -x for the directory, but a regular file needs an x bit.
  struct Case {
    const char *op;
    const char *file;
    int as_root;
    int unprivileged;
  } cases[] = {
    { "-r", "none", 0, 1 },
    { "-w", "none", 0, 1 },
    { "-x", "none", 1, 1 },
    { "-r", "readable", 0, 0 },
    { "-w", "readable", 0, 1 },
    { "-x", "readable", 1, 1 },
    { "-r", "writable", 0, 1 },
    { "-w", "writable", 0, 0 },
    { "-x", "writable", 1, 1 },
    { "-r", "executable", 0, 1 },
    { "-w", "executable", 0, 1 },
    { "-x", "executable", 0, 0 },
    { "-x", "closed-dir", 0, 1 },
    { "-r", "missing", 1, 1 },
    // A name that cannot be looked up is no file at all.
    { "-e", "closed-dir/inner", 0, 1 },
    { "-f", "closed-dir/inner", 0, 1 },
  };
  std::vector<Row> own, outsider;
  for (const Case &c : cases) {
    // own picks the column matching our effective uid, while outsider always expects the
    // unprivileged results.
    own.push_back ({ { c.op, c.file }, geteuid () == 0 ? c.as_root : c.unprivileged, "" });
    outsider.push_back ({ { c.op, c.file }, c.unprivileged, "" });
  }
  check (own, options_);

  // Only root can run the program under another uid, so without root the outsider pass is skipped;
  // own already held the unprivileged expectations.
  if (geteuid () != 0)
    GTEST_SKIP () << "not root: the unprivileged rows ran as ourselves";
  testsupport::RunOptions nobody = options_;
  // The uid and gid differ from those that own the fixture files, so the outsider gets neither
  // owner nor group rights.
  nobody.uid = 65534;
  nobody.gid = 65534;
  check (outsider, nobody);
  // Owner and group are judged against the effective IDs too.
  check ({ { { "-O", "reg" }, 1, "" }, { { "-G", "reg" }, 1, "" } }, nobody);
}

// --- terminals and streams -----------------------------------------------------

class Pty {
 public:
  // Opens a pseudo-terminal pair; if any step fails slave_ stays -1, which the test asserts on
  // before use.
  Pty ()
  {
    master_ = posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt (master_) != 0 || unlockpt (master_) != 0)
      return;
    const char *name = ptsname (master_);
    if (name != nullptr)
      slave_ = open (name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  // Closes only the descriptors that were opened, so a failed setup is also released cleanly.
  ~Pty ()
  {
    if (slave_ >= 0)
      close (slave_);
    if (master_ >= 0)
      close (master_);
  }
  int slave () const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// The child sees the terminal on descriptor 5 and the read end of a pipe on 6; -t reads its
// operand like an integer, blanks and "+" allowed, and a negative, unopened or oversized
// descriptor is false rather than an error.
TEST (ConditionTerminal, DescriptorsOnATerminalAndOnAPipe)
{
  Pty pty;
  ASSERT_GE (pty.slave (), 0) << "no pseudo-terminal";
  int pipe_fds[2];
  ASSERT_EQ (pipe2 (pipe_fds, O_CLOEXEC), 0);

  testsupport::RunOptions options;
  options.fds = { { pty.slave (), 5 }, { pipe_fds[0], 6 } };
  check (
      {
          { { "-t", "5" }, 0, "" },
          { { "-t", "5 " }, 0, "" },
          { { "-t", "1 " }, 1, "" },  // accepted; standard output is a pipe here
          { { "-t", " +5" }, 0, "" },
          { { "-t", "6" }, 1, "" },
          { { "-t", "1" }, 1, "" },  // standard output is a pipe here
          { { "-t", "7" }, 1, "" },  // not open
          { { "-t", "-1" }, 1, "" },
          { { "-t", "99999999999" }, 1, "" },
          { { "-t", "99999999999999999999999" }, 1, "" },
          { { "-t", "x" }, 2, "invalid integer ‘x’" },
          { { "-t", "" }, 2, "invalid integer ‘’" },
      },
      options);

  testsupport::RunOptions on_stdout;
  // With the terminal placed on descriptor 1, "-t 1" must now be true, unlike the rows above where
  // standard output is a pipe.
  on_stdout.fds = { { pty.slave (), 1 } };
  Words argv = { program (), "-t", "1" };
  EXPECT_EQ (testsupport::run (argv, on_stdout).status, 0);
  close (pipe_fds[0]);
  close (pipe_fds[1]);
}

// Exit status must stay 0, 1 or 2 whether standard output is closed or on /dev/full, where any
// write fails.
TEST (ConditionStreams, ClosedOrFullStandardOutputIsNoFailure)
{
  // Nothing is written to standard output, so nothing can be lost there.
  testsupport::RunOptions closed;
  closed.closed_fds = { 1 };
  check (
      { { { "a" }, 0, "" }, { { "" }, 1, "" }, { { "x", "y" }, 2, "missing argument after ‘y’" } },
      closed);

  int full = open ("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE (full, 0);
  testsupport::RunOptions to_full;
  to_full.fds = { { full, 1 } };
  check ({ { { "a" }, 0, "" }, { { "" }, 1, "" } }, to_full);
  close (full);
}

// --- the "[" form ------------------------------------------------------------

const std::string &
bracket_program ()
{
  static const std::string path = testsupport::build_path ("src/[");
  return path;
}

// A run of "[": the words, the status, standard error without the
// program-name prefix, and how standard output starts and ends (both empty
// for no output at all).
struct BracketRow {
  // out_start and out_end are a prefix and a suffix of standard output, since help and version
  // text are checked only at their ends.
  Words words;
  int status;
  std::string message;
  std::string out_start;
  std::string out_end;
};

// Works like check for "[", except that standard output is matched by prefix and suffix, and must
// be empty when both are empty.
void
check_bracket (const std::vector<BracketRow> &rows, const testsupport::RunOptions &options = {})
{
  for (const BracketRow &row : rows) {
    Words argv = { bracket_program () };
    argv.insert (argv.end (), row.words.begin (), row.words.end ());
    testsupport::Outcome r = testsupport::run (argv, options);
    const std::string expected_err =
        row.message.empty () ? "" : bracket_program () + ": " + row.message + "\n";
    EXPECT_EQ (r.status, row.status) << describe (row.words);
    EXPECT_EQ (r.err, expected_err) << describe (row.words);
    if (row.out_start.empty () && row.out_end.empty ()) {
      EXPECT_EQ (r.out, "") << describe (row.words);
    } else {
      EXPECT_TRUE (r.out.starts_with (row.out_start)) << describe (row.words) << "\n" << r.out;
      EXPECT_TRUE (r.out.ends_with (row.out_end)) << describe (row.words) << "\n" << r.out;
    }
  }
}

TEST (Bracket, TheClosingBracketIsRequiredAndDropped)
{
  // The last word must be "]" and is removed before evaluation, so "] ]" is the one-word test of
  // "]", true, and a lone "]" leaves no words, false.
  check_bracket ({
      { { "1", "-eq", "1", "]" }, 0, "", "", "" },
      { { "a", "=", "b", "]" }, 1, "", "", "" },
      { { "a", "=", "b" }, 2, "missing ‘]’", "", "" },
      { { "a", "=", "a", "]", "x" }, 2, "missing ‘]’", "", "" },
      { {}, 2, "missing ‘]’", "", "" },
      // Only the last "]" closes; an empty expression is false.
      { { "]" }, 1, "", "", "" },
      { { "]", "]" }, 0, "", "", "" },
      { { "", "]" }, 1, "", "", "" },
      // Messages about the expression name its words, not the "]".
      { { "x", "y", "]" }, 2, "missing argument after ‘y’", "", "" },
      { { "-q", "x", "]" }, 2, "‘-q’: unary operator expected", "", "" },
      { { "(", "a", "-a", "b", "c", "]" }, 2, "‘)’ expected, found ‘c’", "", "" },
      { { "(", "a", "-a", "b", "]" }, 2, "‘)’ expected", "", "" },
  });
}

TEST (Bracket, AnswersHelpAndVersionOnlyAsTheSoleArgument)
{
  // --help and --version act only as the single word with no "]"; otherwise, even with a "]", they
  // are ordinary strings or a missing-bracket error.
  check_bracket ({
      { { "--help" },
        0,
        "",
        "Usage: " + bracket_program () + " EXPRESSION ]\n",
        "\nor available locally via: info '(tullwerk) test invocation'\n" },
      { { "--version" }, 0, "", "[ (qent tullwerk) ", "" },
      // With the bracket, or with other words, they are ordinary strings.
      { { "--help", "]" }, 0, "", "", "" },
      { { "--version", "]" }, 0, "", "", "" },
      { { "-n", "--help", "]" }, 0, "", "", "" },
      { { "--help", "--version" }, 2, "missing ‘]’", "", "" },
      { { "--help", "--help" }, 2, "missing ‘]’", "", "" },
  });
}

// The help text is the first thing that needs the locale; the footer must
// still judge the message locale that the environment names.
TEST (Bracket, HelpFooterJudgesTheEnvironmentsMessageLocale)
{
  // An empty path means the test locale could not be generated, so LOCPATH cannot be set and the
  // test is skipped.
  const std::string &locales = testsupport::generated_locales ();
  if (locales.empty ())
    GTEST_SKIP () << "en_US.UTF-8 cannot be generated here";
  const std::string invitation = "\nReport any translation bugs to <";
  const struct {
    const char *locale;
    bool invited;
  } cases[] = { { "C.UTF-8", true }, { "POSIX", true }, { "en_US.UTF-8", false } };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.locale);
    testsupport::RunOptions options;
    options.env["LOCPATH"] = locales;
    options.env["LC_ALL"] = c.locale;
    const testsupport::Outcome r = testsupport::run ({ bracket_program (), "--help" }, options);
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.err, "");
    EXPECT_EQ (r.out.find (invitation) != std::string::npos, c.invited) << r.out;
  }
}

TEST (Bracket, MissingBracketUsesTheLocaleQuotes)
{
  testsupport::RunOptions posix;
  posix.env["LC_ALL"] = "POSIX";
  // Under POSIX the missing-bracket message uses plain apostrophes too.
  check_bracket ({ { { "a" }, 2, "missing ']'", "", "" } }, posix);
}

}  // namespace
