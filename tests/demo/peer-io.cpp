/*
 * Shared plumbing for the fake peers: export_object connects to a bus and registers one interface,
 * then serve claims the well-known name and runs the default main loop. While the loop runs,
 * on_stdin assembles bytes from standard input into whole lines and passes each to the peer's
 * handler. emit_line writes each event flushed, and escape and split_fields keep events and
 * commands on single lines.
 */
#include "peer-io.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace agenttest {
namespace {

// Holds the loop to quit at end of input, the peer's line handler, and any bytes read after the
// last newline.
struct CommandWatch {
  GMainLoop *loop;
  std::function<void (const std::string &)> handler;
  std::string pending;
};

gboolean
on_stdin (GIOChannel *, GIOCondition, gpointer data)
{
  auto *watch = static_cast<CommandWatch *> (data);
  char buf[4096];
  // Reads fd 0 directly, and the channel only signals readiness. A result of 0 (end of input) or
  // -1 stops the loop and removes the watch.
  ssize_t n = read (0, buf, sizeof buf);
  if (n <= 0) {
    g_main_loop_quit (watch->loop);
    return G_SOURCE_REMOVE;
  }
  watch->pending.append (buf, static_cast<std::size_t> (n));
  std::size_t nl;
  // One read may hold several lines or part of one: "a\nb" hands "a" to the handler and keeps "b"
  // until its newline arrives. Text never ended by a newline is not handled.
  while ((nl = watch->pending.find ('\n')) != std::string::npos) {
    std::string line = watch->pending.substr (0, nl);
    watch->pending.erase (0, nl + 1);
    watch->handler (line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void
emit_line (const std::string &line)
{
  std::fputs (line.c_str (), stdout);
  std::fputc ('\n', stdout);
  // Flushed every time, so the reader sees each event at once even when stdout is not a terminal.
  std::fflush (stdout);
}

std::string
escape (std::string_view text)
{
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\n': result += "\\n"; break;
      case '\t': result += "\\t"; break;
      // The backslash itself is doubled, so "\\n" in the output can only come from a real newline
      // in the input.
      case '\\': result += "\\\\"; break;
      default: result += c;
    }
  }
  return result;
}

std::vector<std::string>
split_fields (const std::string &line, std::size_t max_fields)
{
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Stops splitting one field early so the last field keeps the rest. With max 4, "authorize t1
  // maps 3 x" gives "authorize", "t1", "maps" and "3 x", and two spaces in a row give an empty
  // field.
  while (fields.size () + 1 < max_fields) {
    std::size_t space = line.find (' ', start);
    if (space == std::string::npos)
      break;
    fields.push_back (line.substr (start, space - start));
    start = space + 1;
  }
  fields.push_back (line.substr (start));
  return fields;
}

GDBusConnection *
export_object (const char *program, GBusType bus_type, const char *xml, const char *path,
               const GDBusInterfaceVTable *vtable)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (GDBusConnection) connection = g_bus_get_sync (bus_type, nullptr, &error);
  if (!connection) {
    g_printerr ("%s: %s\n", program, error->message);
    return nullptr;
  }
  g_autoptr (GDBusNodeInfo) node = g_dbus_node_info_new_for_xml (xml, &error);
  g_assert_no_error (error);
  if (!g_dbus_connection_register_object (connection, path, node->interfaces[0], vtable, nullptr,
                                          nullptr, &error)) {
    g_printerr ("%s: %s\n", program, error->message);
    return nullptr;
  }
  // Ownership moves to the caller. On the earlier failure paths, the autoptr releases the
  // connection.
  return static_cast<GDBusConnection *> (g_steal_pointer (&connection));
}

int
serve (GDBusConnection *connection, const char *name,
       std::function<void (const std::string &)> handler)
{
  GMainLoop *loop = g_main_loop_new (nullptr, FALSE);
  // With DO_NOT_QUEUE, a name already taken counts as lost, so the peer exits instead of waiting
  // its turn.
  g_bus_own_name_on_connection (
      connection, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [] (GDBusConnection *, const gchar *, gpointer) { emit_line ("owned"); },
      [] (GDBusConnection *, const gchar *, gpointer) {
        emit_line ("name-lost");
        std::exit (1);
      },
      nullptr, nullptr);

  // Lives as long as the process: the peers watch their input until they end.
  static auto watch = std::make_unique<CommandWatch> ();
  watch->loop = loop;
  watch->handler = std::move (handler);
  GIOChannel *channel = g_io_channel_unix_new (0);
  g_io_add_watch (channel, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin,
                  watch.get ());
  g_io_channel_unref (channel);

  g_main_loop_run (loop);
  g_main_loop_unref (loop);
  return 0;
}

std::string
describe_error (const GError *error)
{
  // The copy is stripped in place, leaving the caller's error untouched. A remote org.x.Failed
  // error with message boom gives "org.x.Failed boom".
  g_autoptr (GError) copy = g_error_copy (error);
  g_autofree gchar *name = g_dbus_error_get_remote_error (copy);
  g_dbus_error_strip_remote_error (copy);
  return std::string (name ? name : "(local)") + " " + escape (copy->message);
}

}  // namespace agenttest
