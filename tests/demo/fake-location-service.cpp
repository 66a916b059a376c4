// A stand-in for the system location service, for the agent's tests.
//
// Owns "org.freedesktop.Zarfo2" on the system bus and offers the manager
// object with AddAgent and the property InUse. Commands on standard input:
//   in-use true|false          set InUse and announce the change
//   authorize TAG ID LEVEL     call AuthorizeApp(ID, LEVEL) on the last agent
//   get-max | get-all          read the agent's properties
//   set-max N                  try to write MaxAccuracyLevel
//   fail-add on|off            refuse AddAgent from now on (or not)
// Events on standard output:
//   owned                      the name is ours
//   add-agent ID               an agent registered (ID is its argument)
//   reply TAG true|false LEVEL / error TAG NAME MESSAGE
//   max N / all VARIANT / set-ok / error get|get-all|set NAME MESSAGE
//   props-changed VARIANT      the agent announced a property change
//   ok                         a command without an answer of its own is done

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "peer-io.h"

namespace {

using agenttest::describe_error;
using agenttest::emit_line;

// Introspection data for the one interface exported at kManagerPath: AddAgent takes exactly one
// string and returns nothing, and InUse is declared as a read-only boolean.
constexpr const char kManagerXml[] =
    "<node>"
    "  <interface name='org.freedesktop.Zarfo2.Manager'>"
    "    <method name='AddAgent'><arg name='id' type='s' direction='in'/></method>"
    "    <property name='InUse' type='b' access='read'/>"
    "  </interface>"
    "</node>";
// Object path of the manager, and also the source path of the PropertiesChanged signals that
// set_in_use sends.
constexpr const char kManagerPath[] = "/org/freedesktop/Zarfo2/Manager";
constexpr const char kManagerInterface[] = "org.freedesktop.Zarfo2.Manager";
// Every call to an agent goes to this fixed path at the unique name kept in Service::agent. Only
// property changes announced at this path are reported.
constexpr const char kAgentPath[] = "/org/freedesktop/Zarfo2/Agent";
constexpr const char kAgentInterface[] = "org.freedesktop.Zarfo2.Agent";

// Process-wide state shared by the bus callbacks and the stdin command handler, all of them run
// from the main loop that serve starts. agent stays empty until the first AddAgent, and until then
// commands that talk to an agent answer "no-agent".
struct Service {
  GDBusConnection *connection = nullptr;
  bool in_use = false;
  bool fail_add = false;
  std::string agent;  // unique name of the last agent that registered
};

Service service;

void
on_method_call (GDBusConnection *, const gchar *sender, const gchar *, const gchar *,
                const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                gpointer)
{
  if (g_strcmp0 (method, "AddAgent") != 0) {
    g_dbus_method_invocation_return_dbus_error (
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  // "&s" borrows the string from parameters instead of copying it, so id must not be kept past
  // this call.
  const gchar *id = nullptr;
  g_variant_get (parameters, "(&s)", &id);
  // The sender is recorded and announced before fail_add is looked at, so even a refused agent
  // becomes the target of later authorize, get and set commands.
  service.agent = sender;
  emit_line (std::string ("add-agent ") + id);
  // A refused AddAgent gets an error reply. Otherwise it gets an empty reply, matching the
  // method's lack of out arguments.
  if (service.fail_add)
    g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.Zarfo2.Error.Refused",
                                                "agents are not welcome");
  else
    g_dbus_method_invocation_return_value (invocation, nullptr);
}

GVariant *
on_get_property (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                 const gchar *property, GError **error, gpointer)
{
  // InUse is the only known property. It reports the value last set by an in-use command, which is
  // false at start.
  if (g_strcmp0 (property, "InUse") == 0)
    return g_variant_new_boolean (service.in_use);
  g_set_error (error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", property);
  return nullptr;
}

// Calls and property reads go to the two handlers above. There is no set_property handler, so
// property writes never reach this code.
const GDBusInterfaceVTable kManagerVTable = { on_method_call, on_get_property, nullptr, {} };

void
set_in_use (bool in_use)
{
  // The value is stored before the announcement, so a Get made after the signal already sees the
  // new value.
  service.in_use = in_use;
  GVariantBuilder changed;
  g_variant_builder_init (&changed, G_VARIANT_TYPE ("a{sv}"));
  g_variant_builder_add (&changed, "{sv}", "InUse", g_variant_new_boolean (in_use));
  // A null destination broadcasts the signal. The builder is passed by address and holds the one
  // changed entry.
  g_dbus_connection_emit_signal (service.connection, nullptr, kManagerPath,
                                 "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                 g_variant_new ("(sa{sv}as)", kManagerInterface, &changed, nullptr),
                                 nullptr);
  // Flushing before printing "ok" means the signal has left the process by the time the test reads
  // that event line.
  g_dbus_connection_flush_sync (service.connection, nullptr, nullptr);
  emit_line ("ok");
}

void
call_agent (const char *interface, const char *method, GVariant *args, const GVariantType *type,
            std::function<void (GVariant *, GError *)> done)
{
  // The GDBus callback carries only a gpointer, so the std::function is moved to the heap and its
  // address is passed as user data. The completion lambda takes ownership back and deletes it
  // after its one call.
  auto *callback = new std::function<void (GVariant *, GError *)> (std::move (done));
  // The timeout is 300000 ms, so the agent has five minutes to answer before the call fails. When
  // type is non-null, a reply of any other type also makes the call fail.
  g_dbus_connection_call (
      service.connection, service.agent.c_str (), kAgentPath, interface, method, args, type,
      G_DBUS_CALL_FLAGS_NONE, 300000, nullptr,
      [] (GObject *source, GAsyncResult *res, gpointer data) {
        std::unique_ptr<std::function<void (GVariant *, GError *)>> callback (
            static_cast<std::function<void (GVariant *, GError *)> *> (data));
        g_autoptr (GError) error = nullptr;
        // Exactly one of reply and error is set. Both are freed when the lambda returns, so done
        // must copy out what it needs rather than keep the pointers.
        g_autoptr (GVariant) reply =
            g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), res, &error);
        (*callback) (reply, error);
      },
      callback);
}

void
authorize (const std::string &tag, const std::string &desktop_id, guint32 level)
{
  // The agent must answer with a boolean and the granted level. The tag is echoed in every outcome
  // so the test can pair each reply with its request when several calls overlap.
  call_agent (kAgentInterface, "AuthorizeApp", g_variant_new ("(su)", desktop_id.c_str (), level),
              G_VARIANT_TYPE ("(bu)"), [tag] (GVariant *reply, GError *error) {
                // A failed call, including one whose reply has the wrong type, is reported as
                // "error TAG NAME MESSAGE".
                if (!reply) {
                  emit_line ("error " + tag + " " + describe_error (error));
                  return;
                }
                gboolean authorized;
                guint32 granted;
                g_variant_get (reply, "(bu)", &authorized, &granted);
                // For example, the reply (true, 5) to tag t1 prints "reply t1 true 5".
                emit_line ("reply " + tag + (authorized ? " true " : " false ") +
                           std::to_string (granted));
              });
}

void
on_command (const std::string &line)
{
  // At most four fields are split off, so authorize gets TAG, ID and LEVEL. An empty line still
  // yields one empty field, so fields[0] always exists.
  auto fields = agenttest::split_fields (line, 4);
  const std::string &command = fields[0];
  // Any command starting with "get-" counts, including unknown ones such as "get-foo". Those are
  // refused as bad-command only once an agent exists.
  bool needs_agent =
      command == "authorize" || command.rfind ("get-", 0) == 0 || command == "set-max";
  // This check runs before the argument-count checks, so a malformed agent command sent before any
  // agent registers answers "no-agent", not bad-command.
  if (needs_agent && service.agent.empty ()) {
    emit_line ("no-agent");
    return;
  }
  // Any value other than "true" sets InUse to false. A missing or extra argument falls through to
  // bad-command.
  if (command == "in-use" && fields.size () == 2) {
    set_in_use (fields[1] == "true");
  } else if (command == "fail-add" && fields.size () == 2) {
    service.fail_add = fields[1] == "on";
    emit_line ("ok");
  } else if (command == "authorize" && fields.size () == 4) {
    // No "ok" is printed here. The answer comes later as a reply or error line from the callback.
    authorize (fields[1], fields[2], static_cast<guint32> (std::stoul (fields[3])));
  } else if (command == "get-max") {
    // Reads the property through the standard Properties interface on the agent. Extra words after
    // get-max are ignored because the field count is not checked.
    call_agent ("org.freedesktop.DBus.Properties", "Get",
                g_variant_new ("(ss)", kAgentInterface, "MaxAccuracyLevel"), G_VARIANT_TYPE ("(v)"),
                [] (GVariant *reply, GError *error) {
                  if (!reply)
                    return emit_line ("error get " + describe_error (error));
                  g_autoptr (GVariant) value = nullptr;
                  // "(v)" unwraps the boxed value. Printing it with type annotations gives, for
                  // example, "max uint32 8".
                  g_variant_get (reply, "(v)", &value);
                  g_autofree gchar *text = g_variant_print (value, TRUE);
                  emit_line (std::string ("max ") + text);
                });
  } else if (command == "get-all") {
    call_agent ("org.freedesktop.DBus.Properties", "GetAll", g_variant_new ("(s)", kAgentInterface),
                G_VARIANT_TYPE ("(a{sv})"), [] (GVariant *reply, GError *error) {
                  if (!reply)
                    return emit_line ("error get-all " + describe_error (error));
                  g_autofree gchar *text = g_variant_print (reply, TRUE);
                  // The whole reply tuple is printed, for example "all ({'MaxAccuracyLevel':
                  // <uint32 8>},)".
                  emit_line (std::string ("all ") + text);
                });
  } else if (command == "set-max" && fields.size () == 2) {
    guint32 value = static_cast<guint32> (std::stoul (fields[1]));
    // The expected reply type is null, so any successful reply counts as set-ok. Whether the write
    // is accepted is up to the agent, and a refusal comes back as "error set NAME MESSAGE".
    call_agent (
        "org.freedesktop.DBus.Properties", "Set",
        g_variant_new ("(ssv)", kAgentInterface, "MaxAccuracyLevel", g_variant_new_uint32 (value)),
        nullptr, [] (GVariant *reply, GError *error) {
          if (!reply)
            return emit_line ("error set " + describe_error (error));
          emit_line ("set-ok");
        });
  } else {
    // The line is escaped so that the event stays on one line.
    emit_line ("bad-command " + agenttest::escape (line));
  }
}

void
on_agent_props_changed (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                        const gchar *, GVariant *parameters, gpointer)
{
  // The whole (interface, changed, invalidated) tuple is printed, so the test sees every changed
  // property and the invalidated list.
  g_autofree gchar *text = g_variant_print (parameters, TRUE);
  emit_line (std::string ("props-changed ") + text);
}

}  // namespace

int
main ()
{
  // The manager object is exported before serve requests the well-known name, so it is already in
  // place when clients can see the name.
  service.connection = agenttest::export_object ("fake-location-service", G_BUS_TYPE_SYSTEM,
                                                 kManagerXml, kManagerPath, &kManagerVTable);
  if (!service.connection)
    return 1;
  // The sender is not filtered and no interface is matched, so a PropertiesChanged at kAgentPath
  // from any peer is reported. The subscription is made before the loop starts running.
  g_dbus_connection_signal_subscribe (
      service.connection, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      kAgentPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_agent_props_changed, nullptr, nullptr);
  // Returns 0 once standard input ends. If the name is lost, serve exits the process with status 1
  // instead.
  return agenttest::serve (service.connection, "org.freedesktop.Zarfo2", on_command);
}
