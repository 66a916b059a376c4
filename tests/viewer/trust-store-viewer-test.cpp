// The viewer, run inside this process under a private X server, over every
// certificate file of the system's trust store at once: every file gets a
// widget with the full set of sections, the fingerprints are the digests
// of the files' DER, and nothing is logged on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate-view.h"
#include "process.h"
#include "sero-certificate-widget.h"
#include "viewer-run.h"
#include "xvfb.h"

namespace {

// Filled by both log paths below with each warning, critical or error message; the test expects it
// to stay empty.
std::vector<std::string> problems;

void
record_log (const gchar *log_domain, GLogLevelFlags level, const gchar *message, gpointer)
{
  // Lower levels such as messages and debug output are ignored; a null domain is recorded as an
  // empty prefix.
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR))
    problems.push_back (std::string (log_domain ? log_domain : "") + ": " + message);
}

GLogWriterOutput
record_structured (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer data)
{
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    std::string text;
    // A negative length marks a NUL-terminated value; otherwise the value is exactly that many
    // bytes.
    for (gsize i = 0; i < n_fields; i++)
      if (std::string (fields[i].key) == "MESSAGE" && fields[i].value)
        text = fields[i].length < 0
                   ? static_cast<const char *> (fields[i].value)
                   : std::string (static_cast<const char *> (fields[i].value), fields[i].length);
    // A record without a MESSAGE field is still counted, as an empty string.
    problems.push_back (text);
  }
  // Forwarding keeps the messages on the usual output as well.
  return g_log_writer_default (level, fields, n_fields, data);
}

// Registering the environment here makes the private X server available before any test runs.
[[maybe_unused]] auto *xvfb_env =
    ::testing::AddGlobalTestEnvironment (new testsupport::XvfbEnvironment);

// What one child of the viewer's box shows, and whether it holds a certificate.
struct Widget {
  certview::Shown shown;
  bool has_certificate = false;
};

TEST (TrustStoreInTheViewer, EveryCertificateIsShownInFull)
{
  const std::vector<std::string> files = certview::trust_store_files ();
  if (files.empty ())
    GTEST_SKIP () << "no certificates under " << certview::trust_store;

  // Both the structured writer and the classic handlers are replaced, so a message is recorded
  // whichever path it takes.
  g_log_set_writer_func (record_structured, nullptr, nullptr);
  g_log_set_default_handler (record_log, nullptr);
  for (const char *d : { "Sero", "Gtk", "GLib", "GLib-GObject", "GLib-GIO", "Gdk" })
    g_log_set_handler (d, GLogLevelFlags (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), record_log,
                       nullptr);

  std::vector<Widget> widgets;
  const testsupport::ViewerRun run = testsupport::run_viewer_app (files, [&] (GtkWindow *window) {
    GtkWidget *box = testsupport::viewer_widget_box (window);
    ASSERT_NE (box, nullptr);
    // Children are read in box order, so widgets[i] pairs with files[i].
    for (GtkWidget *child : widgettest::children (box))
      widgets.push_back (
          { certview::read_widget (child),
            SERO_IS_CERTIFICATE_WIDGET (child) &&
                sero_certificate_widget_get_certificate (SERO_CERTIFICATE_WIDGET (child)) });
  });

  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (problems, std::vector<std::string> {});
  ASSERT_EQ (widgets.size (), files.size ());
  for (size_t i = 0; i < files.size (); i++) {
    SCOPED_TRACE (files[i]);
    // A file without PEM gives empty DER, and the assertion below then fails for that file.
    const std::string der = derb::der_of_pem (testsupport::read_file (files[i])).value_or ("");
    auto expected = certview::expected_from_der (derb::view_of (der));
    ASSERT_TRUE (expected.has_value ());
    EXPECT_TRUE (widgets[i].has_certificate);
    const certview::Shown &shown = widgets[i].shown;
    ASSERT_EQ (shown.important.size (), 1u);
    EXPECT_EQ (shown.important[0].rows.size (), 3u) << shown.important[0];
    // The five fixed sections, one per extension, and the signature.
    ASSERT_EQ (shown.secondary.size (), 6 + expected->extensions);
    // The fingerprints are the fourth secondary section, with SHA1 before MD5.
    EXPECT_EQ (shown.secondary[3],
               (certview::Section { "Certificate Fingerprints",
                                    { { "SHA1", expected->sha1 }, { "MD5", expected->md5 } } }));
    EXPECT_EQ (shown.secondary.back ().title, "Signature");
  }
}

}  // namespace
