// Running a child process and collecting what it did, and scratch
// directories that clean up after themselves. Shared by every suite that
// drives a built program.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Variables to set (or, with std::nullopt, to remove) on top of an
// environment.
using Env = std::map<std::string, std::optional<std::string>>;

struct Outcome {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  int signal = 0;   // terminating signal, 0 when it exited
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct RunOptions {
  // Variables to set (or remove) on top of the current environment.
  Env env;
  // When set, the environment starts empty instead of as a copy of ours.
  bool clean_env = false;
  std::string stdin_data;
  // Directory the child starts in; empty for ours.
  std::string cwd;
  // Seconds before the child is killed; 0 for no limit.
  int timeout = 60;
  // Descriptors to hand to the child, as (our descriptor, its number in the
  // child). Applied after standard input, output and error are set up, so
  // an entry for 0, 1 or 2 replaces that stream (a terminal, a full device).
  std::vector<std::pair<int, int>> fds;
  // Descriptor numbers to leave closed in the child (1: a program that
  // starts with standard output closed).
  std::vector<int> closed_fds;
  // Identity to run the child under (supplementary groups dropped); needs
  // privileges. Unset: ours.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // When set, the child is killed should the thread that started it end,
  // so that it never outlives a crashed test.
  bool die_with_parent = false;
  // Soft limit of the child's stack in bytes. The kernel also limits the
  // argument vector and environment to a quarter of it.
  std::optional<rlim_t> stack_limit;
};

// Runs argv[0] (looked up in PATH when it has no slash) and waits for it.
Outcome run (const std::vector<std::string> &argv, const RunOptions &opts = {});

// A started child and our ends of the pipes to its standard input, output
// and error, all close-on-exec; the caller closes them and reaps the child.
struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// Starts argv[0] as run() does, without feeding, reading or waiting
// (OPTS' stdin_data and timeout are run()'s alone).
Spawned spawn (const std::vector<std::string> &argv, const RunOptions &opts = {});

// The pipes of a running child as the test sees them: what is left to
// write to its standard input, and what came from its standard output and
// error so far. A descriptor of -1 is closed.
struct Pipes {
  int in = -1, out = -1, err = -1;
  std::string_view input;
  std::size_t written = 0;
  std::string out_text, err_text;
};

// Waits up to TIMEOUT_MS for a pipe to be ready, then writes what it can
// of the input and reads all that output and error have. Closes each pipe
// that reaches its end, and standard input once the input is written.
// Returns whether standard output or error is still open.
bool pump (Pipes &pipes, int timeout_ms);

// A child process the test talks to while it runs: lines go to its
// standard input, its standard output is read line by line and its
// standard error is kept. The child is stopped when the object goes,
// and dies with the test process should that crash.
class Child {
 public:
  // Starts argv[0] (a path) with our environment plus ENV.
  explicit Child (const std::vector<std::string> &argv, const Env &env = {});
  ~Child ();
  Child (const Child &) = delete;
  Child &operator= (const Child &) = delete;

  // Writes one line (a newline is added) to the child's standard input.
  void send (const std::string &line);

  // Returns the first line of standard output not taken yet that
  // satisfies MATCH, reading more output as needed; std::nullopt when
  // the child closes its output or TIMEOUT_MS passes first. Lines that
  // do not match stay available to later calls.
  std::optional<std::string> take (const std::function<bool (const std::string &)> &match,
                                   int timeout_ms = 20000);
  // Same, for the first line equal to LINE or (with _prefix) starting with it.
  std::optional<std::string> take_line (const std::string &line, int timeout_ms = 20000);
  std::optional<std::string> take_prefix (const std::string &prefix, int timeout_ms = 20000);

  // Lines read so far and not taken.
  std::vector<std::string> untaken () const;
  // Everything read from standard error so far (reads what is ready).
  const std::string &err ();

  // Stops the child (SIGTERM, then SIGKILL after a grace period) and
  // returns its wait status; later calls return the same status.
  int stop (int grace_ms = 5000);
  // Waits for the child to end by itself, reading its output meanwhile.
  // Returns its wait status, or std::nullopt when it is still running.
  std::optional<int> wait_exit (int timeout_ms = 20000);

  pid_t pid () const { return pid_; }

 private:
  // Reads whatever arrives within TIMEOUT_MS and splits off whole lines;
  // false once both outputs are closed.
  bool pump (int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1;
  Pipes pipes_;  // output and error; standard input is written by send ()
  std::optional<int> status_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
};

// Path of a file in the build tree, from TEST_BUILDDIR.
std::string build_path (const std::string &relative);
// Path of a file under tests/data, from TEST_DATADIR.
std::string data_path (const std::string &relative);

// A fresh directory under TMPDIR, removed with everything in it on
// destruction.
class TempDir {
 public:
  TempDir ();
  ~TempDir ();
  TempDir (const TempDir &) = delete;
  TempDir &operator= (const TempDir &) = delete;

  const std::string &path () const { return path_; }
  std::string operator/ (const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the bytes to the file, replacing it. Throws on failure.
void write_file (const std::string &path, const std::string &contents);
// Reads the whole file. Throws on failure.
std::string read_file (const std::string &path);

// The data extents of the open file FD as (start, end) pairs, in order;
// none for a file that is all hole.
std::vector<std::pair<off_t, off_t>> data_extents (int fd);

// Removes the tree at NAME relative to the directory DIRFD, however deep,
// without building long names; makes directories writable on the way.
void remove_tree_at (int dirfd, const std::string &name);

}  // namespace testsupport
