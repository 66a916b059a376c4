/*
 * Runs dbus-daemon as a child process listening on a socket in the given directory. The
 * constructor blocks until the daemon prints its address, which address() then returns.
 */
#include "private-bus.h"

#include <stdexcept>

#include "process.h"

namespace agenttest {

PrivateBus::PrivateBus (const std::string &dir, const std::string &name)
{
  std::string listen = "unix:path=" + dir + "/" + name;
  daemon_ = std::make_unique<Child> (
      std::vector<std::string> { "/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--nosyslog",
                                 "--config-file=" + testsupport::data_path ("demo/bus.conf"),
                                 "--address=" + listen, "--print-address=1" });
  // The daemon prints its address once it accepts connections.
  auto line = daemon_->take ([] (const std::string &) { return true; }, 20000);
  // A missing line, or one not beginning with "unix:", aborts construction with an error carrying
  // the daemon's standard error.
  if (!line || line->rfind ("unix:", 0) != 0)
    throw std::runtime_error ("dbus-daemon did not start: " + daemon_->err ());
  address_ = *line;
}

PrivateBus::~PrivateBus () = default;

}  // namespace agenttest
