/*
 * Starts child processes with a chosen environment, descriptors, identity, directory and stack
 * limit, and moves data through their pipes. spawn forks and execs, pump does one poll round over
 * nonblocking pipes, and run combines them under a deadline before reaping the child into an
 * Outcome. Child keeps a long-lived process: it splits standard output into lines that take()
 * claims one at a time, and it stops the process on destruction. The rest are helpers for harness
 * paths, scratch directories, file contents, sparse-file extents and deep tree removal.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace testsupport {
namespace {

std::string
env_or_throw (const char *name)
{
  const char *value = std::getenv (name);
  if (!value)
    throw std::runtime_error (std::string (name) + " is not set; run through meson test");
  return value;
}

void
close_fd (int &fd)
{
  if (fd >= 0)
    ::close (fd);
  fd = -1;
}

using Clock = std::chrono::steady_clock;

int
remaining_ms (Clock::time_point deadline)
{
  auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now ());
  // Clamps a passed deadline to 0, which callers read as expired.
  return left.count () > 0 ? static_cast<int> (left.count ()) : 0;
}

}  // namespace

Spawned
spawn (const std::vector<std::string> &argv, const RunOptions &opts)
{
  if (argv.empty ())
    throw std::invalid_argument ("empty argv");

  // A map keyed by name lets RunOptions::env entries override inherited ones; environ entries
  // without '=' are dropped.
  std::map<std::string, std::string> env;
  if (!opts.clean_env) {
    for (char **e = environ; *e; ++e) {
      std::string_view entry (*e);
      auto eq = entry.find ('=');
      if (eq == std::string_view::npos)
        continue;
      env[std::string (entry.substr (0, eq))] = std::string (entry.substr (eq + 1));
    }
  }
  // A nullopt value erases the name, so an inherited variable can be hidden without clean_env.
  for (const auto &[name, value] : opts.env) {
    if (value)
      env[name] = *value;
    else
      env.erase (name);
  }
  std::vector<std::string> env_strings;
  for (const auto &[name, value] : env)
    env_strings.push_back (name + "=" + value);
  std::vector<char *> envp;
  for (auto &s : env_strings)
    envp.push_back (s.data ());
  envp.push_back (nullptr);

  // The char * arrays point into env_strings and args, which stay alive until exec; args is a
  // mutable copy because exec takes non-const pointers.
  std::vector<std::string> args = argv;
  std::vector<char *> argp;
  for (auto &s : args)
    argp.push_back (s.data ());
  argp.push_back (nullptr);

  int in[2], out[2], err[2];
  if (pipe2 (in, O_CLOEXEC) || pipe2 (out, O_CLOEXEC) || pipe2 (err, O_CLOEXEC))
    throw std::runtime_error (std::string ("pipe: ") + std::strerror (errno));

  // Taken before fork so the child can tell whether the process that started it is still its
  // parent.
  pid_t parent = getpid ();
  pid_t pid = fork ();
  if (pid < 0)
    throw std::runtime_error (std::string ("fork: ") + std::strerror (errno));
  if (pid == 0) {
    if (opts.die_with_parent) {
      prctl (PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have gone before the request took hold.
      if (getppid () != parent)
        _exit (127);
    }
    dup2 (in[0], 0);
    dup2 (out[1], 1);
    dup2 (err[1], 2);
    // Move the extra descriptors out of the way first, so that one mapping
    // cannot overwrite the source of another.
    std::vector<std::pair<int, int>> moved;
    // Example: with fds {(5, 3), (3, 4)}, copying 5 onto 3 directly would destroy the 3 meant for
    // 4; copying both to numbers at 64 or above first keeps every source intact, and those copies
    // vanish at exec.
    for (const auto &[ours, theirs] : opts.fds) {
      int high = fcntl (ours, F_DUPFD_CLOEXEC, 64);
      if (high < 0)
        _exit (125);
      moved.emplace_back (high, theirs);
    }
    for (const auto &[high, theirs] : moved)
      if (dup2 (high, theirs) < 0)
        _exit (125);
    for (int fd : opts.closed_fds)
      ::close (fd);
    // Groups change before setuid, which would otherwise remove the right to change them; each
    // setup step exits with its own code, 123 to 127.
    if (opts.gid && (setgroups (0, nullptr) != 0 || setgid (*opts.gid) != 0))
      _exit (124);
    if (opts.uid && setuid (*opts.uid) != 0)
      _exit (124);
    if (!opts.cwd.empty () && chdir (opts.cwd.c_str ()) != 0)
      _exit (126);
    if (opts.stack_limit) {
      rlimit limit;
      if (getrlimit (RLIMIT_STACK, &limit) != 0)
        _exit (123);
      // Only the soft limit changes; a value above the hard limit makes setrlimit fail and the
      // child exits with 123.
      limit.rlim_cur = *opts.stack_limit;
      if (setrlimit (RLIMIT_STACK, &limit) != 0)
        _exit (123);
    }
    if (args[0].find ('/') == std::string::npos) {
      // execvpe looks PATH up in our environment, which is what a shell does.
      execvpe (argp[0], argp.data (), envp.data ());
    } else {
      execve (argp[0], argp.data (), envp.data ());
    }
    // Reached only when exec failed.
    _exit (127);
  }
  ::close (in[0]);
  ::close (out[1]);
  ::close (err[1]);
  // Our ends: the write end of standard input and the read ends of output and error.
  return { pid, in[1], out[0], err[0] };
}

bool
pump (Pipes &pipes, int timeout_ms)
{
  // With both outputs closed there is nothing left to wait for, even if input remains unwritten.
  if (pipes.out < 0 && pipes.err < 0)
    return false;
  pollfd p[3];
  int *which[3];
  int n = 0;
  if (pipes.in >= 0) {
    p[n] = { pipes.in, POLLOUT, 0 };
    which[n++] = &pipes.in;
  }
  if (pipes.out >= 0) {
    p[n] = { pipes.out, POLLIN, 0 };
    which[n++] = &pipes.out;
  }
  if (pipes.err >= 0) {
    p[n] = { pipes.err, POLLIN, 0 };
    which[n++] = &pipes.err;
  }
  // A timeout or poll error counts as still open, so callers re-check their own deadline and loop.
  if (poll (p, n, timeout_ms) <= 0)
    return true;
  for (int i = 0; i < n; ++i) {
    if (!p[i].revents)
      continue;
    int &fd = *which[i];
    // Input is written once per call, resuming at written; the pipe is closed after the last byte,
    // which gives the child end of file, or on an error other than EAGAIN and EINTR.
    if (&fd == &pipes.in) {
      const ssize_t w =
          write (fd, pipes.input.data () + pipes.written, pipes.input.size () - pipes.written);
      if (w > 0)
        pipes.written += static_cast<std::size_t> (w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || pipes.written == pipes.input.size ())
        close_fd (fd);
      continue;
    }
    std::string &text = &fd == &pipes.out ? pipes.out_text : pipes.err_text;
    char buf[65536];
    // Reads until EAGAIN, so the descriptor must be nonblocking; end of file or any other error
    // closes it.
    for (;;) {
      const ssize_t r = read (fd, buf, sizeof buf);
      if (r > 0) {
        text.append (buf, static_cast<std::size_t> (r));
        continue;
      }
      if (r < 0 && errno == EINTR)
        continue;
      if (r == 0 || errno != EAGAIN)
        close_fd (fd);
      break;
    }
  }
  return pipes.out >= 0 || pipes.err >= 0;
}

Outcome
run (const std::vector<std::string> &argv, const RunOptions &opts)
{
  const Spawned child = spawn (argv, opts);
  const pid_t pid = child.pid;

  Pipes pipes;
  pipes.in = child.in;
  pipes.out = child.out;
  pipes.err = child.err;
  pipes.input = opts.stdin_data;
  // With no input, standard input is closed at once so the child sees end of file instead of
  // waiting.
  if (pipes.input.empty ())
    close_fd (pipes.in);
  signal (SIGPIPE, SIG_IGN);
  // Nonblocking mode is what lets pump read until EAGAIN without hanging.
  for (int fd : { pipes.in, pipes.out, pipes.err })
    if (fd >= 0)
      fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (opts.timeout);
  bool killed = false;
  // Polls in 200 ms slices so the deadline is checked even while the child is silent; after
  // SIGKILL the loop goes on until both outputs report end of file.
  while (pump (pipes, 200)) {
    if (opts.timeout > 0 && !killed && std::chrono::steady_clock::now () > deadline) {
      kill (pid, SIGKILL);
      killed = true;
    }
  }
  close_fd (pipes.in);
  int wstatus = 0;
  while (waitpid (pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Outcome result;
  result.out = std::move (pipes.out_text);
  result.err = std::move (pipes.err_text);
  if (WIFEXITED (wstatus))
    result.status = WEXITSTATUS (wstatus);
  else if (WIFSIGNALED (wstatus))
    result.signal = WTERMSIG (wstatus);
  return result;
}

// Standard input stays blocking and outside pipes_, so send() can write each line whole and pump
// never touches it.
Child::Child (const std::vector<std::string> &argv, const Env &env)
{
  RunOptions options;
  options.env = env;
  // Never outlive the test, whatever becomes of it.
  options.die_with_parent = true;
  const Spawned child = spawn (argv, options);
  pid_ = child.pid;
  in_ = child.in;
  pipes_.out = child.out;
  pipes_.err = child.err;
  fcntl (pipes_.out, F_SETFL, fcntl (pipes_.out, F_GETFL) | O_NONBLOCK);
  fcntl (pipes_.err, F_SETFL, fcntl (pipes_.err, F_GETFL) | O_NONBLOCK);
  signal (SIGPIPE, SIG_IGN);
}

Child::~Child ()
{
  stop ();
}

void
Child::send (const std::string &line)
{
  std::string data = line + "\n";
  std::size_t done = 0;
  // Loops over partial writes; once stop or wait_exit has closed in_, the line is dropped without
  // an error.
  while (in_ >= 0 && done < data.size ()) {
    ssize_t w = write (in_, data.data () + done, data.size () - done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      throw std::runtime_error ("cannot write to child: " + std::string (std::strerror (errno)));
    done += static_cast<std::size_t> (w);
  }
}

bool
Child::pump (int timeout_ms)
{
  const bool open = testsupport::pump (pipes_, timeout_ms);
  std::size_t nl;
  // A trailing partial line stays in out_text until its newline arrives; taken_ grows in step with
  // lines_ so both share indices.
  while ((nl = pipes_.out_text.find ('\n')) != std::string::npos) {
    lines_.push_back (pipes_.out_text.substr (0, nl));
    taken_.push_back (false);
    pipes_.out_text.erase (0, nl + 1);
  }
  return open;
}

std::optional<std::string>
Child::take (const std::function<bool (const std::string &)> &match, int timeout_ms)
{
  auto deadline = Clock::now () + std::chrono::milliseconds (timeout_ms);
  // checked tests each line once per call, so after a pump only new lines are matched; the next
  // call rescans from the start, since old lines may match another predicate.
  std::size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size (); ++checked) {
      if (!taken_[checked] && match (lines_[checked])) {
        taken_[checked] = true;
        return lines_[checked];
      }
    }
    int left = remaining_ms (deadline);
    // Gives up once the deadline has passed or output has closed, after a last scan of the lines
    // already read.
    if (left == 0 || pipes_.out < 0)
      return std::nullopt;
    pump (left);
  }
}

std::optional<std::string>
Child::take_line (const std::string &line, int timeout_ms)
{
  return take ([&] (const std::string &l) { return l == line; }, timeout_ms);
}

std::optional<std::string>
Child::take_prefix (const std::string &prefix, int timeout_ms)
{
  // rfind at position 0 only tests whether the line starts with prefix.
  return take ([&] (const std::string &l) { return l.rfind (prefix, 0) == 0; }, timeout_ms);
}

std::vector<std::string>
Child::untaken () const
{
  std::vector<std::string> result;
  for (std::size_t i = 0; i < lines_.size (); ++i)
    if (!taken_[i])
      result.push_back (lines_[i]);
  return result;
}

const std::string &
Child::err ()
{
  // A zero timeout reads only what is ready; it may also split off new standard output lines.
  pump (0);
  return pipes_.err_text;
}

std::optional<int>
Child::wait_exit (int timeout_ms)
{
  // A stored status means the child was already reaped, so waitpid is not called again for that
  // pid.
  if (status_)
    return status_;
  auto deadline = Clock::now () + std::chrono::milliseconds (timeout_ms);
  for (;;) {
    int wstatus = 0;
    pid_t r = waitpid (pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      status_ = wstatus;
      // Collect what the child left in the pipes.
      auto drain_until = Clock::now () + std::chrono::seconds (2);
      // Draining is capped at two seconds, so a pipe that never reaches end of file cannot hold
      // the call.
      while (pump (50) && remaining_ms (drain_until) > 0) {
      }
      close_fd (in_);
      return status_;
    }
    int left = remaining_ms (deadline);
    if (left == 0)
      return std::nullopt;
    // Keep the pipes moving so that the child never blocks on a full one.
    if (!pump (std::min (left, 50)))
      usleep (10000);
  }
}

int
Child::stop (int grace_ms)
{
  if (status_)
    return *status_;
  if (pid_ <= 0)
    return -1;
  // Closing standard input too gives end of file to a child that is waiting on input.
  close_fd (in_);
  kill (pid_, SIGTERM);
  // wait_exit stores status_ and drains the pipes if the child ends within the grace period.
  if (auto status = wait_exit (grace_ms))
    return *status;
  kill (pid_, SIGKILL);
  int wstatus = 0;
  while (waitpid (pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // After SIGKILL the pipes are closed without being read, so anything written after the grace
  // period is lost.
  status_ = wstatus;
  close_fd (pipes_.out);
  close_fd (pipes_.err);
  return wstatus;
}

std::string
build_path (const std::string &relative)
{
  // Throws when the variable is unset, so a test started outside the harness fails at once.
  return env_or_throw ("TEST_BUILDDIR") + "/" + relative;
}

std::string
data_path (const std::string &relative)
{
  return env_or_throw ("TEST_DATADIR") + "/" + relative;
}

TempDir::TempDir ()
{
  const char *tmp = std::getenv ("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp replaces the X's in place with a unique name and
  // creates the directory with mode 0700.
  std::string tmpl = std::string (tmp && *tmp ? tmp : "/tmp") + "/sero-test-XXXXXX";
  if (!mkdtemp (tmpl.data ()))
    throw std::runtime_error (std::string ("mkdtemp: ") + std::strerror (errno));
  path_ = tmpl;
}

TempDir::~TempDir ()
{
  std::error_code ec;
  // Tests may leave unreadable or unwritable directories behind; make them
  // removable first.
  for (auto it = std::filesystem::recursive_directory_iterator (
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator (); it.increment (ec)) {
    // Symlinks are skipped so chmod never follows one out of the tree; errors end the walk quietly
    // through ec, so the destructor does not throw.
    if (it->is_directory (ec) && !it->is_symlink (ec))
      chmod (it->path ().c_str (), 0700);
  }
  chmod (path_.c_str (), 0700);
  std::filesystem::remove_all (path_, ec);
}

void
write_file (const std::string &path, const std::string &contents)
{
  std::ofstream f (path, std::ios::binary | std::ios::trunc);
  if (!f)
    throw std::runtime_error ("cannot write " + path);
  f << contents;
  // The second check catches a failed write, such as on a full disk.
  if (!f)
    throw std::runtime_error ("cannot write " + path);
}

std::string
read_file (const std::string &path)
{
  std::ifstream f (path, std::ios::binary);
  if (!f)
    throw std::runtime_error ("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf ();
  return s.str ();
}

std::vector<std::pair<off_t, off_t>>
data_extents (int fd)
{
  std::vector<std::pair<off_t, off_t>> r;
  off_t pos = 0;
  for (;;) {
    // SEEK_DATA fails past the last data, which ends the loop; each extent runs to the next hole,
    // and the end of the file counts as one. Example: data at 0–4096 and 8192–12288 gives {(0,
    // 4096), (8192, 12288)}.
    off_t data = lseek (fd, pos, SEEK_DATA);
    if (data < 0)
      break;
    off_t hole = lseek (fd, data, SEEK_HOLE);
    r.emplace_back (data, hole);
    pos = hole;
  }
  return r;
}

void
remove_tree_at (int parent, const std::string &name)
{
  // O_DIRECTORY and O_NOFOLLOW make the open fail for files and symlinks, which are then unlinked
  // as entries rather than followed.
  int fd = openat (parent, name.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat (parent, name.c_str (), 0);
    return;
  }
  // The owner gets read, write and search rights so the entries can be listed and removed.
  fchmod (fd, 0700);
  // fdopendir takes over fd, so closedir closes it; fd is closed by hand only when fdopendir
  // fails.
  DIR *dir = fdopendir (fd);
  if (!dir) {
    close (fd);
    return;
  }
  while (const struct dirent *entry = readdir (dir)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..")
      continue;
    // Recursing through the open directory's descriptor keeps every name one component long,
    // however deep the tree.
    remove_tree_at (::dirfd (dir), child);
  }
  closedir (dir);
  unlinkat (parent, name.c_str (), AT_REMOVEDIR);
}

}  // namespace testsupport
