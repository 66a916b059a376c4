// A message bus of the test's own: a bus daemon on a socket in a scratch
// directory that lets everyone own any name and send anything, so that
// programs started by a test find each other without reaching the
// desktop's buses or the buses of tests running in parallel. It serves as
// the session bus, and as the system bus where a test needs one too.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "process.h"

namespace testsupport {

class SessionBus {
 public:
  // Starts the daemon and waits until it accepts connections. Throws when
  // it does not come up.
  SessionBus ();
  // Stops the daemon.
  ~SessionBus ();
  SessionBus (const SessionBus &) = delete;
  SessionBus &operator= (const SessionBus &) = delete;

  // The address clients connect to.
  const std::string &address () const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string address_;
};

// Starts a SessionBus before the first test and points
// DBUS_SESSION_BUS_ADDRESS at it; the bus lives until after the last
// test, as a process's session bus connection must not outlive its bus.
class SessionBusEnvironment : public ::testing::Environment {
 public:
  void SetUp () override;
  void TearDown () override;

 private:
  std::unique_ptr<SessionBus> bus_;
};

}  // namespace testsupport
