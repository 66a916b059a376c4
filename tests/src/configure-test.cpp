// A real autoconf package (tests/data/src/configure-package) configured,
// built, checked and installed under a shell whose test and [ are not built
// in, with the built test, [ and install first on PATH. Small shims stand in
// front of the three programs and log every call with the script that made
// it, so the logs show that our programs answered the conditions of
// configure, of the makefiles and of the package's own test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace {

using testsupport::Outcome;
using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::TempDir;
using testsupport::write_file;

// The shell without the built-ins, used as CONFIG_SHELL and as SHELL.
std::string
shell ()
{
  const char *srcdir = std::getenv ("TEST_SRCDIR");
  return std::string (srcdir ? srcdir : "") + "/src/shell-without-test-builtins";
}

std::string
describe (const Outcome &r)
{
  return "status " + std::to_string (r.status) + ", signal " + std::to_string (r.signal) +
         "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

// Calls of each program by each caller, from a log with one line per call:
// the program's name, a tab, the first argument of the process that called
// it (the script a shell ran, or -c for a make recipe).
using Calls = std::map<std::pair<std::string, std::string>, int>;

Calls
count_calls (const std::string &log)
{
  Calls calls;
  size_t start = 0;
  while (start < log.size ()) {
    size_t end = log.find ('\n', start);
    if (end == std::string::npos)
      end = log.size ();
    const std::string line = log.substr (start, end - start);
    const size_t tab = line.find ('\t');
    if (tab == std::string::npos)
      ADD_FAILURE () << "call log line without a caller: " << line;
    else
      ++calls[{ line.substr (0, tab), line.substr (tab + 1) }];
    start = end + 1;
  }
  return calls;
}

// The value of the makefile variable NAME as configure substituted it.
std::string
makefile_value (const std::string &makefile, const std::string &name)
{
  const std::string key = "\n" + name + " = ";
  const size_t at = makefile.find (key);
  if (at == std::string::npos)
    return "(" + name + " not set)";
  const size_t from = at + key.size ();
  return makefile.substr (from, makefile.find ('\n', from) - from);
}

// A program for PATH that logs its name and its caller, then runs PROGRAM
// under the name it was called by.
std::string
shim_script (const std::string &log, const std::string &program)
{
  return R"(#!/bin/bash
mapfile -d '' -t caller < /proc/$PPID/cmdline
caller=${caller[1]-}
printf '%s\t%s\n' "${0##*/}" "${caller//$'\n'/ }" >> ')" +
         log + R"('
exec -a "$0" ')" +
         program + R"(' "$@"
)";
}

// One step of the package's life: its outcome and the calls it made.
struct Step {
  Outcome outcome;
  Calls calls;
};

// Unpacks, configures, builds, checks and installs the package once for
// the whole suite; a step after a failed one is not run and keeps status -1.
class ConfigurePackage : public ::testing::Test {
 protected:
  struct Run {
    TempDir dir;
    std::string bin = dir / "bin";  // the shims, first on PATH
    std::string log = dir / "calls.log";
    std::string package = dir / "package";
    std::string destdir = dir / "dest";
    Outcome autoreconf;
    Step configure, make, check, install;
    Outcome guess;  // what config.guess says of this machine
  };
  static inline std::unique_ptr<Run> run_;

  static void SetUpTestSuite ()
  {
    run_ = std::make_unique<Run> ();
    Run &r = *run_;
    namespace fs = std::filesystem;
    fs::copy (testsupport::data_path ("src/configure-package"), r.package,
              fs::copy_options::recursive);

    fs::create_directory (r.bin);
    for (const std::string name : { "test", "[", "install" }) {
      const std::string shim = r.bin + "/" + name;
      write_file (shim, shim_script (r.log, testsupport::build_path ("src/" + name)));
      ASSERT_EQ (chmod (shim.c_str (), 0755), 0) << shim;
    }

    // Generating configure needs none of our programs.
    RunOptions plain;
    plain.cwd = r.package;
    plain.timeout = 120;
    plain.die_with_parent = true;
    plain.env["MAKEFLAGS"] = std::nullopt;
    plain.env["MAKELEVEL"] = std::nullopt;
    plain.env["MFLAGS"] = std::nullopt;
    r.autoreconf = testsupport::run ({ "autoreconf", "-i" }, plain);
    if (r.autoreconf.status != 0)
      return;

    RunOptions ours = plain;
    const char *path = std::getenv ("PATH");
    ours.env["PATH"] = r.bin + ":" + (path ? path : "/usr/bin:/bin");
    ours.env["CONFIG_SHELL"] = shell ();
    ours.env["SHELL"] = shell ();
    ours.env["CONFIG_SITE"] = "/dev/null";
    r.guess = testsupport::run ({ shell (), "build-aux/config.guess" }, ours);

    const std::string make_shell = "SHELL=" + shell ();
    struct {
      Step &step;
      std::vector<std::string> argv;
    } steps[] = {
      { r.configure, { shell (), "./configure" } },
      { r.make, { "make", make_shell } },
      { r.check, { "make", make_shell, "check" } },
      { r.install, { "make", make_shell, "install", "DESTDIR=" + r.destdir } },
    };
    for (auto &s : steps) {
      fs::remove (r.log);
      s.step.outcome = testsupport::run (s.argv, ours);
      s.step.calls = count_calls (fs::exists (r.log) ? read_file (r.log) : "");
      if (s.step.outcome.status != 0)
        return;
    }
  }

  static void TearDownTestSuite () { run_.reset (); }

  Run &r = *run_;
};

TEST (ShellWithoutTestBuiltins, FindsTestAndBracketOnPathInEveryForm)
{
  TempDir dir;
  write_file (dir / "report.sh", "type -t test; type -t [; echo \"$0 $#: $*\"\n");
  RunOptions options;
  options.cwd = dir.path ();
  // As configure leaves it for its children.
  options.env["BASH_ENV"] = "/dev/null";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
    { { "report.sh", "a", "b c" }, 0, "file\nfile\nreport.sh 2: a b c\n" },
    { { "--", "report.sh", "x" }, 0, "file\nfile\nreport.sh 1: x\n" },
    { { "-c", "type -t test; type -t [; echo \"$0 $#: $*\"", "name", "a" },
      0,
      "file\nfile\nname 1: a\n" },
    { { "-e", "-c", "type -t [; false; echo not reached" }, 1, "file\n" },
    { { "-ec", "type -t test; false; echo not reached" }, 1, "file\n" },
    // The start-up is not traced, so -x shows the script's commands alone.
    { { "-x", "-c", "type -t test" }, 0, "file\n" },
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = { shell () };
    argv.insert (argv.end (), c.args.begin (), c.args.end ());
    Outcome o = testsupport::run (argv, options);
    EXPECT_EQ (o.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ (o.out, c.out) << c.args[0] << " " << c.args[1];
    if (c.args[0] == "-x")
      EXPECT_EQ (o.err, "+ type -t test\n");
    else
      EXPECT_EQ (o.err, "") << c.args[0] << " " << c.args[1];
  }
}

TEST_F (ConfigurePackage, FindsTheHostAndOurPrograms)
{
  ASSERT_EQ (r.autoreconf.status, 0) << describe (r.autoreconf);
  ASSERT_EQ (r.configure.outcome.status, 0) << describe (r.configure.outcome);
  const std::string &out = r.configure.outcome.out;
  EXPECT_NE (out.find ("configure: condition programs: " + r.bin + "/test " + r.bin + "/[\n"),
             std::string::npos)
      << out;

  // The host configure settled on is what config.guess says of this
  // machine, and its processor is the kernel's.
  ASSERT_EQ (r.guess.status, 0) << describe (r.guess);
  ASSERT_FALSE (r.guess.out.empty ());
  const std::string guessed = r.guess.out.substr (0, r.guess.out.find ('\n'));
  const std::string makefile = read_file (r.package + "/Makefile");
  EXPECT_EQ (makefile_value (makefile, "host"), guessed);
  EXPECT_NE (out.find ("checking host system type... " + guessed + "\n"), std::string::npos);
  struct utsname u {};
  ASSERT_EQ (uname (&u), 0);
  EXPECT_EQ (makefile_value (makefile, "host_cpu"), u.machine);
  EXPECT_EQ (guessed.substr (0, guessed.find ('-')), u.machine);

  // The shell and the install program are ours.
  EXPECT_EQ (makefile_value (makefile, "SHELL"), shell ());
  EXPECT_EQ (makefile_value (makefile, "INSTALL"), r.bin + "/install -c");
}

TEST_F (ConfigurePackage, ConditionsGetTheirAnswers)
{
  ASSERT_EQ (r.configure.outcome.status, 0) << describe (r.configure.outcome);
  const std::string makefile = read_file (r.package + "/Makefile");
  // configure stops on a wrong answer in its table; what it recorded shows
  // both answers occur.
  const std::string answers = makefile_value (makefile, "condition_answers");
  for (const char *answer : { " directory=yes", " directory-missing=no", " bracket=yes",
                              " bracket-false=no", " group=yes", " group-false=no" })
    EXPECT_NE (answers.find (answer), std::string::npos) << answer << " in" << answers;
  EXPECT_EQ (makefile_value (makefile, "missing_dir_found"), "no");

  // The checks for headers and functions decide on their results with test.
  const std::string config_h = read_file (r.package + "/config.h");
  for (const char *line : { "#define HAVE_STRTOLL 1\n", "#define HAVE_UNISTD_H 1\n",
                            "/* #undef HAVE_NO_SUCH_FUNCTION_ANYWHERE */\n",
                            "/* #undef HAVE_NO_SUCH_HEADER_ANYWHERE_H */\n" })
    EXPECT_NE (config_h.find (line), std::string::npos) << line;
}

TEST_F (ConfigurePackage, BuildsAndPassesItsOwnTest)
{
  ASSERT_EQ (r.make.outcome.status, 0) << describe (r.make.outcome);
  EXPECT_EQ (read_file (r.package + "/adder.stamp"),
             "adder 1.0 for " + makefile_value (read_file (r.package + "/Makefile"), "host") +
                 "\n");
  ASSERT_EQ (r.check.outcome.status, 0) << describe (r.check.outcome);
  EXPECT_NE (r.check.outcome.out.find ("PASS: check-adder.sh\n"), std::string::npos)
      << r.check.outcome.out;
  const std::string summary = read_file (r.package + "/test-suite.log");
  EXPECT_NE (summary.find ("# TOTAL: 1\n# PASS:  1\n# SKIP:  0\n# XFAIL: 0\n# FAIL:  0\n"),
             std::string::npos)
      << summary;
}

TEST_F (ConfigurePackage, InstallsThroughOurInstall)
{
  ASSERT_EQ (r.install.outcome.status, 0) << describe (r.install.outcome);
  struct Case {
    std::string installed, source;
    mode_t mode;
  } cases[] = {
    { "/usr/local/bin/adder", "adder", 0755 },
    { "/usr/local/share/adder/adder.txt", "adder.txt", 0644 },
  };
  for (const Case &c : cases) {
    struct stat st {};
    ASSERT_EQ (lstat ((r.destdir + c.installed).c_str (), &st), 0) << c.installed;
    EXPECT_TRUE (S_ISREG (st.st_mode)) << c.installed;
    EXPECT_EQ (st.st_mode & 07777, c.mode) << c.installed;
    EXPECT_EQ (read_file (r.destdir + c.installed), read_file (r.package + "/" + c.source))
        << c.installed;
  }
  EXPECT_EQ ((r.install.calls[{ "install", "-c" }]), 2);
}

TEST_F (ConfigurePackage, ConditionsRanOurPrograms)
{
  ASSERT_EQ (r.check.outcome.status, 0) << describe (r.check.outcome);
  Calls &configure = r.configure.calls, &make = r.make.calls, &check = r.check.calls;
  // configure itself, its config.status, and the auxiliary scripts.
  EXPECT_GE ((configure[{ "test", "./configure" }]), 100);
  EXPECT_GE ((configure[{ "[", "./configure" }]), 2);
  EXPECT_GE ((configure[{ "test", "./config.status" }]), 10);
  EXPECT_GE ((configure[{ "test", "./build-aux/config.guess" }]), 1);
  EXPECT_GE ((configure[{ "install", "./configure" }]), 1);
  // The makefile's recipes.
  EXPECT_GE ((make[{ "test", "-c" }]), 1);
  EXPECT_GE ((make[{ "[", "-c" }]), 1);
  // The test harness and the package's test, where every condition runs
  // exactly once.
  EXPECT_GE ((check[{ "test", "-c" }]), 1);
  EXPECT_GE ((check[{ "test", "./build-aux/test-driver" }]), 1);
  EXPECT_EQ ((check[{ "test", "./check-adder.sh" }]), 7);
  EXPECT_EQ ((check[{ "[", "./check-adder.sh" }]), 5);
}

}  // namespace
