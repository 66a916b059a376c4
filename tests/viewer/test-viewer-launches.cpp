// Later launches of the viewer while one instance runs: the running
// instance, inside this process, shows the files that the built program
// was launched with. Both meet on a private session bus under a private X
// server, so that no other test and no desktop session takes part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "certificate-view.h"
#include "process.h"
#include "sero-certificate-widget.h"
#include "session-bus.h"
#include "viewer-run.h"
#include "xvfb.h"

namespace {

const std::string viewer = testsupport::build_path ("viewer/sero-viewer-gtk3");

std::string
fixture (const std::string &name)
{
  return testsupport::data_path ("sero/" + name);
}

[[maybe_unused]] auto *xvfb_env =
    ::testing::AddGlobalTestEnvironment (new testsupport::XvfbEnvironment);
[[maybe_unused]] auto *bus_env =
    ::testing::AddGlobalTestEnvironment (new testsupport::SessionBusEnvironment);

// For each certificate widget of a window, top to bottom: the title of
// its first section.
using WindowTitles = std::vector<std::string>;

WindowTitles
titles_of (GtkWidget *window)
{
  WindowTitles out;
  GtkWidget *box = testsupport::viewer_widget_box (GTK_WINDOW (window));
  if (!box) {
    ADD_FAILURE () << "a viewer window without its box of certificates";
    return out;
  }
  for (GtkWidget *child : widgettest::children (box)) {
    if (!SERO_IS_CERTIFICATE_WIDGET (child))
      continue;
    const auto shown = certview::read_widget (child);
    out.push_back (shown.important.empty () ? "" : shown.important[0].title);
  }
  return out;
}

struct LaunchRun {
  int launcher_status = -1;           // exit status of the later launch
  std::string launcher_err;           // and what it wrote to standard error
  std::vector<WindowTitles> windows;  // of the running instance, oldest first
  std::string err;                    // what the running instance printed
};

// Runs the viewer in this process with FIRST on its command line. Once
// its window is shown, launches the built program with LATER from the
// directory DIR, handing it FDS (our descriptor, which it takes over, and
// its number there); when that has ended and the running instance has a
// second window, records every window and closes them.
LaunchRun
launch_twice (const std::vector<std::string> &first, const std::vector<std::string> &later,
              const std::string &dir, const std::vector<std::pair<int, int>> &fds = {})
{
  LaunchRun run;
  struct State {
    LaunchRun *run;
    std::vector<std::string> argv;
    std::string dir;
    std::vector<std::pair<int, int>> fds;
    GtkApplication *app = nullptr;
    bool launched = false;
    int err_fd = -1;
    guint guard = 0;
    gint64 deadline = 0;
  } state = { &run, { viewer }, dir, fds };
  state.argv.insert (state.argv.end (), later.begin (), later.end ());

  auto on_activate = [&state] (GtkApplication *app) {
    State *s = &state;
    if (s->launched)
      return;
    s->app = app;
    s->launched = true;
    testsupport::RunOptions opts;
    opts.cwd = s->dir;
    opts.fds = s->fds;
    opts.die_with_parent = true;
    const auto child = testsupport::spawn (s->argv, opts);
    // Only the later launch holds them now, so the running instance
    // cannot reach them under its own numbers.
    for (const auto &[ours, theirs] : s->fds)
      close (ours);
    close (child.in);
    close (child.out);
    s->err_fd = child.err;
    // A launch that hangs fails the test instead of stalling it.
    const pid_t pid = child.pid;
    s->guard = g_timeout_add_seconds (
        20,
        +[] (gpointer pid) -> gboolean {
          kill (GPOINTER_TO_INT (pid), SIGKILL);
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER (pid));
    g_child_watch_add (
        child.pid,
        +[] (GPid, gint status, gpointer data) {
          auto *s = static_cast<State *> (data);
          g_source_remove (s->guard);
          s->run->launcher_status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
          char buf[4096];
          fcntl (s->err_fd, F_SETFL, O_NONBLOCK);
          for (ssize_t n; (n = read (s->err_fd, buf, sizeof buf)) > 0;)
            s->run->launcher_err.append (buf, size_t (n));
          close (s->err_fd);
          // The launch has handed its files over before it ended; the
          // running instance opens them when it gets to them.
          s->deadline = g_get_monotonic_time () + 20 * G_USEC_PER_SEC;
          g_timeout_add (
              20,
              +[] (gpointer data) -> gboolean {
                auto *s = static_cast<State *> (data);
                GList *windows = gtk_application_get_windows (s->app);
                if (g_list_length (windows) < 2 && g_get_monotonic_time () < s->deadline)
                  return G_SOURCE_CONTINUE;
                // Let the new window finish its layout.
                for (int i = 0; i < 20; i++)
                  g_main_context_iteration (nullptr, FALSE);
                windows = g_list_copy (gtk_application_get_windows (s->app));
                for (GList *l = g_list_last (windows); l; l = l->prev)
                  s->run->windows.push_back (titles_of (GTK_WIDGET (l->data)));
                for (GList *l = windows; l; l = l->next)
                  gtk_widget_destroy (GTK_WIDGET (l->data));
                g_list_free (windows);
                return G_SOURCE_REMOVE;
              },
              s);
        },
        s);
  };

  const testsupport::ViewerRun app_run = testsupport::run_viewer (first, on_activate, true);
  EXPECT_EQ (app_run.status, 0);
  run.err = app_run.err;
  return run;
}

std::string
uri_of (const std::string &path)
{
  g_autofree gchar *uri = g_filename_to_uri (path.c_str (), nullptr, nullptr);
  return uri;
}

class LaterLaunch : public ::testing::Test {
 protected:
  static void TearDownTestSuite ()
  {
    // The bus goes after the last test; this process must not end with it.
    g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus)
      g_dbus_connection_set_exit_on_close (bus, FALSE);
  }
};

TEST_F (LaterLaunch, RunningInstanceShowsTheFilesOfALaterLaunch)
{
  testsupport::TempDir dir;
  testsupport::write_file (dir / "b.pem", testsupport::read_file (fixture ("ec-p256.pem")));
  const std::string missing = dir / "gone.pem";
  struct Case {
    const char *what;
    std::vector<std::string> later;
    WindowTitles shown;      // by the window the later launch opens
    std::string err;         // printed by the running instance
    std::string piped = "";  // data of the later launch's descriptor 5
  } cases[] = {
    { "a name relative to the directory of the later launch", { "b.pem" }, { "EC P-256" }, "" },
    { "several files, one given as a URI, one missing",
      { uri_of (fixture ("dsa-2048.pem")), "gone.pem", fixture ("rsa-2048.der") },
      { "DSA 2048", "No certificate", "RSA Test" },
      "sero-viewer-gtk3: " + missing + ": Error opening file " + missing +
          ": No such file or directory\n" },
    { "no files: an empty window", {}, {}, "" },
    { "a descriptor of the later launch, as a shell's process substitution names it",
      { "/dev/fd/5" },
      { "EC P-256" },
      "",
      testsupport::read_file (fixture ("ec-p256.pem")) },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // A pipe with the data becomes descriptor 5 of the later launch.
    std::vector<std::pair<int, int>> fds;
    int pipe_fds[2] = { -1, -1 };
    if (!c.piped.empty ()) {
      ASSERT_EQ (pipe2 (pipe_fds, O_CLOEXEC), 0);
      ASSERT_EQ (write (pipe_fds[1], c.piped.data (), c.piped.size ()), ssize_t (c.piped.size ()));
      close (pipe_fds[1]);
      fds.emplace_back (pipe_fds[0], 5);
    }
    const LaunchRun run = launch_twice ({ fixture ("rsa-2048.pem") }, c.later, dir.path (), fds);
    EXPECT_EQ (run.launcher_status, 0) << run.launcher_err;
    ASSERT_EQ (run.windows.size (), 2u) << "the later launch opened no window";
    EXPECT_EQ (run.windows[0], WindowTitles { "RSA Test" });
    EXPECT_EQ (run.windows[1], c.shown);
    EXPECT_EQ (run.err, c.err);
  }
}

}  // namespace
