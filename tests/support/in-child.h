// Running a piece of a test binary in a forked child: for code that ends
// the process (exit handlers, assertions, fatal errors, aborts), that
// changes process-wide state such as the working directory, that needs
// its own standard streams, or that must run without root's privileges.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "process.h"

namespace testsupport {

struct ChildOptions {
  // Becomes standard input when not negative; otherwise STDIN_DATA is fed
  // through a pipe.
  int stdin_fd = -1;
  std::string stdin_data;
  // Becomes standard output (or error) when not negative; otherwise it is
  // captured. CLOSE_STDOUT leaves that descriptor closed instead.
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool close_stdout = false;
  // Identity the child takes before BODY runs (supplementary groups
  // dropped); status 99 when it cannot. Unset: ours.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
};

// Runs BODY in a forked child and collects its status and output. BODY's
// result is the exit status (0 when BODY returns nothing): when it
// returns, the child flushes its streams and ends without running exit
// handlers.
Outcome run_body_in_child (const std::function<int ()> &body, const ChildOptions &options);

template <typename Body>
Outcome
in_child (Body &&body, const ChildOptions &options = {})
{
  if constexpr (std::is_void_v<std::invoke_result_t<Body &>>)
    return run_body_in_child (
        [&] {
          body ();
          return 0;
        },
        options);
  else
    return run_body_in_child ([&] { return int (body ()); }, options);
}

// User and group IDs of "nobody".
uid_t nobody_uid ();
gid_t nobody_gid ();

// Options for a child that gives up root for "nobody" before its body runs.
ChildOptions as_nobody ();

// Whether "nobody" can reach DIR (every directory above it searchable), as
// the tests that drop privileges need; false when the temporary directory
// lies under a private one.
bool nobody_can_enter (const std::string &dir);

}  // namespace testsupport
