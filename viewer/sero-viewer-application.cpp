#include <glib.h>

// Precondition messages name the C function, as they do in C callers.
#undef G_STRFUNC
#define G_STRFUNC ((const char *)(__func__))

#include "sero-viewer-application.h"

// The viewer's own texts come from the widget library's catalogue, as the
// texts of the widgets do; the viewer binds no text domain of its own.
#define GETTEXT_PACKAGE "sero-4"
#include <glib/gi18n-lib.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "sero-certificate-widget.h"
#include "sero-section.h"
#include "sero-viewer-escape.h"
#include "sero-viewer-read.h"

namespace {

constexpr char application_id[] = "org.varnet.SeroViewerGtk4";
constexpr char version[] = "3.90.0";
// Looked up in the process's default text domain, not in the catalogue
// of the viewer's other texts.
constexpr char program_title[] = "SERO Certificate Viewer";
// The action through which a later launch hands its files to the
// running instance.
constexpr char open_uris_action[] = "open-uris";
// How long a later launch waits for the running instance to have read
// its files; each file keeps it waiting for a few seconds at most.
constexpr int open_timeout_ms = 120 * 1000;

// The file names of the command line, until the first activation.
gchar **remaining_args = nullptr;

// The option's description, like the program's title, is looked up in
// the process's default text domain.
gboolean
print_version_and_exit (const gchar *, const gchar *, gpointer, GError **)
{
  g_print ("%s -- %s\n", gettext (program_title), version);
  std::exit (0);
}

const GOptionEntry options[] = {
  { "version", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
    reinterpret_cast<gpointer> (print_version_and_exit), "Show the application's version",
    nullptr },
  { G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &remaining_args, nullptr, "[file...]" },
  { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
};

// What the parser found in one file: the certificate of the last item
// that had one, how many items had one, and the class of the first item
// of another kind.
struct Parsed {
  SeroCertificate *certificate = nullptr;
  guint count = 0;
  gulong other_class = CKO_CERTIFICATE;
};

void
on_parser_parsed (SeroParser *parser, gpointer user_data)
{
  auto *slot = static_cast<Parsed *> (user_data);
  TaboAttributes *attrs = sero_parser_get_parsed_attributes (parser);
  const TaboAttribute *value = attrs ? tabo_attributes_find (attrs, CKA_VALUE) : nullptr;
  // An item without a value (a key, say) gives nothing to show; what it
  // is may tell the user why.
  if (!value || !value->value || value->length == 0) {
    gulong klass = CKO_CERTIFICATE;
    if (attrs && tabo_attributes_find_ulong (attrs, CKA_CLASS, &klass) &&
        slot->other_class == CKO_CERTIFICATE)
      slot->other_class = klass;
    return;
  }
  g_clear_object (&slot->certificate);
  slot->certificate = sero_simple_certificate_new (value->value, value->length);
  slot->count++;
}

// Why a file whose items are of another kind than certificates shows
// none, by the class of its first item.
const gchar *
no_certificate_reason (gulong klass)
{
  switch (klass) {
    case TABO_CLASS_CERTIFICATE_REQUEST:
      return _ ("The file holds a certificate request, not a certificate");
    case CKO_PRIVATE_KEY: return _ ("The file holds a private key, not a certificate");
    case CKO_PUBLIC_KEY: return _ ("The file holds a public key, not a certificate");
    case TABO_CLASS_REVOCATION_LIST:
      return _ ("The file holds a certificate revocation list, not a certificate");
    case TABO_CLASS_PKCS12_ARCHIVE:
      return _ ("The file is a PKCS #12 archive; its certificates are protected by a password");
    default: return _ ("The file holds no certificate");
  }
}

// Loads and parses the file; returns a new reference to the certificate of
// the last item parsed, or NULL with ERROR set. COUNT, when given, is set
// to the number of certificates that the file holds.
SeroCertificate *
load_certificate (GFile *file, GCancellable *cancellable, guint *count, GError **error)
{
  if (count)
    *count = 0;
  g_autoptr (GBytes) bytes = sero_viewer::read_file_bytes (file, cancellable, error);
  if (!bytes)
    return nullptr;

  Parsed found;
  g_autoptr (SeroParser) parser = sero_parser_new ();
  g_signal_connect (parser, "parsed", G_CALLBACK (on_parser_parsed), &found);
  const gboolean parsed = sero_parser_parse_bytes (parser, bytes, error);
  g_autoptr (SeroCertificate) certificate = g_steal_pointer (&found.certificate);
  if (!parsed)
    return nullptr;
  if (!certificate)
    g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                         no_certificate_reason (found.other_class));
  if (count)
    *count = found.count;
  return g_steal_pointer (&certificate);
}

GtkWidget *
reason_label (const gchar *text)
{
  GtkWidget *label = gtk_label_new (text);
  gtk_label_set_selectable (GTK_LABEL (label), TRUE);
  gtk_label_set_line_wrap (GTK_LABEL (label), TRUE);
  gtk_label_set_xalign (GTK_LABEL (label), 1.0);
  gtk_widget_set_hexpand (label, TRUE);
  return label;
}

// Tells the user why a file shows no certificate: on standard error, and
// in the widget's own section for the missing certificate. The name and
// the reason, which may quote it, are shown with their control
// characters escaped.
void
report_unloadable (GtkWidget *widget, GFile *file, const GError *error)
{
  g_autofree gchar *parse_name = g_file_get_parse_name (file);
  g_autofree gchar *name = sero_viewer::escape_controls (parse_name);
  g_autofree gchar *reason =
      sero_viewer::escape_controls (error ? error->message : _ ("The file holds no certificate"));
  g_printerr ("%s: %s: %s\n", g_get_prgname (), name, reason);

  SeroSection *section = nullptr;
  g_autoptr (GList) children = gtk_container_get_children (GTK_CONTAINER (widget));
  for (GList *l = children; l && !section; l = l->next)
    if (SERO_IS_SECTION (l->data))
      section = SERO_SECTION (l->data);
  if (!section) {
    section = SERO_SECTION (sero_section_new (_ ("No certificate")));
    gtk_box_pack_start (GTK_BOX (widget), GTK_WIDGET (section), FALSE, TRUE, 0);
  }
  sero_section_add_child (section, _ ("File"), reason_label (name));
  sero_section_add_child (section, _ ("Reason"), reason_label (reason));
}

// Tells the user that the file holds several certificates and that its
// widget shows the last one: on standard error, and in a line above the
// widget.
void
report_several (GtkWidget *box, GFile *file, guint count)
{
  g_autofree gchar *parse_name = g_file_get_parse_name (file);
  g_autofree gchar *name = sero_viewer::escape_controls (parse_name);
  g_autofree gchar *note = g_strdup_printf (
      g_dngettext (GETTEXT_PACKAGE, "The file holds %u certificate; the last one is shown",
                   "The file holds %u certificates; the last one is shown", count),
      count);
  g_printerr ("%s: %s: %s\n", g_get_prgname (), name, note);

  GtkWidget *label = gtk_label_new (note);
  gtk_label_set_line_wrap (GTK_LABEL (label), TRUE);
  gtk_label_set_justify (GTK_LABEL (label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign (label, GTK_ALIGN_CENTER);
  gtk_widget_show (label);
  gtk_container_add (GTK_CONTAINER (box), label);
}

// Appends the widget for one file to the window's box: its certificate,
// or an empty widget that says why there is none.
GtkWidget *
append_file_widget (GtkWidget *box, GFile *file)
{
  g_autoptr (GError) error = nullptr;
  guint count = 0;
  g_autoptr (SeroCertificate) certificate = load_certificate (file, nullptr, &count, &error);
  GtkWidget *widget = sero_certificate_widget_new (certificate);
  if (!certificate)
    report_unloadable (widget, file, error);
  if (count > 1)
    report_several (box, file, count);

  gtk_widget_set_halign (widget, GTK_ALIGN_CENTER);
  gtk_container_add (GTK_CONTAINER (box), widget);
  return widget;
}

// Files dropped on the window, as a list of URIs, get a widget each below
// the ones already shown.
void
on_drag_data_received (GtkWidget *, GdkDragContext *, gint, gint, GtkSelectionData *data, guint,
                       guint, gpointer box)
{
  g_auto (GStrv) uris = gtk_selection_data_get_uris (data);
  if (!uris)
    return;
  for (gchar **uri = uris; *uri; uri++) {
    g_autoptr (GFile) file = g_file_new_for_uri (*uri);
    gtk_widget_show_all (append_file_widget (GTK_WIDGET (box), file));
  }
}

// Builds and shows a window with a widget for each of the files, in order.
void
show_window (GtkApplication *application, GPtrArray *files)
{
  GtkWidget *window = gtk_application_window_new (application);
  gtk_window_set_title (GTK_WINDOW (window), "Window");
  gtk_window_set_default_size (GTK_WINDOW (window), 400, 300);

  GtkWidget *scrolled = gtk_scrolled_window_new (nullptr, nullptr);
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 12);
  g_object_set (scrolled, "child", box, NULL);
  GtkPolicyType horizontal, vertical;
  gtk_scrolled_window_get_policy (GTK_SCROLLED_WINDOW (scrolled), &horizontal, &vertical);
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scrolled), GTK_POLICY_NEVER, vertical);

  // The widget library binds the catalogue of its text domain, which the
  // viewer's reasons come from, when its widget class is first used.
  g_type_class_unref (g_type_class_ref (SERO_TYPE_CERTIFICATE_WIDGET));
  for (guint i = 0; files && i < files->len; i++)
    append_file_widget (box, G_FILE (g_ptr_array_index (files, i)));

  // GTK requests the data and finishes the drop itself.
  gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets (window);
  g_signal_connect (window, "drag-data-received", G_CALLBACK (on_drag_data_received), box);

  gtk_container_add (GTK_CONTAINER (window), scrolled);
  gtk_widget_show_all (window);
}

// The files of the command line, resolved against the working directory.
GPtrArray *
take_remaining_files ()
{
  GPtrArray *files = g_ptr_array_new_with_free_func (g_object_unref);
  for (gchar **arg = remaining_args; arg && *arg; arg++)
    g_ptr_array_add (files, g_file_new_for_commandline_arg (*arg));
  g_clear_pointer (&remaining_args, g_strfreev);
  return files;
}

void
activate (GtkApplication *application, gpointer)
{
  g_autoptr (GPtrArray) files = take_remaining_files ();
  show_window (application, files);
}

// The running instance shows the files of a later launch, given as URIs,
// in a window of their own.
void
on_open_uris (GSimpleAction *, GVariant *parameter, gpointer application)
{
  g_autofree const gchar **uris = g_variant_get_strv (parameter, nullptr);
  g_autoptr (GPtrArray) files = g_ptr_array_new_with_free_func (g_object_unref);
  for (const gchar **uri = uris; *uri; uri++)
    g_ptr_array_add (files, g_file_new_for_uri (*uri));
  show_window (GTK_APPLICATION (application), files);
}

// The URI under which another process reaches the file. Names of this
// process's own descriptors (/dev/fd/N, /dev/stdin, /proc/self/...), as a
// shell's process substitution gives them, would name the other process's
// descriptors there; they are given through this process's entry in /proc.
gchar *
shared_uri (GFile *file)
{
  g_autofree gchar *path = g_file_get_path (file);
  if (!path)
    return g_file_get_uri (file);
  const std::string own = "/proc/" + std::to_string (getpid ()) + "/";
  const std::pair<std::string_view, std::string> aliases[] = {
    { "/dev/fd/", own + "fd/" },
    { "/proc/self/", own },
    { "/dev/stdin", own + "fd/0" },
  };
  std::string_view name = path;
  for (const auto &[alias, target] : aliases) {
    if (name.starts_with (alias)) {
      const std::string resolved = target + std::string (name.substr (alias.size ()));
      return g_filename_to_uri (resolved.c_str (), nullptr, nullptr);
    }
  }
  return g_file_get_uri (file);
}

// A launch with files while another instance runs hands the files to
// that instance, as absolute URIs, since only this process knows the
// directory that relative names are relative to. The running instance
// opens them while this one waits for it to be done, so that descriptors
// of this process that the files name stay open until they are read;
// then this one ends. A launch without files activates the running
// instance as usual.
gint
on_handle_local_options (GApplication *application, GVariantDict *, gpointer)
{
  if (!remaining_args || !*remaining_args)
    return -1;
  // A failure here is reported by the registration that follows.
  if (!g_application_register (application, nullptr, nullptr) ||
      !g_application_get_is_remote (application))
    return -1;

  g_autoptr (GPtrArray) files = take_remaining_files ();
  g_autoptr (GPtrArray) uris = g_ptr_array_new_with_free_func (g_free);
  for (guint i = 0; i < files->len; i++)
    g_ptr_array_add (uris, shared_uri (G_FILE (g_ptr_array_index (files, i))));
  g_ptr_array_add (uris, nullptr);

  // The call that activating the action makes, awaiting its reply.
  GVariantBuilder parameter, platform_data;
  g_variant_builder_init (&parameter, G_VARIANT_TYPE ("av"));
  g_variant_builder_add (
      &parameter, "v",
      g_variant_new_strv (reinterpret_cast<const gchar *const *> (uris->pdata), -1));
  g_variant_builder_init (&platform_data, G_VARIANT_TYPE_VARDICT);
  G_APPLICATION_GET_CLASS (application)->add_platform_data (application, &platform_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      g_application_get_dbus_connection (application),
      g_application_get_application_id (application),
      g_application_get_dbus_object_path (application), "org.gtk.Actions", "Activate",
      g_variant_new ("(sava{sv})", open_uris_action, &parameter, &platform_data), nullptr,
      G_DBUS_CALL_FLAGS_NONE, open_timeout_ms, nullptr, &error);
  if (!reply) {
    g_autofree gchar *reason = sero_viewer::escape_controls (error->message);
    g_printerr ("%s: %s\n", g_get_prgname (), reason);
    return 1;
  }
  return 0;
}

}  // namespace

SeroCertificate *
simple_certificate_new_from_file (GFile *file, GCancellable *cancellable, GError **error)
{
  g_return_val_if_fail (G_IS_FILE (file), NULL);
  g_return_val_if_fail (!error || !*error, NULL);

  return load_certificate (file, cancellable, nullptr, error);
}

GtkApplication *
sero_viewer_application_new (void)
{
  GtkApplication *application = gtk_application_new (application_id, G_APPLICATION_DEFAULT_FLAGS);
  g_application_add_main_option_entries (G_APPLICATION (application), options);
  g_signal_connect (application, "activate", G_CALLBACK (activate), nullptr);
  g_signal_connect (application, "handle-local-options", G_CALLBACK (on_handle_local_options),
                    nullptr);
  g_autoptr (GSimpleAction) open_uris =
      g_simple_action_new (open_uris_action, G_VARIANT_TYPE_STRING_ARRAY);
  g_signal_connect (open_uris, "activate", G_CALLBACK (on_open_uris), application);
  g_action_map_add_action (G_ACTION_MAP (application), G_ACTION (open_uris));
  return application;
}
