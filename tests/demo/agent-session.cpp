/*
 * Implements the AgentSession fixture and the text helpers its tests use to read what the agent
 * and its peers print. SetUp makes private directories and two buses. start_service,
 * start_notifier and start_agent then spawn Child processes with environments built from env().
 * The other methods take lines from those children within timeout_ms. parse_notify and log_message
 * split raw lines into fields or a bare message, and normalize_log masks process ids and times.
 * TearDown stops the agent before its peers and the buses.
 */
#include "agent-session.h"

#include <sys/stat.h>

namespace agenttest {

std::optional<Shown>
parse_notify (const std::string &line)
{
  if (line.rfind ("notify ", 0) != 0)
    return std::nullopt;
  std::vector<std::string> fields;
  // 7 is the length of "notify ". The fields are the tab-separated pieces after it, so "notify
  // 1\ta\tb\tc\td\te" gives six, and an empty piece between two tabs still counts.
  std::size_t start = 7;
  for (;;) {
    std::size_t tab = line.find ('\t', start);
    fields.push_back (
        line.substr (start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos)
      break;
    start = tab + 1;
  }
  // Any other count rejects the line, for example a body that holds a tab.
  if (fields.size () != 6)
    return std::nullopt;
  return Shown { fields[0], fields[1], fields[2], fields[3], fields[4], fields[5] };
}

namespace {

bool
is_digit (char c)
{
  return c >= '0' && c <= '9';
}

// Length of "HH:MM:SS.mmm" at `pos`, or 0.
std::size_t
time_at (const std::string &text, std::size_t pos)
{
  // Each 'd' must be an ASCII digit and every other character must match itself, so "12:34:56.789"
  // gives 12.
  static const char shape[] = "dd:dd:dd.ddd";
  std::size_t n = sizeof shape - 1;
  // This check also keeps the loop from reading past the end.
  if (pos + n > text.size ())
    return 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (shape[i] == 'd' ? !is_digit (text[pos + i]) : text[pos + i] != shape[i])
      return 0;
  }
  return n;
}

}  // namespace

std::optional<std::string>
log_message (const std::string &line, const std::string &level)
{
  // The "** " prefix is optional. For example, "** (agent:42): WARNING **: 12:00:00.000: x" passes
  // the pid, the level, the optional " **" and the time, and gives "x".
  std::size_t pos = line.rfind ("** ", 0) == 0 ? 3 : 0;
  if (line.compare (pos, 7, "(agent:") != 0)
    return std::nullopt;
  pos += 7;
  std::size_t digits = pos;
  while (pos < line.size () && is_digit (line[pos]))
    ++pos;
  // At least one digit is required before "): ".
  if (pos == digits || line.compare (pos, 3, "): ") != 0)
    return std::nullopt;
  pos += 3;
  // A longer level word such as "WARNING" against "WARN" fails at the ": " check below.
  if (line.compare (pos, level.size (), level) != 0)
    return std::nullopt;
  pos += level.size ();
  if (line.compare (pos, 3, " **") == 0)
    pos += 3;
  if (line.compare (pos, 2, ": ") != 0)
    return std::nullopt;
  pos += 2;
  std::size_t time = time_at (line, pos);
  if (!time || line.compare (pos + time, 2, ": ") != 0)
    return std::nullopt;
  return line.substr (pos + time + 2);
}

std::string
normalize_log (const std::string &text)
{
  std::string result;
  std::size_t pos = 0;
  while (pos < text.size ()) {
    // "(name:12345)" becomes "(name:PID)".
    if (text[pos] == '(') {
      std::size_t colon = text.find (':', pos);
      std::size_t end = colon;
      if (colon != std::string::npos) {
        end = colon + 1;
        while (end < text.size () && is_digit (text[end]))
          ++end;
      }
      // The text is replaced only when the digits are closed by ')' and no space or newline lies
      // between '(' and the colon. So "(agent:123)" becomes "(agent:PID)", while "(a b:1)" and
      // "(x:)" are copied unchanged.
      if (colon != std::string::npos && end > colon + 1 && end < text.size () && text[end] == ')' &&
          text.find_first_of (" \n", pos) > colon) {
        result += text.substr (pos, colon + 1 - pos) + "PID)";
        pos = end + 1;
        continue;
      }
    }
    // ": 12:34:56.789: " becomes ": TIME: ".
    if (text.compare (pos, 2, ": ") == 0) {
      std::size_t time = time_at (text, pos + 2);
      if (time && text.compare (pos + 2 + time, 2, ": ") == 0) {
        result += ": TIME: ";
        pos += 2 + time + 2;
        continue;
      }
    }
    // Any other character is copied one at a time.
    result += text[pos++];
  }
  return result;
}

void
AgentSession::SetUp ()
{
  // mkdir fails on an existing directory, which fails the test and names the directory.
  for (const char *dir : { "home", "runtime", "config", "cache" })
    ASSERT_EQ (mkdir ((tmp / dir).c_str (), 0700), 0) << dir;
  system_bus = std::make_unique<testsupport::SessionBus> ();
  session_bus = std::make_unique<testsupport::SessionBus> ();
}

void
AgentSession::TearDown ()
{
  // The agent first, then its peers, then the buses.
  if (agent) {
    agent->stop ();
    if (HasFailure ())
      std::cerr << "agent stderr:\n" << agent->err () << "\n";
  }
  agent.reset ();
  service.reset ();
  notifier.reset ();
  session_bus.reset ();
  system_bus.reset ();
}

Env
AgentSession::env () const
{
  // An entry of std::nullopt removes the variable, so the inherited display and language settings
  // do not reach the children.
  return {
    { "DBUS_SYSTEM_BUS_ADDRESS", system_bus->address () },
    { "DBUS_SESSION_BUS_ADDRESS", session_bus->address () },
    { "XDG_DATA_DIRS", testsupport::data_path ("demo") },
    { "XDG_DATA_HOME", tmp / "home" },
    { "XDG_CONFIG_HOME", tmp / "config" },
    { "XDG_CACHE_HOME", tmp / "cache" },
    { "XDG_RUNTIME_DIR", tmp / "runtime" },
    { "HOME", tmp / "home" },
    { "G_MESSAGES_DEBUG", "all" },
    { "DISPLAY", std::nullopt },
    { "WAYLAND_DISPLAY", std::nullopt },
    { "LANGUAGE", std::nullopt },
  };
}

Env
AgentSession::peer_env () const
{
  Env vars = env ();
  // Removing G_MESSAGES_DEBUG keeps GLib debug output out of the peers' standard error.
  vars["G_MESSAGES_DEBUG"] = std::nullopt;
  return vars;
}

void
AgentSession::start_service ()
{
  service = std::make_unique<Child> (
      std::vector<std::string> { testsupport::build_path ("tests/demo/fake-location-service") },
      peer_env ());
  // Waits for the line "owned". If it never comes, the fatal assertion ends the test and reports
  // the child's standard error.
  ASSERT_TRUE (service->take_line ("owned")) << service->err ();
}

void
AgentSession::start_notifier ()
{
  notifier = std::make_unique<Child> (
      std::vector<std::string> { testsupport::build_path ("tests/demo/fake-notification-server") },
      peer_env ());
  ASSERT_TRUE (notifier->take_line ("owned")) << notifier->err ();
}

void
AgentSession::start_agent (const std::vector<std::string> &wrapper, const Env &extra)
{
  std::vector<std::string> argv = wrapper;
  argv.push_back (testsupport::build_path ("demo/agent"));
  Env vars = env ();
  // Entries of `extra` override those of env(), and std::nullopt removes a variable.
  for (const auto &[name, value] : extra)
    vars[name] = value;
  // Unlike the peers, the agent is not waited for here.
  agent = std::make_unique<Child> (argv, vars);
}

void
AgentSession::expect_registration (const std::string &in_use_line)
{
  ASSERT_TRUE (service);
  // value_or turns a timeout into "(none)", so the assertion message shows what was missing.
  ASSERT_EQ (service->take_prefix ("add-agent ", timeout_ms).value_or ("(none)"),
             "add-agent zarfo-demo-agent")
      << service->err ();
  ASSERT_EQ (
      agent
          ->take ([] (const std::string &l) { return l.rfind ("Geolocation", 0) == 0; }, timeout_ms)
          .value_or ("(none)"),
      in_use_line)
      << agent->err ();
}

void
AgentSession::authorize (const std::string &tag, const std::string &desktop_id, unsigned level)
{
  service->send ("authorize " + tag + " " + desktop_id + " " + std::to_string (level));
}

Shown
AgentSession::next_notification ()
{
  auto line = notifier->take_prefix ("notify ", timeout_ms);
  if (!line) {
    // An empty Shown after a non-fatal failure lets the test go on.
    ADD_FAILURE () << "no notification shown; agent stderr: " << agent->err ();
    return {};
  }
  auto shown = parse_notify (*line);
  if (!shown)
    ADD_FAILURE () << "malformed: " << *line;
  return shown.value_or (Shown {});
}

std::string
AgentSession::answer (const std::string &tag)
{
  auto line = service->take (
      [&] (const std::string &l) {
        // Both prefixes end in a space, so a tag "a1" does not match lines for "a10".
        return l.rfind ("reply " + tag + " ", 0) == 0 || l.rfind ("error " + tag + " ", 0) == 0;
      },
      timeout_ms);
  return line.value_or ("(no answer for " + tag + ")");
}

std::optional<std::string>
AgentSession::take_log (const std::string &level, const std::string &starts)
{
  auto line = agent->take (
      [&] (const std::string &l) {
        // The line is parsed again below because take returns the whole line, not the message.
        auto message = log_message (l, level);
        return message && message->rfind (starts, 0) == 0;
      },
      timeout_ms);
  if (!line)
    return std::nullopt;
  return log_message (*line, level);
}

}  // namespace agenttest
