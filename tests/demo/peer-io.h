// Line protocol of the test peers: commands arrive one per line on
// standard input, events leave one per line on standard output.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace agenttest {

// Writes one event line and flushes it.
void emit_line (const std::string &line);

// Makes newlines, tabs and backslashes visible so that any text fits on one
// line: \n, \t and \\.
std::string escape (std::string_view text);

// Splits at single spaces, giving at most `max_fields` fields; the last one
// keeps the rest of the line.
std::vector<std::string> split_fields (const std::string &line, std::size_t max_fields);

// Connects to the bus of `bus_type` and exports there, at `path`, the one
// interface that `xml` describes, served by `vtable`. Prints why and
// returns null when that fails; `program` names the peer in the message.
GDBusConnection *export_object (const char *program, GBusType bus_type, const char *xml,
                                const char *path, const GDBusInterfaceVTable *vtable);

// Owns `name` on `connection`, announcing "owned" (or "name-lost", and
// then exits with status 1), and calls `handler` in the default main
// context for every line read from standard input until the input ends.
// Returns the status to exit with.
int serve (GDBusConnection *connection, const char *name,
           std::function<void (const std::string &)> handler);

// The remote error name and the message without its remote prefix, as
// "NAME MESSAGE" (message escaped).
std::string describe_error (const GError *error);

}  // namespace agenttest
