/*
 * Implements the location-access agent: it exports the agent interface on a D-Bus connection,
 * watches for the location service's name and, once the service appears, builds a proxy to its
 * manager, registers with it via AddAgent and prints the manager's InUse state whenever it
 * changes. Each AuthorizeApp call looks up the application's desktop entry and asks the user
 * through a notification with Yes and No actions. The answer travels through AuthorizationRequest:
 * the action handler records the choice and closes the notification, and the "closed" handler
 * completes the call and frees the record.
 */
#include "zarfo-service-agent.h"

#include <gio/gdesktopappinfo.h>
#include <glib/gi18n.h>
#include <libnotify/notify.h>

#include <memory>

namespace {

constexpr const char kAgentPath[] = "/org/freedesktop/Zarfo2/Agent";
constexpr const char kServiceName[] = "org.freedesktop.Zarfo2";
constexpr const char kManagerPath[] = "/org/freedesktop/Zarfo2/Manager";
constexpr const char kManagerInterface[] = "org.freedesktop.Zarfo2.Manager";
constexpr const char kAgentId[] = "zarfo-demo-agent";
constexpr const char kReasonKey[] = "X-Zarfo-Reason";
// Published as the agent's maximum accuracy level once the interface is exported.
constexpr guint kMaxAccuracyLevel = 8;

// One AuthorizeApp call whose answer waits on the user. The record owns
// the notification and the desktop entry; whoever answers the invocation
// destroys the record.
struct AuthorizationRequest {
  // The pending AuthorizeApp call; it is answered exactly once, by whichever path destroys the
  // record.
  GDBusMethodInvocation *invocation;
  NotifyNotification *notification;
  GAppInfo *app_info;
  // Starts FALSE, so a notification closed without any action counts as a refusal.
  gboolean authorized;
  // The requested level, echoed back unchanged in the reply.
  guint32 accuracy_level;

  AuthorizationRequest (GDBusMethodInvocation *invocation_, NotifyNotification *notification_,
                        GAppInfo *app_info_, guint32 accuracy_level_)
      : invocation (invocation_), notification (notification_), app_info (app_info_),
        authorized (FALSE), accuracy_level (accuracy_level_)
  {}
  // Copies are forbidden because each copy's destructor would unref and disconnect the same
  // notification.
  AuthorizationRequest (const AuthorizationRequest &) = delete;
  AuthorizationRequest &operator= (const AuthorizationRequest &) = delete;
  ~AuthorizationRequest ();
};

AuthorizationRequest::~AuthorizationRequest ()
{
  if (notification) {
    // Once answered the request is gone: should anything else hold on
    // to the notification, a late "closed" signal or another action on
    // it must not reach this record.
    g_signal_handlers_disconnect_by_data (notification, this);
    notify_notification_clear_actions (notification);
    g_clear_object (&notification);
  }
  g_clear_object (&app_info);
}

using RequestPtr = std::unique_ptr<AuthorizationRequest>;

// Answers the call with @error, which is consumed. An error that came from
// another peer keeps its own D-Bus name and text instead of being wrapped
// in a generic one.
void
return_error (GDBusMethodInvocation *invocation, GError *error)
{
  // Takes ownership at once, so every return path frees the error unless it is handed on.
  g_autoptr (GError) owned = error;
  g_autofree gchar *remote_name = g_dbus_error_get_remote_error (owned);

  // A locally made error is passed as is; take_error consumes it, so it is stolen out of the auto
  // pointer.
  if (!remote_name) {
    g_dbus_method_invocation_take_error (invocation, g_steal_pointer (&owned));
    return;
  }
  // The message of a remote error carries its D-Bus name as a prefix; stripping it keeps the text
  // from holding the name twice.
  g_dbus_error_strip_remote_error (owned);
  g_dbus_method_invocation_return_dbus_error (invocation, remote_name, owned->message);
}

void
on_notify_closed (NotifyNotification *, gpointer user_data)
{
  // Taking ownership here means the record, and through its destructor the notification and the
  // desktop entry, is freed when this handler returns.
  RequestPtr request (static_cast<AuthorizationRequest *> (user_data));
  const char *name = g_app_info_get_display_name (request->app_info);

  if (request->authorized)
    g_debug ("Authorized '%s'", name);
  else
    g_debug ("'%s' not authorized", name);
  // Passing no object is enough because the completion only needs the invocation to send the
  // reply.
  zarfo_agent_complete_authorize_app (nullptr, request->invocation, request->authorized,
                                      request->accuracy_level);
}

void
on_notify_action (NotifyNotification *notification, char *action, gpointer user_data)
{
  auto *request = static_cast<AuthorizationRequest *> (user_data);
  GError *error = nullptr;

  // Only the "yes" action authorizes; any other action, such as "NO", leaves the request refused.
  request->authorized = g_strcmp0 (action, "yes") == 0;
  // A successful close emits "closed", and that handler answers the call. Only when closing fails
  // is the request finished here, with the close error as the reply.
  if (!notify_notification_close (notification, &error)) {
    RequestPtr finished (request);
    return_error (finished->invocation, error);
  }
}

void
print_in_use_info (GDBusProxy *manager_proxy)
{
  // Reads the proxy's cached copy, so a missing or wrongly typed property prints "not in use".
  g_autoptr (GVariant) value = g_dbus_proxy_get_cached_property (manager_proxy, "InUse");
  bool in_use = value && g_variant_is_of_type (value, G_VARIANT_TYPE_BOOLEAN) &&
                g_variant_get_boolean (value);

  if (in_use)
    g_print ("%s", _ ("Geolocation service in use\n"));
  else
    g_print ("%s", _ ("Geolocation service not in use\n"));
}

void
on_manager_props_changed (GDBusProxy *manager_proxy, GVariant *changed_properties, GStrv, gpointer)
{
  GVariantIter iter;
  const char *name;
  GVariant *value;

  g_variant_iter_init (&iter, changed_properties);
  // The loop stops at the first "InUse" entry, since the message reads the cached value rather
  // than this entry.
  while (g_variant_iter_next (&iter, "{&sv}", &name, &value)) {
    // Each iteration's value is a new reference; this frees it, including on break.
    g_autoptr (GVariant) changed = value;
    if (g_strcmp0 (name, "InUse") == 0) {
      print_in_use_info (manager_proxy);
      break;
    }
  }
}

void
on_add_agent_ready (GObject *source, GAsyncResult *res, gpointer)
{
  g_autoptr (GError) error = nullptr;
  // The result and any error are still finished and freed so the call does not leak.
  g_autoptr (GVariant) result = g_dbus_proxy_call_finish (G_DBUS_PROXY (source), res, &error);
  // Whether the service accepted us changes nothing here.
}

}  // namespace

struct _ZarfoServiceAgent {
  ZarfoAgentSkeleton parent_instance;

  GDBusConnection *connection;
  GDBusProxy *manager_proxy;

  // Nonzero only while the name watch is active; dispose resets it so a second dispose does not
  // unwatch twice.
  guint watch_id;
  // Pending creation of the manager proxy, cancelled when the service
  // vanishes before it completes.
  GCancellable *proxy_cancellable;
};

enum {
  PROP_0,
  PROP_CONNECTION,
};

static void zarfo_service_agent_iface_init (ZarfoAgentIface *iface);

G_DEFINE_TYPE_WITH_CODE (ZarfoServiceAgent, zarfo_service_agent, ZARFO_TYPE_AGENT_SKELETON,
                         G_IMPLEMENT_INTERFACE (ZARFO_TYPE_AGENT, zarfo_service_agent_iface_init))

static void
on_manager_proxy_ready (GObject *, GAsyncResult *res, gpointer user_data)
{
  g_autoptr (GError) error = nullptr;
  GDBusProxy *proxy = g_dbus_proxy_new_finish (res, &error);

  // Cancelled: the service went away, or the agent itself did.
  if (!proxy && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;

  // A cancelled result returns before self is touched, because dispose cancels and the agent may
  // already be gone.
  auto *self = ZARFO_SERVICE_AGENT (user_data);
  g_clear_object (&self->proxy_cancellable);
  // Any older proxy is replaced; on failure the field ends up empty rather than stale.
  g_clear_object (&self->manager_proxy);
  self->manager_proxy = proxy;
  if (!proxy) {
    g_critical ("Failed to create proxy to %s: %s", kManagerPath, error->message);
    return;
  }

  g_dbus_proxy_call (proxy, "AddAgent", g_variant_new ("(s)", kAgentId), G_DBUS_CALL_FLAGS_NONE, -1,
                     nullptr, on_add_agent_ready, nullptr);
  print_in_use_info (proxy);
  // Handler data is self, so the proxy must not outlive the agent's dispose, which drops it.
  g_signal_connect (proxy, "g-properties-changed", G_CALLBACK (on_manager_props_changed), self);
}

static void
on_name_appeared (GDBusConnection *, const gchar *, const gchar *, gpointer user_data)
{
  auto *self = ZARFO_SERVICE_AGENT (user_data);

  // A new appearance supersedes a proxy creation still in flight; its callback then sees
  // cancellation and does nothing.
  if (self->proxy_cancellable)
    g_cancellable_cancel (self->proxy_cancellable);
  g_clear_object (&self->proxy_cancellable);
  self->proxy_cancellable = g_cancellable_new ();

  g_dbus_proxy_new (self->connection, G_DBUS_PROXY_FLAGS_NONE, nullptr, kServiceName, kManagerPath,
                    kManagerInterface, self->proxy_cancellable, on_manager_proxy_ready, self);
}

static void
on_name_vanished (GDBusConnection *, const gchar *, gpointer user_data)
{
  auto *self = ZARFO_SERVICE_AGENT (user_data);

  if (self->proxy_cancellable)
    g_cancellable_cancel (self->proxy_cancellable);
  g_clear_object (&self->proxy_cancellable);
  // Dropping the proxy also drops its properties-changed handler along with it.
  g_clear_object (&self->manager_proxy);
}

static gboolean
zarfo_service_agent_handle_authorize_app (ZarfoAgent *object, GDBusMethodInvocation *invocation,
                                          const gchar *desktop_id, guint req_accuracy_level)
{
  // A desktop id such as "org.example.Maps" becomes the file id "org.example.Maps.desktop".
  g_autofree gchar *file_id = g_strjoin (".", desktop_id, "desktop", nullptr);
  GDesktopAppInfo *desktop_info = g_desktop_app_info_new (file_id);

  if (!desktop_info) {
    g_debug ("Failed to find %s", file_id);
    // An application without a desktop entry is refused at once, with no question asked.
    zarfo_agent_complete_authorize_app (object, invocation, FALSE, req_accuracy_level);
    // TRUE tells the skeleton the invocation has been taken care of, here or later.
    return TRUE;
  }

  GAppInfo *app_info = G_APP_INFO (desktop_info);
  g_autofree gchar *question =
      g_strdup_printf (_ ("Allow '%s' to access your location information?"),
                       g_app_info_get_display_name (app_info));
  // The optional reason comes from a custom key in the desktop entry and, when present, follows
  // the question after a blank line.
  g_autofree gchar *reason = g_desktop_app_info_get_string (desktop_info, kReasonKey);
  g_autofree gchar *body =
      reason ? g_strdup_printf ("%s\n\n%s", question, reason) : g_strdup (question);

  NotifyNotification *notification =
      notify_notification_new (_ ("Geolocation"), body, "dialog-question");
  // The record takes over the notification and the desktop entry's reference, which are released
  // in its destructor.
  auto request = std::make_unique<AuthorizationRequest> (invocation, notification, app_info,
                                                         req_accuracy_level);

  notify_notification_add_action (notification, "yes", _ ("Yes"), on_notify_action, request.get (),
                                  nullptr);
  notify_notification_add_action (notification, "NO", _ ("No"), on_notify_action, request.get (),
                                  nullptr);
  g_signal_connect (notification, "closed", G_CALLBACK (on_notify_closed), request.get ());

  GError *error = nullptr;
  if (!notify_notification_show (notification, &error)) {
    g_critical ("Failed to show notification: %s\n", error->message);
    // The request is still owned here, so leaving frees it and its destructor disconnects the
    // handlers just added.
    return_error (invocation, error);
    return TRUE;  // the request is released on leaving
  }

  // From here on the notification's callbacks own the request.
  request.release ();
  return TRUE;
}

static void
zarfo_service_agent_init (ZarfoServiceAgent *)
{}

static void
zarfo_service_agent_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto *self = ZARFO_SERVICE_AGENT (object);

  switch (prop_id) {
    case PROP_CONNECTION: g_value_set_object (value, self->connection); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec); break;
  }
}

static void
zarfo_service_agent_set_property (GObject *object, guint prop_id, const GValue *value,
                                  GParamSpec *pspec)
{
  auto *self = ZARFO_SERVICE_AGENT (object);

  switch (prop_id) {
    case PROP_CONNECTION:
      g_set_object (&self->connection, G_DBUS_CONNECTION (g_value_get_object (value)));
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec); break;
  }
}

static void
zarfo_service_agent_constructed (GObject *object)
{
  auto *self = ZARFO_SERVICE_AGENT (object);

  G_OBJECT_CLASS (zarfo_service_agent_parent_class)->constructed (object);

  // Without a connection, or if exporting fails, the agent stays unexported and never watches for
  // the service.
  if (!self->connection ||
      !g_dbus_interface_skeleton_export (G_DBUS_INTERFACE_SKELETON (self), self->connection,
                                         kAgentPath, nullptr))
    return;

  zarfo_agent_set_max_accuracy_level (ZARFO_AGENT (self), kMaxAccuracyLevel);

  // The callbacks get self without a reference, so dispose must unwatch before the agent is freed.
  self->watch_id =
      g_bus_watch_name_on_connection (self->connection, kServiceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                      on_name_appeared, on_name_vanished, self, nullptr);
}

static void
zarfo_service_agent_dispose (GObject *object)
{
  auto *self = ZARFO_SERVICE_AGENT (object);

  if (self->watch_id) {
    g_bus_unwatch_name (self->watch_id);
    self->watch_id = 0;
  }
  // Cancelling makes a pending proxy callback return without touching this object.
  if (self->proxy_cancellable)
    g_cancellable_cancel (self->proxy_cancellable);
  g_clear_object (&self->proxy_cancellable);
  g_clear_object (&self->manager_proxy);
  g_clear_object (&self->connection);

  G_OBJECT_CLASS (zarfo_service_agent_parent_class)->dispose (object);
}

static void
zarfo_service_agent_class_init (ZarfoServiceAgentClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->get_property = zarfo_service_agent_get_property;
  object_class->set_property = zarfo_service_agent_set_property;
  object_class->constructed = zarfo_service_agent_constructed;
  object_class->dispose = zarfo_service_agent_dispose;

  // Construct-only: the connection is fixed before constructed runs and uses it.
  g_object_class_install_property (
      object_class, PROP_CONNECTION,
      g_param_spec_object ("connection", "Connection", "DBus Connection", G_TYPE_DBUS_CONNECTION,
                           static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY |
                                                     G_PARAM_STATIC_STRINGS)));
}

static void
zarfo_service_agent_iface_init (ZarfoAgentIface *iface)
{
  iface->handle_authorize_app = zarfo_service_agent_handle_authorize_app;
}

ZarfoServiceAgent *
zarfo_service_agent_new (GDBusConnection *connection)
{
  // Construction runs constructed, so the returned agent is already exported and watching.
  return ZARFO_SERVICE_AGENT (
      g_object_new (ZARFO_TYPE_SERVICE_AGENT, "connection", connection, nullptr));
}
