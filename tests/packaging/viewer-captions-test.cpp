// The viewer in a German locale: the captions and titles of the
// certificate widgets it shows come from the build tree's "sero-4"
// catalogue. The application runs inside this process under a private X
// server; the locale is set before GTK starts.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "certificate-view.h"
#include "german-locale.h"
#include "process.h"
#include "sero-certificate-widget.h"
#include "viewer-run.h"
#include "xvfb.h"

namespace {

packagingtest::GermanLocale *german = nullptr;

// Makes the locale and switches this process to it before any test, and
// so before GTK reads the locale and the widget library binds its domain.
class GermanEnvironment : public ::testing::Environment {
 public:
  void SetUp () override
  {
    german = new packagingtest::GermanLocale;
    if (german->ok ())
      german->apply ();
  }
  void TearDown () override
  {
    delete german;
    german = nullptr;
  }
};

[[maybe_unused]] auto *german_env = ::testing::AddGlobalTestEnvironment (new GermanEnvironment);
[[maybe_unused]] auto *xvfb_env =
    ::testing::AddGlobalTestEnvironment (new testsupport::XvfbEnvironment);

// What the viewer printed to standard error in the last run.
std::string printed;

// What each certificate widget of the viewer's window shows.
std::vector<certview::Shown>
run_viewer (const std::vector<std::string> &files)
{
  std::vector<certview::Shown> shown;
  // The viewer reports the file it cannot load on standard error; the run
  // keeps that in printed.
  const testsupport::ViewerRun run = testsupport::run_viewer_app (files, [&] (GtkWindow *window) {
    GtkWidget *box = testsupport::viewer_widget_box (window);
    ASSERT_NE (box, nullptr);
    for (GtkWidget *child : widgettest::children (box))
      if (SERO_IS_CERTIFICATE_WIDGET (child))
        shown.push_back (certview::read_widget (child));
  });
  EXPECT_EQ (run.status, 0);
  printed = run.err;
  return shown;
}

std::vector<std::string>
captions (const certview::Section &section)
{
  std::vector<std::string> out;
  for (const auto &row : section.rows)
    out.push_back (row.caption);
  return out;
}

std::vector<std::string>
titles (const std::vector<certview::Section> &sections)
{
  std::vector<std::string> out;
  for (const auto &s : sections)
    out.push_back (s.title);
  return out;
}

// The viewer's own captions and reasons come from the same catalogue,
// also for the first file, before any widget exists: this test runs
// first, before any other creates a widget in this process.
TEST (ViewerInGerman, WidgetsWithoutACertificateSayWhyInGerman)
{
  ASSERT_TRUE (german->ok ()) << "no German locale: " << german->why ();
  testsupport::TempDir dir;
  testsupport::write_file (dir / "notes.txt", "just some words\n");
  ASSERT_EQ (mkfifo ((dir / "fifo").c_str (), 0600), 0);
  struct Case {
    std::string file, reason;
  } cases[] = {
    { dir / "notes.txt", "Die Daten enthalten kein Zertifikat" },
    { "/dev/zero", "Die Datei ist größer als 16 MiB" },
    { dir / "fifo", "Innerhalb von 2 Sekunden kamen keine Daten an" },
  };
  std::vector<std::string> files;
  for (const auto &c : cases)
    files.push_back (c.file);
  const auto shown = run_viewer (files);
  ASSERT_EQ (shown.size (), std::size (cases));
  std::string err;
  for (size_t i = 0; i < shown.size (); i++) {
    SCOPED_TRACE (cases[i].file);
    ASSERT_EQ (shown[i].important.size (), 1u);
    EXPECT_EQ (shown[i].important[0].title, "Kein Zertifikat");
    EXPECT_EQ (shown[i].important[0].rows, (std::vector<certview::Row> {
                                               { "Datei", cases[i].file },
                                               { "Grund", cases[i].reason },
                                           }));
    err += "sero-viewer-gtk3: " + cases[i].file + ": " + cases[i].reason + "\n";
  }
  EXPECT_EQ (printed, err);
}

TEST (ViewerInGerman, CaptionsAndTitlesAreTranslated)
{
  ASSERT_TRUE (german->ok ()) << "no German locale: " << german->why ();
  const auto shown = run_viewer (
      { testsupport::data_path ("sero-widgets/certs/server.der"), "/nonexistent/cert.pem" });
  ASSERT_EQ (shown.size (), 2u);

  const auto &server = shown[0];
  ASSERT_EQ (server.important.size (), 1u);
  EXPECT_EQ (server.important[0].title, "www.example.test");
  EXPECT_EQ (captions (server.important[0]),
             (std::vector<std::string> { "Identität", "Bestätigt durch", "Läuft ab" }));
  EXPECT_EQ (titles (server.secondary),
             (std::vector<std::string> {
                 "Name des Inhabers", "Name des Ausstellers", "Ausgestelltes Zertifikat",
                 "Fingerabdrücke des Zertifikats", "Angaben zum öffentlichen Schlüssel",
                 "Basiseinschränkungen", "Schlüsselverwendung", "Erweiterte Schlüsselverwendung",
                 "Schlüsselkennung des Inhabers", "Alternative Namen des Inhabers", "Erweiterung",
                 "Signatur" }));
  ASSERT_GE (server.secondary.size (), 3u);
  EXPECT_EQ (captions (server.secondary[2]),
             (std::vector<std::string> { "Version", "Seriennummer", "Nicht gültig vor",
                                         "Nicht gültig nach" }));
  // Values the widget library translates as well: key usages and names of
  // algorithms and attributes.
  const auto &usage = server.secondary[6];
  ASSERT_FALSE (usage.rows.empty ());
  EXPECT_EQ (usage.rows[0].value, "Digitale Signatur\nSchlüsselverschlüsselung");
  EXPECT_EQ (server.secondary[4].rows.at (0).value, "Elliptische Kurve");
  EXPECT_EQ (server.secondary[0].rows.at (1).caption, "O (Organisation)");

  // The widget for the file that could not be loaded has the library's
  // translated title.
  const auto &missing = shown[1];
  ASSERT_FALSE (missing.important.empty ());
  EXPECT_EQ (missing.important[0].title, "Kein Zertifikat");
}

TEST (ViewerInGerman, SeveralCertificatesInAFileAreCountedInGerman)
{
  ASSERT_TRUE (german->ok ()) << "no German locale: " << german->why ();
  const std::string three = testsupport::data_path ("sero/three.pem");
  const auto shown = run_viewer ({ three });
  ASSERT_EQ (shown.size (), 1u);
  EXPECT_EQ (printed, "sero-viewer-gtk3: " + three +
                          ": Die Datei enthält 3 Zertifikate; das letzte wird angezeigt\n");
}

}  // namespace
