// The generated agent interface, exported in this process on a private bus
// and looked at from a second connection.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session-bus.h"
#include "zarfo-agent-interface.h"

namespace agenttest {
namespace {

constexpr const char kInterface[] = "org.freedesktop.Zarfo2.Agent";
constexpr const char kProperties[] = "org.freedesktop.DBus.Properties";

// Runs the default main context until `done` holds or 20 seconds pass.
template <typename Pred>
bool
spin_until (Pred done)
{
  // The timer sets expired after 20 seconds. Each blocking iteration dispatches ready sources, so
  // done is rechecked after every event.
  bool expired = false;
  guint timer = g_timeout_add_seconds (
      20,
      [] (gpointer flag) {
        *static_cast<bool *> (flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done () && !expired)
    g_main_context_iteration (nullptr, TRUE);
  // A source that has fired has already removed itself, so the timer is removed only when it has
  // not expired.
  if (!expired)
    g_source_remove (timer);
  // The final check tells success apart from a timeout, even when done became true on the last
  // iteration.
  return done ();
}

// Holds the outcome of one asynchronous call and frees reply and error when destroyed. finished
// tells the waiting loop that the callback has run.
struct CallResult {
  GVariant *reply = nullptr;
  GError *error = nullptr;
  bool finished = false;
  ~CallResult ()
  {
    if (reply)
      g_variant_unref (reply);
    g_clear_error (&error);
  }
  // "NAME: MESSAGE" of a failed call.
  std::string error_text () const
  {
    if (!error)
      return "(no error)";
    // Works on a copy because stripping changes the error. A local error without a remote name is
    // shown as "(local)".
    g_autoptr (GError) copy = g_error_copy (error);
    g_autofree gchar *name = g_dbus_error_get_remote_error (copy);
    g_dbus_error_strip_remote_error (copy);
    return std::string (name ? name : "(local)") + ": " + copy->message;
  }
  std::string reply_text () const
  {
    if (!reply)
      return "(no reply: " + error_text () + ")";
    // Printing with type annotations gives the texts the tests compare against, such as "(true,
    // uint32 7)".
    g_autofree gchar *text = g_variant_print (reply, TRUE);
    return text;
  }
};

class AgentSkeleton : public ::testing::Test {
 protected:
  void SetUp () override
  {
    // Each test gets its own bus and two separate connections, so calls from client to exporter
    // really travel through the bus.
    bus = std::make_unique<testsupport::SessionBus> ();
    exporter = connect ();
    client = connect ();
    ASSERT_TRUE (exporter && client);
    // Only signals whose sender is the exporter's unique name are recorded, from any object path,
    // so the path in each entry tells which object announced it.
    subscription = g_dbus_connection_signal_subscribe (
        client, g_dbus_connection_get_unique_name (exporter), kProperties, "PropertiesChanged",
        nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [] (GDBusConnection *, const gchar *, const gchar *path, const gchar *, const gchar *,
            GVariant *parameters, gpointer self) {
          g_autofree gchar *text = g_variant_print (parameters, TRUE);
          static_cast<AgentSkeleton *> (self)->signals.push_back (std::string (path) + " " + text);
        },
        this, nullptr);
  }

  void TearDown () override
  {
    // Unsubscribing first keeps signal callbacks from reaching the fixture while it is being torn
    // down.
    if (client)
      g_dbus_connection_signal_unsubscribe (client, subscription);
    g_clear_object (&client);
    g_clear_object (&exporter);
    // Let the connections' pending callbacks run before the bus goes.
    while (g_main_context_iteration (nullptr, FALSE)) {
    }
    // The bus goes last, after both connections are released and drained.
    bus.reset ();
  }

  GDBusConnection *connect ()
  {
    g_autoptr (GError) error = nullptr;
    // These flags make the connection authenticate and register with the bus. Registration gives
    // it the unique name used as the call destination and as the signal sender filter.
    GDBusConnection *c = g_dbus_connection_new_for_address_sync (
        bus->address ().c_str (),
        static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // A failed connection is recorded as a test failure and returned as null, which the ASSERT in
    // SetUp then stops on.
    if (!c)
      ADD_FAILURE () << error->message;
    return c;
  }

  // Calls `method` on the exported object from the client and waits.
  std::unique_ptr<CallResult> call (const std::string &path, const char *interface,
                                    const char *method, GVariant *args)
  {
    // The result lives on the heap so its address stays fixed for the callback. No reply type is
    // given, so each test compares the printed reply instead.
    auto result = std::make_unique<CallResult> ();
    g_dbus_connection_call (
        client, g_dbus_connection_get_unique_name (exporter), path.c_str (), interface, method,
        args, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
        [] (GObject *source, GAsyncResult *res, gpointer data) {
          auto *r = static_cast<CallResult *> (data);
          r->reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), res, &r->error);
          r->finished = true;
        },
        result.get ());
    // A timeout is recorded as a failure naming the method, and the unfinished result is still
    // returned.
    EXPECT_TRUE (spin_until ([&] { return result->finished; })) << method;
    return result;
  }

  std::unique_ptr<CallResult> get_level (const std::string &path)
  {
    return call (path, kProperties, "Get", g_variant_new ("(ss)", kInterface, "MaxAccuracyLevel"));
  }

  bool export_at (ZarfoAgentSkeleton *skeleton, const std::string &path)
  {
    g_autoptr (GError) error = nullptr;
    // Exports on the exporter connection. A failure is recorded, and the caller decides whether to
    // stop.
    bool ok = g_dbus_interface_skeleton_export (G_DBUS_INTERFACE_SKELETON (skeleton), exporter,
                                                path.c_str (), &error);
    EXPECT_TRUE (ok) << (error ? error->message : "");
    return ok;
  }

  std::unique_ptr<testsupport::SessionBus> bus;
  GDBusConnection *exporter = nullptr;
  GDBusConnection *client = nullptr;
  guint subscription = 0;
  std::vector<std::string> signals;  // "PATH PARAMETERS" of each PropertiesChanged
};

TEST_F (AgentSkeleton, AuthorizeAppWithoutHandlerIsUnknown)
{
  // No handle-authorize-app handler is connected, which produces the UnknownMethod error checked
  // below.
  g_autoptr (ZarfoAgentSkeleton) skeleton = ZARFO_AGENT_SKELETON (zarfo_agent_skeleton_new ());
  ASSERT_TRUE (export_at (skeleton, "/agent"));
  auto result = call ("/agent", kInterface, "AuthorizeApp", g_variant_new ("(su)", "maps", 3u));
  EXPECT_EQ (result->error_text (),
             "org.freedesktop.DBus.Error.UnknownMethod: "
             "Method AuthorizeApp is not implemented on interface org.freedesktop.Zarfo2.Agent");
}

TEST_F (AgentSkeleton, AHandlingHandlerOwnsTheInvocation)
{
  g_autoptr (ZarfoAgentSkeleton) skeleton = ZARFO_AGENT_SKELETON (zarfo_agent_skeleton_new ());
  struct Seen {
    GDBusMethodInvocation *invocation = nullptr;
    std::string desktop_id;
    guint level = 0;
    int calls = 0;
  } seen;
  // A first handler that declines, and one that takes the call and
  // answers only later.
  g_signal_connect (skeleton, "handle-authorize-app",
                    G_CALLBACK (+[] (ZarfoAgent *, GDBusMethodInvocation *, const gchar *, guint,
                                     gpointer data) -> gboolean {
                      // Returning FALSE lets the signal continue to the next handler.
                      static_cast<Seen *> (data)->calls++;
                      return FALSE;
                    }),
                    &seen);
  g_signal_connect (
      skeleton, "handle-authorize-app",
      G_CALLBACK (+[] (ZarfoAgent *, GDBusMethodInvocation *invocation, const gchar *desktop_id,
                       guint level, gpointer data) -> gboolean {
        auto *s = static_cast<Seen *> (data);
        s->calls++;
        // Returning TRUE while keeping the invocation means this handler has taken the call and
        // must complete it later. Until then the client gets no reply.
        s->invocation = invocation;
        s->desktop_id = desktop_id;
        s->level = level;
        return TRUE;
      }),
      &seen);
  ASSERT_TRUE (export_at (skeleton, "/agent"));

  auto result = std::make_unique<CallResult> ();
  // The call is made by hand because call() would block until the reply, and here the reply comes
  // only after the test completes the invocation.
  g_dbus_connection_call (
      client, g_dbus_connection_get_unique_name (exporter), "/agent", kInterface, "AuthorizeApp",
      g_variant_new ("(su)", "weather", 4000000000u), G_VARIANT_TYPE ("(bu)"),
      G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
      [] (GObject *source, GAsyncResult *res, gpointer data) {
        auto *r = static_cast<CallResult *> (data);
        r->reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), res, &r->error);
        r->finished = true;
      },
      result.get ());
  ASSERT_TRUE (spin_until ([&] { return seen.invocation != nullptr; }));
  EXPECT_EQ (seen.calls, 2);
  EXPECT_EQ (seen.desktop_id, "weather");
  // A level above the signed 32-bit range arrives intact, so the argument travels as unsigned.
  EXPECT_EQ (seen.level, 4000000000u);
  // Both handlers have run, but the client has no answer yet.
  EXPECT_FALSE (result->finished);

  // The completion gets a null object and the stored invocation, and the client then receives
  // (true, 7).
  zarfo_agent_complete_authorize_app (nullptr, seen.invocation, TRUE, 7);
  ASSERT_TRUE (spin_until ([&] { return result->finished; }));
  EXPECT_EQ (result->reply_text (), "(true, uint32 7)");
}

TEST_F (AgentSkeleton, PropertyChangesAreAnnouncedOncePerIdle)
{
  // Each case sets its values in order. announced lists the values carried by the signals that
  // follow, one entry per signal.
  struct Case {
    const char *what;
    bool export_first;
    std::vector<guint> values;
    std::vector<std::string> announced;  // values in the signals that follow
  } cases[] = {
    { "two equal sets", true, { 8, 8 }, { "8" } },
    { "changes before the idle coalesce", true, { 3, 5 }, { "5" } },
    { "a change undone before the idle", true, { 4, 0 }, {} },
    { "set before export", false, { 8 }, {} },
    { "set to the initial value", true, { 0 }, {} },
  };
  int n = 0;
  // Two equal sets give one announcement. 3 then 5 before the idle give only 5. 4 then 0 returns
  // to the initial 0 and gives none, as do a set made before export and a set to 0.
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // A fresh path per case keeps this case's signals apart from those of earlier skeletons.
    std::string path = "/agent" + std::to_string (n++);
    g_autoptr (ZarfoAgentSkeleton) skeleton = ZARFO_AGENT_SKELETON (zarfo_agent_skeleton_new ());
    if (c.export_first) {
      ASSERT_TRUE (export_at (skeleton, path));
    }
    for (guint v : c.values)
      zarfo_agent_set_max_accuracy_level (ZARFO_AGENT (skeleton), v);
    if (!c.export_first) {
      ASSERT_TRUE (export_at (skeleton, path));
    }
    // The local getter reflects the last set at once, before any idle has run.
    EXPECT_EQ (zarfo_agent_get_max_accuracy_level (ZARFO_AGENT (skeleton)), c.values.back ());

    // A call answered after the announcement would have gone out: the
    // announcement comes first on the same connection.
    signals.clear ();
    auto result = get_level (path);
    // For the coalescing case, the expected reply is "(<uint32 5>,)".
    EXPECT_EQ (result->reply_text (), "(<uint32 " + std::to_string (c.values.back ()) + ">,)");
    std::vector<std::string> expected;
    for (const auto &v : c.announced)
      expected.push_back (path + " ('org.freedesktop.Zarfo2.Agent', {'MaxAccuracyLevel': <uint32 " +
                          v + ">}, @as [])");
    EXPECT_EQ (signals, expected);
    // Unexports before g_autoptr frees the skeleton at the end of the iteration.
    g_dbus_interface_skeleton_unexport (G_DBUS_INTERFACE_SKELETON (skeleton));
  }
}

TEST_F (AgentSkeleton, TheLevelIsReadOnlyOnTheBus)
{
  g_autoptr (ZarfoAgentSkeleton) skeleton = ZARFO_AGENT_SKELETON (zarfo_agent_skeleton_new ());
  ASSERT_TRUE (export_at (skeleton, "/agent"));
  // A set from inside the process is allowed and is visible through both Get and GetAll.
  zarfo_agent_set_max_accuracy_level (ZARFO_AGENT (skeleton), 8);
  EXPECT_EQ (get_level ("/agent")->reply_text (), "(<uint32 8>,)");
  EXPECT_EQ (
      call ("/agent", kProperties, "GetAll", g_variant_new ("(s)", kInterface))->reply_text (),
      "({'MaxAccuracyLevel': <uint32 8>},)");
  // Earlier announcements are dropped so that only what the Set causes is checked.
  signals.clear ();

  auto set =
      call ("/agent", kProperties, "Set",
            g_variant_new ("(ssv)", kInterface, "MaxAccuracyLevel", g_variant_new_uint32 (3)));
  // rfind(..., 0) == 0 checks that the text starts with the InvalidArgs name. The message after
  // the name is not compared.
  EXPECT_EQ (set->error_text ().rfind ("org.freedesktop.DBus.Error.InvalidArgs: ", 0), 0u)
      << set->error_text ();
  EXPECT_EQ (get_level ("/agent")->reply_text (), "(<uint32 8>,)");
  EXPECT_EQ (zarfo_agent_get_max_accuracy_level (ZARFO_AGENT (skeleton)), 8u);
  // The refused write changes neither the local value nor anything announced on the bus.
  EXPECT_EQ (signals, std::vector<std::string> {});
}

// Calls whose arguments do not match the interface are refused by the bus
// layer and never reach the handler, which sees only well-formed calls.
TEST_F (AgentSkeleton, MalformedCallsAreRefusedBeforeTheHandler)
{
  g_autoptr (ZarfoAgentSkeleton) skeleton = ZARFO_AGENT_SKELETON (zarfo_agent_skeleton_new ());
  int handled = 0;
  g_signal_connect (skeleton, "handle-authorize-app",
                    G_CALLBACK (+[] (ZarfoAgent *object, GDBusMethodInvocation *invocation,
                                     const gchar *, guint level, gpointer data) -> gboolean {
                      // Counts each call and completes it with authorized false and the level
                      // received, so the reply shows which level got through.
                      ++*static_cast<int *> (data);
                      zarfo_agent_complete_authorize_app (object, invocation, FALSE, level);
                      return TRUE;
                    }),
                    &handled);
  ASSERT_TRUE (export_at (skeleton, "/agent"));

  struct Case {
    const char *what;
    const char *interface, *method;
    // The GVariants are floating, and each is consumed by the call that sends it.
    GVariant *args;
  } cases[] = {
    { "no arguments", kInterface, "AuthorizeApp", g_variant_new ("()") },
    { "no level", kInterface, "AuthorizeApp", g_variant_new ("(s)", "maps") },
    { "swapped", kInterface, "AuthorizeApp", g_variant_new ("(us)", 3u, "maps") },
    { "level as text", kInterface, "AuthorizeApp", g_variant_new ("(ss)", "maps", "3") },
    { "signed level", kInterface, "AuthorizeApp", g_variant_new ("(si)", "maps", -1) },
    { "one too many", kInterface, "AuthorizeApp", g_variant_new ("(suu)", "maps", 3u, 3u) },
    { "unknown property", kProperties, "Get", g_variant_new ("(ss)", kInterface, "Nope") },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // Every case must fail with InvalidArgs, including the Get of an unknown property.
    auto result = call ("/agent", c.interface, c.method, c.args);
    EXPECT_EQ (result->error_text ().rfind ("org.freedesktop.DBus.Error.InvalidArgs: ", 0), 0u)
        << result->error_text ();
  }
  // None of the malformed calls reached the handler.
  EXPECT_EQ (handled, 0);

  // The same object still takes a well-formed call.
  auto result = call ("/agent", kInterface, "AuthorizeApp", g_variant_new ("(su)", "", 5u));
  // An empty desktop id is well-formed and reaches the handler, which answers (false, 5).
  EXPECT_EQ (result->reply_text (), "(false, uint32 5)");
  EXPECT_EQ (handled, 1);
}

}  // namespace
}  // namespace agenttest
