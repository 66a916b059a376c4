/*
 * Runs a private dbus-daemon for the tests and publishes its address. The constructor writes a bus
 * configuration into dir_, starts the daemon with its standard error sent to /dev/null, and waits
 * for the address it prints on standard output. SessionBusEnvironment sets up one bus in
 * DBUS_SESSION_BUS_ADDRESS for the whole run and removes it afterwards.
 */
#include "session-bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

// Upper bound for the daemon to print its address.
constexpr int start_timeout_ms = 20000;

constexpr char config[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <!-- The daemon's command line names the socket it listens on. -->
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- Room for tests that keep many calls and subscriptions going. -->
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="reply_timeout">300000</limit>
</busconfig>
)";

}  // namespace

SessionBus::SessionBus ()
{
  write_file (dir_ / "bus.conf", config);
  RunOptions opts;
  opts.die_with_parent = true;
  // Its warnings would only fill a pipe that nobody reads.
  const int devnull = open ("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0)
    opts.fds.emplace_back (devnull, 2);
  // --print-address=1 makes the daemon write its address to descriptor 1, which is our output
  // pipe.
  const Spawned daemon = spawn ({ "dbus-daemon", "--nofork", "--nopidfile", "--nosyslog",
                                  "--config-file=" + dir_ / "bus.conf",
                                  "--address=unix:path=" + dir_ / "socket", "--print-address=1" },
                                opts);
  if (devnull >= 0)
    close (devnull);
  pid_ = daemon.pid;
  // Only the output pipe is read, so the input and error ends are closed here.
  close (daemon.in);
  close (daemon.err);

  // The daemon prints its address once it accepts connections.
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now () + std::chrono::milliseconds (start_timeout_ms);
  // Reads until the first newline, a timeout, end of file or an error; a read may stop partway
  // through the address, so the pieces accumulate in line.
  while (line.find ('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
        deadline - std::chrono::steady_clock::now ());
    pollfd pfd = { daemon.out, POLLIN, 0 };
    if (left.count () <= 0 || poll (&pfd, 1, int (left.count ())) <= 0)
      break;
    char buf[256];
    const ssize_t n = read (daemon.out, buf, sizeof buf);
    if (n <= 0)
      break;
    line.append (buf, size_t (n));
  }
  // Kept open: the daemon may write to its output later.
  out_ = daemon.out;
  line = line.substr (0, line.find ('\n'));
  // Anything not starting with unix: means the daemon failed; it is killed and reaped here because
  // the destructor does not run when a constructor throws.
  if (line.rfind ("unix:", 0) != 0) {
    kill (pid_, SIGKILL);
    waitpid (pid_, nullptr, 0);
    pid_ = -1;
    close (out_);
    throw std::runtime_error ("dbus-daemon did not start (is the dbus-daemon package installed?)");
  }
  address_ = line;
}

SessionBus::~SessionBus ()
{
  if (out_ >= 0)
    close (out_);
  if (pid_ <= 0)
    return;
  // A blocking wait follows SIGTERM; the daemon was also started with die_with_parent.
  kill (pid_, SIGTERM);
  while (waitpid (pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void
SessionBusEnvironment::SetUp ()
{
  bus_ = std::make_unique<SessionBus> ();
  // Overwrites any inherited session bus address, so code under test connects to the private bus.
  setenv ("DBUS_SESSION_BUS_ADDRESS", bus_->address ().c_str (), 1);
}

void
SessionBusEnvironment::TearDown ()
{
  bus_.reset ();
  unsetenv ("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace testsupport
