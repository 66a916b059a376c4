// Running the certificate viewer's application inside the test process,
// under the private X server, so that a test can look at the windows it
// opens through GTK itself.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ViewerRun {
  int status = -1;  // what the application's run returned
  std::string err;  // what the viewer printed to standard error
};

// Runs the viewer application with ARGS as its command line (the files
// to show, options); ON_ACTIVATE runs after each of its activations. With
// ON_SESSION_BUS false there is no session bus, so the run is an instance
// of its own and never hands its files to another; with it true the run
// uses the session bus the test set up, where later launches find it.
ViewerRun run_viewer (const std::vector<std::string> &args,
                      const std::function<void (GtkApplication *)> &on_activate,
                      bool on_session_bus = false);

// Runs the viewer application as run_viewer does, without a session bus.
// On each activation ON_WINDOW gets the application's
// newest window, which is destroyed afterwards. With ACTIVATIONS > 1 the
// application is activated again from within the first activation, as a
// second launch would, until it has been activated that many times.
ViewerRun run_viewer_app (const std::vector<std::string> &args,
                          const std::function<void (GtkWindow *)> &on_window, int activations = 1);

// The box that holds the certificate widgets of a viewer window, below
// its scrolled window (and the viewport that may come with that); null
// when the window is not built that way.
GtkWidget *viewer_widget_box (GtkWindow *window);

}  // namespace testsupport
