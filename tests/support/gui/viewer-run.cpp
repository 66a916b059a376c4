/*
 * Runs the viewer application in the test process and records its exit status and what it prints
 * to standard error in a ViewerRun. run_viewer installs a printerr handler that appends through
 * the file-level printed pointer for the duration of g_application_run only, then restores the
 * previous handler. It calls the test's callback after each activate signal. run_viewer_app builds
 * on it to hand each activation's newest window to the test. viewer_widget_box finds the
 * certificate box inside such a window.
 */
#include "viewer-run.h"

#include <gtest/gtest.h>

#include "sero-viewer-application.h"

namespace testsupport {

namespace {

// Non-null only while run_viewer's application runs.
std::string *printed = nullptr;

void
print_to_run (const gchar *text)
{
  *printed += text;
}

// Unpacks the std::function that run_viewer passes as the signal's user data.
void
call_on_activate (GtkApplication *application, gpointer data)
{
  (*static_cast<std::function<void (GtkApplication *)> *> (data)) (application);
}

}  // namespace

ViewerRun
run_viewer (const std::vector<std::string> &args,
            const std::function<void (GtkApplication *)> &on_activate, bool on_session_bus)
{
  if (!on_session_bus)
    g_setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sero-viewer-test-bus", TRUE);
  ViewerRun run;
  // The signal holds a pointer to this local, which is valid because the application finishes
  // before run_viewer returns.
  std::function<void (GtkApplication *)> callback = on_activate;

  GtkApplication *app = sero_viewer_application_new ();
  // Connected after, so the callback sees what the application's own activate handlers have made.
  g_signal_connect_after (app, "activate", G_CALLBACK (call_on_activate), &callback);

  std::vector<std::string> argv_strings = { "sero-viewer-gtk3" };
  argv_strings.insert (argv_strings.end (), args.begin (), args.end ());
  // argv points into argv_strings, which must outlive the run; argc below leaves out the trailing
  // null.
  std::vector<char *> argv;
  for (auto &s : argv_strings)
    argv.push_back (s.data ());
  argv.push_back (nullptr);

  printed = &run.err;
  GPrintFunc old = g_set_printerr_handler (print_to_run);
  run.status = g_application_run (G_APPLICATION (app), int (argv.size () - 1), argv.data ());
  g_set_printerr_handler (old);
  printed = nullptr;
  g_object_unref (app);
  return run;
}

ViewerRun
run_viewer_app (const std::vector<std::string> &args,
                const std::function<void (GtkWindow *)> &on_window, int activations)
{
  // Captured by reference, which is valid because run_viewer returns only after every activation.
  int seen = 0;
  return run_viewer (args, [&] (GtkApplication *application) {
    GList *windows = gtk_application_get_windows (application);
    if (!windows) {
      ADD_FAILURE () << "the viewer opened no window on activation";
      return;
    }
    GtkWindow *window = GTK_WINDOW (windows->data);  // the newest
    on_window (window);
    // Activating again from inside the handler nests activations: with 3, windows one, two and
    // three are handled in that order and destroyed three, two, one.
    if (++seen < activations)
      g_application_activate (G_APPLICATION (application));
    gtk_widget_destroy (GTK_WIDGET (window));
  });
}

GtkWidget *
viewer_widget_box (GtkWindow *window)
{
  // The expected chain is window, then scrolled window, then an optional viewport, then the box.
  GtkWidget *scrolled = gtk_bin_get_child (GTK_BIN (window));
  if (!GTK_IS_SCROLLED_WINDOW (scrolled))
    return nullptr;
  GtkWidget *box = gtk_bin_get_child (GTK_BIN (scrolled));
  if (GTK_IS_VIEWPORT (box))
    box = gtk_bin_get_child (GTK_BIN (box));
  return GTK_IS_BOX (box) ? box : nullptr;
}

}  // namespace testsupport
