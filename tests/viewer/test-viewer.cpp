// The certificate viewer: its command line without a display, and its
// window for various sets of files, run inside this process under a
// private X server.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>

#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "sero-certificate-widget.h"
#include "sero-section.h"
#include "sero-viewer-application.h"
#include "viewer-run.h"
#include "xvfb.h"

namespace {

// The built program, run as a child process by the command-line tests and by the last test.
const std::string viewer = testsupport::build_path ("viewer/sero-viewer-gtk3");

std::string
fixture (const std::string &name)
{
  return testsupport::data_path ("sero/" + name);
}
// The sample certificates that ship with the viewer and that the demo shows.
std::string
sample (const std::string &name)
{
  // Relative to the test data directory: two levels up, then into the viewer's samples.
  return testsupport::data_path ("../../viewer/samples/" + name);
}

// What the viewer prints for a file of several certificates.
std::string
several (const std::string &file, int count)
{
  // As the viewer names it: without "." and ".." components.
  g_autofree gchar *name = g_canonicalize_filename (file.c_str (), nullptr);
  // Example: several(fixture("three.pem"), 3) gives the program name, the canonical path and "The
  // file holds 3 certificates; the last one is shown" on one line ending in a newline.
  return "sero-viewer-gtk3: " + std::string (name) + ": The file holds " + std::to_string (count) +
         " certificates; the last one is shown\n";
}

// No session bus: every run is an instance of its own, so parallel tests
// never hand their files to one another.
const std::map<std::string, std::optional<std::string>> isolated = {
  { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sero-viewer-test-bus" },
};

TEST (ViewerCommandLine, VersionPrintsOneLineAndExitsWithoutADisplay)
{
  // Each list holds the arguments after the program name. --version anywhere, even beside a
  // missing file or a stray word, must print only the version and succeed.
  const std::vector<std::vector<std::string>> cases = {
    { "--version" },
    { "--version", fixture ("rsa-2048.pem") },
    { fixture ("rsa-2048.pem"), "--version" },
    { "/nonexistent/file.pem", "--version", "another" },
  };
  for (const auto &args : cases) {
    std::vector<std::string> argv = { viewer };
    argv.insert (argv.end (), args.begin (), args.end ());
    testsupport::RunOptions opts;
    // The session bus address leads nowhere, so no running instance is reached. DISPLAY and
    // WAYLAND_DISPLAY get no value, so success shows --version needs no display; LANGUAGE gets
    // none either, so the compared text stays untranslated.
    opts.env = isolated;
    opts.env["DISPLAY"] = std::nullopt;
    opts.env["WAYLAND_DISPLAY"] = std::nullopt;
    opts.env["LANGUAGE"] = std::nullopt;
    auto outcome = testsupport::run (argv, opts);
    SCOPED_TRACE (args.front ());
    EXPECT_EQ (outcome.status, 0);
    // The whole standard output is compared, version number included.
    EXPECT_EQ (outcome.out, "SERO Certificate Viewer -- 3.90.0\n");
    EXPECT_EQ (outcome.err, "");
  }
}

TEST (ViewerCommandLine, HelpNamesTheFileArguments)
{
  testsupport::RunOptions opts;
  opts.env = isolated;
  opts.env["DISPLAY"] = std::nullopt;
  // --help needs no display either; its usage line must name the file arguments after the options.
  auto outcome = testsupport::run ({ viewer, "--help" }, opts);
  EXPECT_EQ (outcome.status, 0) << outcome.err;
  EXPECT_NE (outcome.out.find ("sero-viewer-gtk3 [OPTION\xe2\x80\xa6] [file...]"),
             std::string::npos)
      << outcome.out;
  EXPECT_NE (outcome.out.find ("--version"), std::string::npos);
  EXPECT_NE (outcome.out.find ("Show the application's version"), std::string::npos);
}

TEST (ViewerCommandLine, UnknownOptionFailsBeforeAnyWindow)
{
  testsupport::RunOptions opts;
  opts.env = isolated;
  opts.env["DISPLAY"] = std::nullopt;
  opts.env["LANGUAGE"] = std::nullopt;
  auto outcome = testsupport::run ({ viewer, "--bogus", fixture ("rsa-2048.pem") }, opts);
  // Status 1 and empty standard output with no display set show that the unknown option stops the
  // run; the error text is searched only for the option's name.
  EXPECT_EQ (outcome.status, 1);
  EXPECT_EQ (outcome.out, "");
  EXPECT_NE (outcome.err.find ("--bogus"), std::string::npos) << outcome.err;
}

// What one window of the viewer shows.
struct WidgetView {
  // Filled in by view_of_window, not by view_of: the label right before the widget in the box,
  // empty when there is none.
  std::string note;  // of a visible line just above the widget, if any
  GtkAlign halign = GTK_ALIGN_FILL;
  bool has_certificate = false;
  // Read straight from the GObject's ref_count, so 1 means only the widget holds the certificate.
  guint certificate_refs = 0;  // the widget's own reference should be the only one
  bool shown = false;
  std::vector<std::string> sections;                      // titles, top to bottom
  // Name and value of each row, for the first section only.
  std::vector<std::pair<std::string, std::string>> rows;  // of the first section
};
// What view_of_window reads from one window: title, default size, scrolling policies, box spacing,
// and one WidgetView per certificate widget in box order.
struct WindowView {
  std::string title;
  bool shown = false;
  int width = 0, height = 0;
  // Starting values that the viewer is not expected to use, so a field that is never read cannot
  // match an expected value by chance.
  GtkPolicyType hpolicy = GTK_POLICY_ALWAYS, vpolicy = GTK_POLICY_NEVER;
  int spacing = -1;
  std::vector<WidgetView> widgets;
};

// Copies a container's direct children into a vector and frees only the list; the widgets stay
// owned by GTK.
std::vector<GtkWidget *>
kids (GtkWidget *container)
{
  std::vector<GtkWidget *> out;
  GList *list = gtk_container_get_children (GTK_CONTAINER (container));
  for (GList *l = list; l; l = l->next)
    out.push_back (GTK_WIDGET (l->data));
  g_list_free (list);
  return out;
}

std::string
label_of (GtkWidget *label)
{
  // The label owns the returned text; it is copied into the std::string.
  return gtk_label_get_text (GTK_LABEL (label));
}

// Reads one certificate widget: alignment, visibility, certificate and its reference count, the
// title of every section, and the rows of the first one.
WidgetView
view_of (GtkWidget *widget)
{
  WidgetView view;
  view.halign = gtk_widget_get_halign (widget);
  SeroCertificate *certificate =
      sero_certificate_widget_get_certificate (SERO_CERTIFICATE_WIDGET (widget));
  view.has_certificate = certificate != nullptr;
  if (certificate)
    view.certificate_refs = G_OBJECT (certificate)->ref_count;
  view.shown = gtk_widget_get_visible (widget);
  for (GtkWidget *child : kids (widget)) {
    if (!SERO_IS_SECTION (child))
      continue;
    // g_object_get hands back a copy of the string, freed as soon as it is copied.
    gchar *title = nullptr;
    g_object_get (child, "title", &title, NULL);
    view.sections.push_back (title);
    g_free (title);
    // Later sections add their title only.
    if (view.sections.size () > 1)
      continue;
    // The section's grid holds its heading and the frame around the rows.
    for (GtkWidget *part : kids (child)) {
      if (!GTK_IS_FRAME (part))
        continue;
      // The frame's child holds the rows. Each row is a bin whose child holds two labels, name
      // then value; at() throws if a row has fewer than two.
      for (GtkWidget *row : kids (gtk_bin_get_child (GTK_BIN (part)))) {
        auto cells = kids (gtk_bin_get_child (GTK_BIN (row)));
        view.rows.emplace_back (label_of (cells.at (0)), label_of (cells.at (1)));
      }
    }
  }
  return view;
}

// Walks window, scrolled window, an optional viewport, then the vertical box; each label in the
// box is kept as the note of the next certificate widget.
WindowView
view_of_window (GtkWindow *window)
{
  WindowView view;
  view.title = gtk_window_get_title (window);
  view.shown = gtk_widget_get_visible (GTK_WIDGET (window));
  // The default size set on the window, not the size it was given on screen.
  gtk_window_get_default_size (window, &view.width, &view.height);
  GtkWidget *scrolled = gtk_bin_get_child (GTK_BIN (window));
  EXPECT_TRUE (GTK_IS_SCROLLED_WINDOW (scrolled));
  gtk_scrolled_window_get_policy (GTK_SCROLLED_WINDOW (scrolled), &view.hpolicy, &view.vpolicy);
  GtkWidget *box = gtk_bin_get_child (GTK_BIN (scrolled));
  // GTK 3 wraps a child without scrolling of its own in a GtkViewport, so the box may sit one
  // level deeper.
  if (GTK_IS_VIEWPORT (box))
    box = gtk_bin_get_child (GTK_BIN (box));
  EXPECT_TRUE (GTK_IS_BOX (box));
  EXPECT_EQ (gtk_orientable_get_orientation (GTK_ORIENTABLE (box)), GTK_ORIENTATION_VERTICAL);
  view.spacing = gtk_box_get_spacing (GTK_BOX (box));
  std::string note;
  for (GtkWidget *child : kids (box)) {
    // A line about the file goes above its widget.
    if (GTK_IS_LABEL (child)) {
      // A second label before any widget would be a note that belongs to no widget.
      EXPECT_TRUE (note.empty ()) << "two lines above one widget";
      EXPECT_TRUE (gtk_widget_get_visible (child));
      note = label_of (child);
      continue;
    }
    EXPECT_TRUE (SERO_IS_CERTIFICATE_WIDGET (child));
    view.widgets.push_back (view_of (child));
    // std::exchange moves the pending note to this widget and leaves it empty for the next one.
    view.widgets.back ().note = std::exchange (note, "");
  }
  // A label after the last widget would belong to no widget either.
  EXPECT_TRUE (note.empty ()) << "a line below the last widget";
  return view;
}

// The result of one run inside this process: exit status, one WindowView per activation, and
// standard error.
struct ViewerRun {
  int status = -1;
  std::vector<WindowView> windows;  // one per activation, in order
  std::string err;                  // what the viewer printed to standard error
};

// Runs the application in this process with the arguments; each
// activation's window is recorded and closed. With activations > 1, the
// first activation activates the running application again.
ViewerRun
run_viewer (const std::vector<std::string> &args, int activations = 1)
{
  ViewerRun run;
  // The lambda receives each activation's window. The view is copied out right away, so it stays
  // valid after the window is closed.
  const testsupport::ViewerRun app_run = testsupport::run_viewer_app (
      args, [&] (GtkWindow *window) { run.windows.push_back (view_of_window (window)); },
      activations);
  run.status = app_run.status;
  run.err = app_run.err;
  return run;
}

class Viewer : public ::testing::Test {
 protected:
  // Points the session bus at a path that does not exist for the whole suite, so each run in this
  // process is an instance of its own, as isolated does for child processes.
  static void SetUpTestSuite ()
  {
    g_setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sero-viewer-test-bus", TRUE);
  }
};

// Registered during static initialisation, so gtest starts the private X server before the first
// test and stops it after the last.
[[maybe_unused]] auto *xvfb_env =
    ::testing::AddGlobalTestEnvironment (new testsupport::XvfbEnvironment);

TEST_F (Viewer, NoFilesGiveAnEmptyWindow)
{
  // With no files: one window, no widgets, nothing on standard error.
  ViewerRun run = run_viewer ({});
  EXPECT_EQ (run.status, 0);
  ASSERT_EQ (run.windows.size (), 1u);
  const WindowView &w = run.windows[0];
  EXPECT_EQ (w.title, "Window");
  EXPECT_TRUE (w.shown);
  EXPECT_EQ (w.width, 400);
  EXPECT_EQ (w.height, 300);
  // Horizontal scrolling off and vertical as needed: the widgets stack downward, so only the
  // height can overflow.
  EXPECT_EQ (w.hpolicy, GTK_POLICY_NEVER);
  EXPECT_EQ (w.vpolicy, GTK_POLICY_AUTOMATIC);
  EXPECT_EQ (w.spacing, 12);
  EXPECT_TRUE (w.widgets.empty ());
  EXPECT_EQ (run.err, "");
}

TEST_F (Viewer, OneCentredWidgetPerFileInCommandLineOrder)
{
  struct Case {
    const char *what;
    std::vector<std::string> files;
    std::vector<std::string> titles;  // title of each widget's first section
    // Expected standard error, empty unless a file holds several certificates.
    std::string err = "";
  } cases[] = {
    { "one file", { fixture ("rsa-2048.pem") }, { "RSA Test" } },
    { "three files",
      { fixture ("ec-p384.pem"), fixture ("rsa-2048.der"), fixture ("dsa-2048.pem") },
      { "EC P-384", "RSA Test", "DSA 2048" } },
    { "several certificates in one file show the last",
      { fixture ("three.pem") },
      { "Third" },
      several (fixture ("three.pem"), 3) },
    { "a subject without a common name", { fixture ("no-cn.pem") }, { "Certificate" } },
    { "the bundled samples, a chain showing its leaf",
      { sample ("sample.pem"), sample ("chain.pem") },
      { "Sample Certificate", "Sample Leaf" },
      several (sample ("chain.pem"), 2) },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    ViewerRun run = run_viewer (c.files);
    EXPECT_EQ (run.status, 0);
    ASSERT_EQ (run.windows.size (), 1u);
    const auto &widgets = run.windows[0].widgets;
    // ASSERT first, so the loop never indexes past c.titles.
    ASSERT_EQ (widgets.size (), c.titles.size ());
    for (size_t i = 0; i < widgets.size (); i++) {
      EXPECT_EQ (widgets[i].halign, GTK_ALIGN_CENTER);
      EXPECT_TRUE (widgets[i].shown);
      EXPECT_TRUE (widgets[i].has_certificate);
      // A count of 1 means that once the window is built, only the widget holds the certificate.
      EXPECT_EQ (widgets[i].certificate_refs, 1u) << "the viewer kept a reference of its own";
      ASSERT_FALSE (widgets[i].sections.empty ());
      EXPECT_EQ (widgets[i].sections[0], c.titles[i]);
    }
    EXPECT_EQ (run.err, c.err);
  }
}

// A file of several certificates shows the last one, with a line above
// its widget that says so.
TEST_F (Viewer, SeveralCertificatesInAFileAreCountedAboveItsWidget)
{
  // The middle file holds one certificate, so only the first and third get a note, each above its
  // own widget.
  ViewerRun run =
      run_viewer ({ fixture ("three.pem"), fixture ("rsa-2048.pem"), sample ("chain.pem") });
  ASSERT_EQ (run.windows.size (), 1u);
  const auto &widgets = run.windows[0].widgets;
  struct Expected {
    std::string note, title;
  } expected[] = {
    { "The file holds 3 certificates; the last one is shown", "Third" },
    { "", "RSA Test" },
    { "The file holds 2 certificates; the last one is shown", "Sample Leaf" },
  };
  ASSERT_EQ (widgets.size (), std::size (expected));
  for (size_t i = 0; i < widgets.size (); i++) {
    SCOPED_TRACE (i);
    EXPECT_EQ (widgets[i].note, expected[i].note);
    EXPECT_TRUE (widgets[i].has_certificate);
    EXPECT_EQ (widgets[i].sections.at (0), expected[i].title);
  }
  // Each file of several certificates also adds one line to standard error, in command-line order.
  EXPECT_EQ (run.err, several (fixture ("three.pem"), 3) + several (sample ("chain.pem"), 2));
}

TEST_F (Viewer, FilesWithoutACertificateGiveAWidgetThatSaysWhy)
{
  testsupport::TempDir dir;
  testsupport::write_file (dir / "notes.txt", "just some words\n");
  // A download that broke off: the first 200 bytes of a DER certificate.
  testsupport::write_file (dir / "cut.der",
                           testsupport::read_file (fixture ("rsa-2048.der")).substr (0, 200));
  // A name in a directory that exists, with no such file in it.
  const std::string missing = dir / "missing.pem";
  const std::string missing_reason =
      "Error opening file " + missing + ": No such file or directory";
  struct Expected {
    std::string file, reason;
  } failed[] = {
    { missing, missing_reason },
    { dir / "notes.txt", "The data holds no certificate" },
    { dir / "cut.der", "The certificate data is damaged or cut short" },
    { fixture ("public-key.pem"), "The file holds a public key, not a certificate" },
    { fixture ("key-pkcs8.der"), "The file holds a private key, not a certificate" },
    { fixture ("request.csr"), "The file holds a certificate request, not a certificate" },
    { fixture ("revoked.crl"), "The file holds a certificate revocation list, not a certificate" },
    { fixture ("archive.p12"),
      "The file is a PKCS #12 archive; its certificates are protected by a password" },
  };
  // A good file before the failing ones and one after show that failures neither stop loading nor
  // shift later widgets.
  std::vector<std::string> files = { fixture ("rsa-2048.pem") };
  for (const auto &f : failed)
    files.push_back (f.file);
  files.push_back (fixture ("ec-p256.pem"));
  ViewerRun run = run_viewer (files);
  EXPECT_EQ (run.status, 0);
  ASSERT_EQ (run.windows.size (), 1u);
  const auto &widgets = run.windows[0].widgets;
  ASSERT_EQ (widgets.size (), files.size ());
  EXPECT_EQ (widgets.front ().sections.at (0), "RSA Test");
  EXPECT_EQ (widgets.back ().sections.at (0), "EC P-256");

  std::string err;
  for (size_t i = 0; i < std::size (failed); i++) {
    // Offset by one, since widget 0 belongs to the first good file.
    const auto &w = widgets[1 + i];
    SCOPED_TRACE (failed[i].file);
    EXPECT_FALSE (w.has_certificate);
    EXPECT_EQ (w.halign, GTK_ALIGN_CENTER);
    // A failed file gets a single section, "No certificate", with two rows: the file and the
    // reason.
    EXPECT_EQ (w.sections, std::vector<std::string> { "No certificate" });
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ (w.rows, (Rows { { "File", failed[i].file }, { "Reason", failed[i].reason } }));
    // Standard error repeats each reason after the program name and file, one line per failure in
    // command-line order.
    err += "sero-viewer-gtk3: " + failed[i].file + ": " + failed[i].reason + "\n";
  }
  EXPECT_EQ (run.err, err);
}

// Files that could stall the viewer, flood it or steer the terminal: each
// gets its widget and a reason soon, with control characters escaped, and
// a pipe that delivers a certificate still shows it.
TEST_F (Viewer, OddFilesGiveAReasonSoonAndSafely)
{
  testsupport::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  // The name holds the ESC control character. The file is never created, so opening it fails, and
  // the name then reaches both the widget and standard error.
  const std::string escape_name = dir / "a\x1b[2Jb.pem";
  const std::string pem = testsupport::read_file (fixture ("rsa-2048.pem"));
  // The pipe is filled and its write end closed before the run, so it reads like a shell's process
  // substitution whose writer has finished.
  int pipe_fds[2];
  ASSERT_EQ (pipe (pipe_fds), 0);
  ASSERT_EQ (write (pipe_fds[1], pem.data (), pem.size ()), ssize_t (pem.size ()));
  close (pipe_fds[1]);

  const auto start = std::chrono::steady_clock::now ();
  // A FIFO with no writer, an endless device, the odd name, then the pipe. The fourth widget shows
  // that the earlier files do not stop later ones from loading.
  ViewerRun run =
      run_viewer ({ fifo, "/dev/zero", escape_name, "/dev/fd/" + std::to_string (pipe_fds[0]) });
  const auto took = std::chrono::steady_clock::now () - start;
  close (pipe_fds[0]);
  // The FIFO alone waits 2 seconds before it gives up; 10 seconds bounds the whole run.
  EXPECT_LT (took, std::chrono::seconds (10));
  ASSERT_EQ (run.windows.size (), 1u);
  const auto &widgets = run.windows[0].widgets;
  ASSERT_EQ (widgets.size (), 4u);
  EXPECT_TRUE (widgets[3].has_certificate);
  EXPECT_EQ (widgets[3].sections.at (0), "RSA Test");

  // The name as the platform prints it, and as it quotes it in its message.
  const std::string escape_uri = "file://" + dir.path () + "/a%1B%5B2Jb.pem";
  // In the error text the control character is written as \x1b, the form escape_controls gives.
  const std::string escape_path = dir / "a\\x1b[2Jb.pem";
  struct Expected {
    std::string file, reason;
  } failed[] = {
    { fifo, "No data arrived within 2 seconds" },
    { "/dev/zero", "The file is larger than 16 MiB" },
    { escape_uri, "Error opening file " + escape_path + ": No such file or directory" },
  };
  std::string err;
  // Only the first three widgets failed; the fourth was checked above.
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE (failed[i].file);
    EXPECT_FALSE (widgets[i].has_certificate);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ (widgets[i].rows,
               (Rows { { "File", failed[i].file }, { "Reason", failed[i].reason } }));
    err += "sero-viewer-gtk3: " + failed[i].file + ": " + failed[i].reason + "\n";
  }
  EXPECT_EQ (run.err, err);
  // No raw ESC byte may reach standard error.
  EXPECT_EQ (run.err.find ('\x1b'), std::string::npos);
}

TEST_F (Viewer, NamesAreRelativeToTheWorkingDirectoryOrURIs)
{
  // Relative names resolve against the working directory at the time of the run, so it is changed
  // for the run and restored afterwards.
  g_autofree gchar *here = g_get_current_dir ();
  ASSERT_EQ (g_chdir (testsupport::data_path ("sero").c_str ()), 0);
  gchar *uri = g_filename_to_uri (fixture ("ec-p256.pem").c_str (), nullptr, nullptr);
  ViewerRun run = run_viewer ({ "rsa-2048.pem", uri });
  g_free (uri);
  // Restored before the checks, so a failed ASSERT below leaves later tests in the original
  // directory.
  ASSERT_EQ (g_chdir (here), 0);
  ASSERT_EQ (run.windows.size (), 1u);
  const auto &widgets = run.windows[0].widgets;
  ASSERT_EQ (widgets.size (), 2u);
  EXPECT_EQ (widgets[0].sections.at (0), "RSA Test");
  EXPECT_EQ (widgets[1].sections.at (0), "EC P-256");
  EXPECT_EQ (run.err, "");
}

TEST_F (Viewer, LaterActivationsShowNoFiles)
{
  // With two activations, the second carries no files, so its window is empty and keeps the
  // default title.
  ViewerRun run = run_viewer ({ fixture ("rsa-2048.pem"), fixture ("ec-p256.pem") }, 2);
  EXPECT_EQ (run.status, 0);
  ASSERT_EQ (run.windows.size (), 2u);
  EXPECT_EQ (run.windows[0].widgets.size (), 2u);
  EXPECT_TRUE (run.windows[1].widgets.empty ());
  EXPECT_EQ (run.windows[1].title, "Window");
}

struct LogRecord {
  std::string domain, message;
};
// A GLib log handler: appends each message and its domain, with a null domain kept as empty, to
// the vector passed as user data.
void
record (const gchar *domain, GLogLevelFlags, const gchar *message, gpointer data)
{
  static_cast<std::vector<LogRecord> *> (data)->push_back ({ domain ? domain : "", message });
}

TEST_F (Viewer, LoadingChecksItsArguments)
{
  std::vector<LogRecord> log;
  // Captures critical messages of the "Sero" domain only, where the library's failed precondition
  // checks are logged.
  guint handler = g_log_set_handler ("Sero", G_LOG_LEVEL_CRITICAL, record, &log);
  // A plain GObject cast to GFile: the type check must reject it and the call must return null.
  GObject *not_a_file = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  EXPECT_EQ (
      simple_certificate_new_from_file (reinterpret_cast<GFile *> (not_a_file), nullptr, nullptr),
      nullptr);
  GFile *file = g_file_new_for_path (fixture ("rsa-2048.pem").c_str ());
  // An error that is already set must be left as it is, and the call must return null.
  GError *error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_FAILED, "earlier");
  EXPECT_EQ (simple_certificate_new_from_file (file, nullptr, &error), nullptr);
  EXPECT_STREQ (error->message, "earlier");
  g_error_free (error);
  // And the ordinary path, for contrast.
  SeroCertificate *cert = simple_certificate_new_from_file (file, nullptr, nullptr);
  EXPECT_NE (cert, nullptr);
  g_clear_object (&cert);
  g_object_unref (file);
  g_object_unref (not_a_file);
  // Removed before the checks, so later tests log as usual.
  g_log_remove_handler ("Sero", handler);

  // Exactly two criticals, in call order, in the form GLib prints for a failed precondition check.
  ASSERT_EQ (log.size (), 2u);
  EXPECT_EQ (log[0].message,
             "simple_certificate_new_from_file: assertion 'G_IS_FILE (file)' failed");
  EXPECT_EQ (log[1].message,
             "simple_certificate_new_from_file: assertion '!error || !*error' failed");
}

TEST_F (Viewer, ProgramReportsAnUnreadableFileAndKeepsShowingTheOthers)
{
  // The built program itself, on the private display: it names the file
  // that cannot be loaded on standard error, then shows its window until
  // it is stopped.
  testsupport::TempDir dir;
  const std::string missing = dir / "gone.pem";
  GError *error = nullptr;
  // Standard error is piped so its first line can be read; standard output is discarded.
  GSubprocessLauncher *launcher = g_subprocess_launcher_new (
      GSubprocessFlags (G_SUBPROCESS_FLAGS_STDERR_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
  // The unreachable bus address makes this child an instance of its own rather than one that hands
  // its files to another.
  g_subprocess_launcher_setenv (launcher, "DBUS_SESSION_BUS_ADDRESS",
                                "unix:path=/nonexistent/sero-viewer-test-bus", TRUE);
  GSubprocess *child =
      g_subprocess_launcher_spawn (launcher, &error, viewer.c_str (),
                                   fixture ("rsa-2048.pem").c_str (), missing.c_str (), nullptr);
  // error is set whenever spawning fails, and the message after << is only evaluated then.
  ASSERT_NE (child, nullptr) << error->message;
  GDataInputStream *err = g_data_input_stream_new (g_subprocess_get_stderr_pipe (child));
  // Blocks until the viewer writes its first line to standard error; that line must be the missing
  // file's message.
  gchar *line = g_data_input_stream_read_line_utf8 (err, nullptr, nullptr, nullptr);
  EXPECT_STREQ (line, ("sero-viewer-gtk3: " + missing + ": Error opening file " + missing +
                       ": No such file or directory")
                          .c_str ());
  g_free (line);
  // The viewer keeps its window open after the report, so it has to be stopped with SIGTERM.
  g_subprocess_send_signal (child, SIGTERM);
  EXPECT_TRUE (g_subprocess_wait (child, nullptr, nullptr));
  // A plain exit before the signal would mean the viewer quit over the missing file.
  ASSERT_TRUE (g_subprocess_get_if_signaled (child))
      << "the viewer had exited before it was stopped";
  EXPECT_EQ (g_subprocess_get_term_sig (child), SIGTERM);
  g_object_unref (err);
  g_object_unref (child);
  g_object_unref (launcher);
}

}  // namespace
