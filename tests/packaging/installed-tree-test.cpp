// A staged installation (meson install --destdir) into a scratch
// directory: where everything lands, the libraries' sonames, programs
// built against the installed headers and pkg-config files, the desktop
// files through their validators, and the manual pages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packaging-paths.h"
#include "process.h"

namespace {

// Puts the separator only between words, so an empty vector gives an empty string. Used to show a
// failed compile command.
std::string
join (const std::vector<std::string> &words, const char *sep = " ")
{
  std::string out;
  for (const auto &w : words)
    out += (out.empty () ? "" : sep) + w;
  return out;
}

// The name is passed as the shell's $0, so it is looked up as a command and never parsed as shell
// code. Status 0 means it was found.
bool
have_program (const std::string &name)
{
  return testsupport::run ({ "sh", "-c", "command -v \"$0\" >/dev/null", name }).status == 0;
}

class InstalledTree : public ::testing::Test {
 protected:
  // Installs once for the whole suite into a fresh staging directory, with a 240-second limit.
  // Because of --no-rebuild, the build tree must already be built. The outcome is kept rather than
  // asserted here, so every test reports the failure itself.
  static void SetUpTestSuite ()
  {
    dest_ = new testsupport::TempDir;
    testsupport::RunOptions opts;
    opts.timeout = 240;
    install_ = new testsupport::Outcome (
        testsupport::run ({ MESON_PROGRAM, "install", "-C", testsupport::build_path (""),
                            "--destdir", dest_->path (), "--no-rebuild", "--quiet" },
                          opts));
  }
  static void TearDownTestSuite ()
  {
    // Both pointers are reset so a later suite setup starts from null.
    delete install_;
    delete dest_;
    install_ = nullptr;
    dest_ = nullptr;
  }
  // A failed install stops each test at once and shows meson's output.
  void SetUp () override { ASSERT_EQ (install_->status, 0) << install_->out << install_->err; }

  // The path of an installed file inside the staging directory.
  static std::string staged (const std::string &path) { return dest_->path () + path; }

  // Suite-wide, living from SetUpTestSuite to TearDownTestSuite; staged() reads it.
  static testsupport::TempDir *dest_;
  static testsupport::Outcome *install_;
};

testsupport::TempDir *InstalledTree::dest_ = nullptr;
testsupport::Outcome *InstalledTree::install_ = nullptr;

// Install locations as the build was configured. Each staged path is one of these appended to the
// staging directory.
const std::string bindir = INSTALL_BINDIR;
const std::string libdir = INSTALL_LIBDIR;
const std::string includedir = INSTALL_INCLUDEDIR;
const std::string datadir = INSTALL_DATADIR;
const std::string mandir = INSTALL_MANDIR;
const std::string localedir = INSTALL_LOCALEDIR;
const std::string sysconfdir = INSTALL_SYSCONFDIR;
const std::string agentdir = INSTALL_AGENTDIR;
const std::string preauthdir = INSTALL_PREAUTHDIR;
const std::string prefix = INSTALL_PREFIX;
// With the GUI or introspection switched off, the matching entries must be absent rather than
// skipped.
constexpr bool with_gui = WITH_GUI;
constexpr bool with_introspection = WITH_INTROSPECTION;

// file: a regular file readable by everyone. program: a regular file with exactly 0755. link: a
// symbolic link whose target text is compared.
enum class Kind { file, program, link };

struct Entry {
  std::string path;
  Kind kind;
  // Compared as written, so a relative target such as "../zarfo-agent.service" must stay relative.
  std::string link_target = {};  // for links
  bool gui = false;              // only in builds with the GUI areas
  bool introspection = false;    // only in builds with introspection data
};

TEST_F (InstalledTree, EveryPartIsWhereADistributionPutsIt)
{
  std::vector<Entry> entries = {
    { bindir + "/install", Kind::program },
    { bindir + "/test", Kind::program },
    { bindir + "/[", Kind::program },
    { bindir + "/sero-viewer-gtk3", Kind::program, {}, true },
    { agentdir + "/agent", Kind::program },
    { preauthdir + "/test.so", Kind::file },
    { sysconfdir + "/xdg/autostart/zarfo-agent.desktop", Kind::file },
    { prefix + "/lib/systemd/user/zarfo-agent.service", Kind::file },
    // Sessions under systemd hide the autostart entry and start the unit.
    { prefix + "/lib/systemd/user/graphical-session.target.wants/zarfo-agent.service", Kind::link,
      "../zarfo-agent.service" },
    { datadir + "/applications/org.varnet.SeroViewerGtk4.desktop", Kind::file, {}, true },
    { datadir + "/metainfo/org.varnet.SeroViewerGtk4.metainfo.xml", Kind::file, {}, true },
    { includedir + "/sero-4/sero.h", Kind::file },
    { includedir + "/sero-4/sero-certificate.h", Kind::file },
    { includedir + "/sero-4/sero-simple-certificate.h", Kind::file },
    { includedir + "/tabo-2/tabo.h", Kind::file },
    { includedir + "/tabo-2/sero-export.h", Kind::file },
    { libdir + "/pkgconfig/sero-4.pc", Kind::file },
    { libdir + "/pkgconfig/tabo-2.pc", Kind::file },
    { includedir + "/sero-4-gtk3/sero-certificate-widget.h", Kind::file, {}, true },
    { includedir + "/sero-4-gtk3/sero-section.h", Kind::file, {}, true },
    { includedir + "/sero-4-gtk3/sero-secure-entry-buffer.h", Kind::file, {}, true },
    { includedir + "/sero-4-gtk4/sero-certificate-widget.h", Kind::file, {}, true },
    { includedir + "/sero-4-gtk4/sero-section.h", Kind::file, {}, true },
    { libdir + "/pkgconfig/sero-4-gtk3.pc", Kind::file, {}, true },
    { libdir + "/pkgconfig/sero-4-gtk4.pc", Kind::file, {}, true },
    { datadir + "/gir-1.0/Tabo-2.0.gir", Kind::file, {}, false, true },
    { datadir + "/gir-1.0/Sero-4.0.gir", Kind::file, {}, false, true },
    { datadir + "/gir-1.0/SeroGtk3-4.0.gir", Kind::file, {}, true, true },
    { datadir + "/gir-1.0/SeroGtk4-4.0.gir", Kind::file, {}, true, true },
    { libdir + "/girepository-1.0/Tabo-2.0.typelib", Kind::file, {}, false, true },
    { libdir + "/girepository-1.0/Sero-4.0.typelib", Kind::file, {}, false, true },
    { libdir + "/girepository-1.0/SeroGtk3-4.0.typelib", Kind::file, {}, true, true },
    { libdir + "/girepository-1.0/SeroGtk4-4.0.typelib", Kind::file, {}, true, true },
    { mandir + "/man1/install.1", Kind::file },
    { mandir + "/man1/test.1", Kind::file },
    { mandir + "/man1/agent.1", Kind::file },
    { mandir + "/man1/sero-viewer-gtk3.1", Kind::file, {}, true },
  };
  // Every domain must ship a compiled German catalogue.
  for (const char *domain : { "tullwerk", "sero-4", "zarfo" })
    entries.push_back ({ localedir + "/de/LC_MESSAGES/" + domain + ".mo", Kind::file });
  // Each library gives three entries. For tabo-2 these are libtabo-2.so.0.0.0 as the file,
  // libtabo-2.so.0 pointing to it, and libtabo-2.so pointing to libtabo-2.so.0. A library counts
  // as GUI when its name contains "gtk".
  for (const char *lib : { "sero-4", "tabo-2", "sero-4-gtk3", "sero-4-gtk4" }) {
    const bool gui = std::string (lib).find ("gtk") != std::string::npos;
    const std::string base = libdir + "/lib" + lib + ".so";
    entries.push_back ({ base + ".0.0.0", Kind::file, {}, gui });
    entries.push_back ({ base + ".0", Kind::link, "lib" + std::string (lib) + ".so.0.0.0", gui });
    entries.push_back ({ base, Kind::link, "lib" + std::string (lib) + ".so.0", gui });
  }

  for (const Entry &e : entries) {
    SCOPED_TRACE (e.path);
    struct stat st;
    // lstat, so a link is judged itself and not what it points to.
    const bool present = lstat (staged (e.path).c_str (), &st) == 0;
    if ((e.gui && !with_gui) || (e.introspection && !with_introspection)) {
      EXPECT_FALSE (present) << "installed by a build without its area";
      continue;
    }
    // ASSERT ends the whole test at the first missing entry. Later entries are not checked until
    // it is installed.
    ASSERT_TRUE (present);
    switch (e.kind) {
      case Kind::file:
        EXPECT_TRUE (S_ISREG (st.st_mode));
        // Only the read bits are required; write bits are not checked.
        EXPECT_EQ (st.st_mode & 0444, 0444u) << "readable by everyone";
        break;
      case Kind::program:
        EXPECT_TRUE (S_ISREG (st.st_mode));
        // Masked with 0777 and compared exactly, so a group-writable program or one missing
        // execute for others fails.
        EXPECT_EQ (st.st_mode & 0777, 0755u);
        break;
      case Kind::link: {
        ASSERT_TRUE (S_ISLNK (st.st_mode));
        char target[4096];
        // readlink does not terminate the text, hence the explicit length n below.
        const ssize_t n = readlink (staged (e.path).c_str (), target, sizeof target);
        ASSERT_GT (n, 0);
        EXPECT_EQ (std::string (target, n), e.link_target);
        break;
      }
    }
  }

  // Catalogues are compiled, not copied sources.
  const std::string mo =
      testsupport::read_file (staged (localedir + "/de/LC_MESSAGES/tullwerk.mo"));
  // Checked first, so a short file fails here instead of comparing a truncated prefix.
  ASSERT_GE (mo.size (), 4u);
  // The length is given, so exactly these four bytes are compared.
  EXPECT_EQ (mo.substr (0, 4), std::string ("\xde\x12\x04\x95", 4));
}

// The dynamic section of an installed object, as readelf prints it.
std::string
dynamic_section (const std::string &path)
{
  // Returns readelf's printout even when the command fails, and the failure is recorded here.
  auto r = testsupport::run ({ "readelf", "-d", path });
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

TEST_F (InstalledTree, SharedObjectsHaveVersionedSonamesAndNoBuildTreePaths)
{
  // The preauth module is checked too: it is expected to carry a versioned soname although it is
  // installed without one in its file name.
  struct Case {
    std::string path, soname;
    bool gui;
  } cases[] = {
    { libdir + "/libsero-4.so.0.0.0", "libsero-4.so.0", false },
    { libdir + "/libtabo-2.so.0.0.0", "libtabo-2.so.0", false },
    { libdir + "/libsero-4-gtk3.so.0.0.0", "libsero-4-gtk3.so.0", true },
    { libdir + "/libsero-4-gtk4.so.0.0.0", "libsero-4-gtk4.so.0", true },
    { preauthdir + "/test.so", "test.so.0", false },
  };
  // Any mention of the build tree in a dynamic section, such as a run path, would make an
  // installed object depend on it.
  const std::string build_root = testsupport::build_path ("");
  for (const Case &c : cases) {
    if (c.gui && !with_gui)
      continue;
    SCOPED_TRACE (c.path);
    const std::string dyn = dynamic_section (staged (c.path));
    // Matched in readelf's own wording, brackets included.
    EXPECT_NE (dyn.find ("Library soname: [" + c.soname + "]"), std::string::npos) << dyn;
    EXPECT_EQ (dyn.find (build_root), std::string::npos) << "refers to the build tree:\n" << dyn;
  }
  // The programs are checked for build-tree paths only, since they carry no soname.
  for (const std::string &program :
       { bindir + "/install", bindir + "/test", bindir + "/[", agentdir + "/agent" }) {
    SCOPED_TRACE (program);
    EXPECT_EQ (dynamic_section (staged (program)).find (build_root), std::string::npos);
  }
}

// Compiler flags of installed packages: flags that point into the staging
// directory but outside the prefix belong to the host's own libraries
// (GLib, GTK), which the sysroot must not move.
std::vector<std::string>
staged_flags (const std::string &dest, const std::string &package, std::string *error)
{
  testsupport::RunOptions opts;
  opts.env["PKG_CONFIG_PATH"] = dest + libdir + "/pkgconfig";
  // pkg-config finds the staged .pc files and prefixes every path it prints with the staging
  // directory. Unsetting PKG_CONFIG_LIBDIR keeps its default search for the host's libraries.
  opts.env["PKG_CONFIG_SYSROOT_DIR"] = dest;
  opts.env["PKG_CONFIG_LIBDIR"] = std::nullopt;
  auto r = testsupport::run ({ PKG_CONFIG_PROGRAM, "--cflags", "--libs", package }, opts);
  // An empty result tells the caller that pkg-config failed, and the error holds its message.
  if (r.status != 0) {
    *error = r.err;
    return {};
  }
  std::vector<std::string> flags;
  std::istringstream words (r.out);
  for (std::string w; words >> w;) {
    for (const char *opt : { "-I", "-L" }) {
      // Example with prefix /usr/local and staging /tmp/d: "-I/tmp/d/usr/local/include/sero-4"
      // stays, while "-I/tmp/d/usr/include/glib-2.0" becomes "-I/usr/include/glib-2.0". Only words
      // at the front of a flag are rewritten.
      if (w.rfind (opt + dest, 0) == 0 && w.compare (2 + dest.size (), prefix.size (), prefix) != 0)
        w = opt + w.substr (2 + dest.size ());
    }
    flags.push_back (w);
  }
  return flags;
}

TEST_F (InstalledTree, ProgramsBuildAgainstTheInstalledHeadersAndPkgConfigFiles)
{
  // Each program also tells which file its library was loaded from, so a
  // program that picked up the build tree's library would be noticed.
  const std::string where = R"(
static const char *library_of (const void *symbol)
{
  Dl_info info;
  return dladdr (symbol, &info) && info.dli_fname ? info.dli_fname : "?";
}
)";
  struct Case {
    const char *package;
    std::string source;
    std::vector<std::string> args;
    // The program's last line, the library path, is appended when comparing.
    std::string expected;  // what the program prints before the library path
    const char *library;
    bool gui;
  } cases[] = {
    { "sero-4",
      "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <stdio.h>\n#include <sero.h>\n" + where +
          R"(
int main (int argc, char **argv)
{
  gchar *der = NULL;
  gsize n = 0;
  if (argc != 2 || !g_file_get_contents (argv[1], &der, &n, NULL))
    return 2;
  SeroCertificate *certificate = sero_simple_certificate_new ((const guchar *) der, n);
  gchar *cn = sero_certificate_get_subject_cn (certificate);
  printf ("%s %u\n%s\n", cn, sero_certificate_get_key_size (certificate),
          library_of ((const void *) sero_simple_certificate_new));
  g_free (cn);
  g_object_unref (certificate);
  g_free (der);
  return 0;
}
)",
      { testsupport::data_path ("sero-widgets/certs/server.der") },
      "www.example.test 384\n",
      "libsero-4.so.0",
      false },
    { "sero-4-gtk3",
      "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <stdio.h>\n#include "
      "<sero-certificate-widget.h>\n"
      "#include <sero-section.h>\n#include <sero-secure-entry-buffer.h>\n" +
          where + R"(
int main (void)
{
  printf ("%s < %s, %s < %s, %s\n%s\n",
          g_type_name (sero_certificate_widget_get_type ()),
          g_type_name (g_type_parent (sero_certificate_widget_get_type ())),
          g_type_name (sero_section_get_type ()), g_type_name (g_type_parent (sero_section_get_type ())),
          g_type_name (sero_secure_entry_buffer_get_type ()),
          library_of ((const void *) sero_certificate_widget_get_type));
  return 0;
}
)",
      {},
      "SeroCertificateWidget < GtkBox, SeroSection < GtkGrid, SeroSecureEntryBuffer\n",
      "libsero-4-gtk3.so.0",
      true },
    { "sero-4-gtk4",
      "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <stdio.h>\n#include "
      "<sero-certificate-widget.h>\n"
      "#include <sero-section.h>\n" +
          where + R"(
int main (void)
{
  printf ("%s < %s, %s < %s\n%s\n",
          g_type_name (sero_certificate_widget_get_type ()),
          g_type_name (g_type_parent (sero_certificate_widget_get_type ())),
          g_type_name (sero_section_get_type ()), g_type_name (g_type_parent (sero_section_get_type ())),
          library_of ((const void *) sero_certificate_widget_get_type));
  return 0;
}
)",
      {},
      "SeroCertificateWidget < GtkWidget, SeroSection < GtkWidget\n",
      "libsero-4-gtk4.so.0",
      true },
  };
  for (const Case &c : cases) {
    if (c.gui && !with_gui)
      continue;
    SCOPED_TRACE (c.package);
    testsupport::TempDir work;
    testsupport::write_file (work / "program.c", c.source);
    std::string error;
    const auto flags = staged_flags (dest_->path (), c.package, &error);
    // An empty list means pkg-config failed, so there is nothing to compile with.
    ASSERT_FALSE (flags.empty ()) << error;
    // -Werror makes any warning from the installed headers fail the build.
    std::vector<std::string> compile = { C_COMPILER_COMMAND, "-Wall",           "-Werror", "-o",
                                         work / "program",   work / "program.c" };
    // The flags come after the source, so -l libraries follow the code that uses them.
    compile.insert (compile.end (), flags.begin (), flags.end ());
    auto built = testsupport::run (compile);
    ASSERT_EQ (built.status, 0) << join (compile) << "\n" << built.err;

    testsupport::RunOptions opts;
    // Points the loader at the staged libraries. The printed path then proves they, and not the
    // build tree's, were loaded.
    opts.env["LD_LIBRARY_PATH"] = staged (libdir);
    std::vector<std::string> argv = { work / "program" };
    argv.insert (argv.end (), c.args.begin (), c.args.end ());
    auto ran = testsupport::run (argv, opts);
    EXPECT_EQ (ran.status, 0) << ran.err;
    EXPECT_EQ (ran.out, c.expected + staged (libdir) + "/" + c.library + "\n");
  }
}

TEST_F (InstalledTree, IntrospectionDataLoadsFromTheInstalledTree)
{
  if (!with_introspection)
    GTEST_SKIP () << "no introspection data is built";
  // Parses a certificate through the installed data; then tells where the
  // data and the libraries behind it were loaded from.
  const std::string script = R"(
import sys
import gi
gi.require_version('Sero', '4.0')
from gi.repository import GLib, Sero, Tabo
labels = []
parser = Sero.Parser.new()
parser.connect('parsed', lambda p: labels.append(
    p.get_parsed_attributes().find(Tabo.CKA_LABEL).value.decode()))
with open(sys.argv[1], 'rb') as f:
    parser.parse_bytes(GLib.Bytes.new(f.read()))
print(labels)
repository = gi.Repository.get_default()
for namespace in ('Sero', 'Tabo'):
    print(repository.get_typelib_path(namespace))
with open('/proc/self/maps') as maps:
    libraries = {line.split()[-1] for line in maps if '/lib' in line}
print('\n'.join(sorted(l for l in libraries if '/libsero-4' in l or '/libtabo-2' in l)))
)";
  testsupport::RunOptions opts;
  // The typelibs and the libraries behind them both come from the staging directory.
  opts.env["GI_TYPELIB_PATH"] = staged (libdir + "/girepository-1.0");
  opts.env["LD_LIBRARY_PATH"] = staged (libdir);
  // Keeps Python from writing bytecode caches during the run.
  opts.env["PYTHONDONTWRITEBYTECODE"] = "1";
  auto r = testsupport::run ({ "/usr/bin/python3", "-c", script,
                               testsupport::data_path ("sero-widgets/certs/server.der") },
                             opts);
  ASSERT_EQ (r.status, 0) << r.err;
  // The order follows the script: the parsed labels, the Sero and Tabo typelib paths, then the
  // sorted mapped library files, each of which must sit in the staged libdir.
  EXPECT_EQ (r.out, "['www.example.test']\n" + staged (libdir) +
                        "/girepository-1.0/Sero-4.0.typelib\n" + staged (libdir) +
                        "/girepository-1.0/Tabo-2.0.typelib\n" + staged (libdir) +
                        "/libsero-4.so.0.0.0\n" + staged (libdir) + "/libtabo-2.so.0.0.0\n");
}

// Rewrites every occurrence of from in text to to.
std::string
replace_all (std::string text, const std::string &from, const std::string &to)
{
  // Searching resumes after the inserted text, so a replacement that contains from, such as "a" to
  // "aa", is not replaced again.
  for (size_t at = 0; (at = text.find (from, at)) != std::string::npos; at += to.size ())
    text.replace (at, from.size (), to);
  return text;
}

// The value of key in the [Desktop Entry] group of a desktop file.
std::string
desktop_key (const std::string &contents, const std::string &key)
{
  // Takes the first line of the whole text that starts with key and "=", whatever group it is in,
  // and gives an empty string when none does. It also reads the systemd unit below.
  std::istringstream lines (contents);
  for (std::string line; std::getline (lines, line);)
    if (line.rfind (key + "=", 0) == 0)
      return line.substr (key.size () + 1);
  return {};
}

bool
is_staged_program (const std::string &path)
{
  // Only checks that the file may be executed.
  return access (path.c_str (), X_OK) == 0;
}

TEST_F (InstalledTree, DesktopEntriesAreValidAndStartInstalledPrograms)
{
  // scripts/setup installs the validators, so a missing one is a fault.
  ASSERT_TRUE (have_program ("desktop-file-validate")) << "desktop-file-validate is not installed";
  // Each desktop file is paired with the installed program its Exec line must start.
  struct Case {
    std::string path, program;
    bool gui;
  } cases[] = {
    { datadir + "/applications/org.varnet.SeroViewerGtk4.desktop", bindir + "/sero-viewer-gtk3",
      true },
    { sysconfdir + "/xdg/autostart/zarfo-agent.desktop", agentdir + "/agent", false },
  };
  for (const Case &c : cases) {
    if (c.gui && !with_gui)
      continue;
    SCOPED_TRACE (c.path);
    auto r = testsupport::run ({ "desktop-file-validate", staged (c.path) });
    EXPECT_EQ (r.status, 0);
    // Any output, even a hint with status 0, counts as a failure.
    EXPECT_EQ (r.out + r.err, "") << "warnings or hints";
    const std::string contents = testsupport::read_file (staged (c.path));
    const std::string exec = desktop_key (contents, "Exec");
    // The first word of Exec must be the final install path, while the next check looks at the
    // staged copy of that program.
    EXPECT_EQ (exec.substr (0, exec.find (' ')), c.program);
    EXPECT_TRUE (is_staged_program (staged (c.program)));
  }
  // The MIME types belong to the viewer, which is cases[0] and exists only with the GUI.
  if (!with_gui)
    return;
  // A file manager offers the viewer for each certificate type.
  const std::string viewer = testsupport::read_file (staged (cases[0].path));
  std::set<std::string> types;
  std::istringstream list (desktop_key (viewer, "MimeType"));
  // Splitting on ';' drops nothing but the separators, and a trailing ';' adds no empty type.
  for (std::string type; std::getline (list, type, ';');)
    types.insert (type);
  EXPECT_EQ (types, (std::set<std::string> { "application/pkix-cert", "application/x-x509-ca-cert",
                                             "application/x-pem-file" }));
}

TEST_F (InstalledTree, MetainfoIsValidAndNamesTheDesktopEntry)
{
  if (!with_gui)
    GTEST_SKIP () << "the viewer is not built";
  ASSERT_TRUE (have_program ("appstreamcli")) << "appstreamcli is not installed";
  const std::string path = staged (datadir + "/metainfo/org.varnet.SeroViewerGtk4.metainfo.xml");
  // --no-net keeps the validation offline.
  auto r = testsupport::run ({ "appstreamcli", "validate", "--no-net", "--no-color", path });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  // Warnings and errors appear as lines tagged "W:" and "E:".
  EXPECT_EQ (r.out.find ("W:"), std::string::npos) << r.out;
  EXPECT_EQ (r.out.find ("E:"), std::string::npos) << r.out;
  const std::string xml = testsupport::read_file (path);
  EXPECT_NE (
      xml.find ("<launchable type=\"desktop-id\">org.varnet.SeroViewerGtk4.desktop</launchable>"),
      std::string::npos);
  // The launchable must name a desktop file that was also staged.
  EXPECT_TRUE (
      access (staged (datadir + "/applications/org.varnet.SeroViewerGtk4.desktop").c_str (),
              R_OK) == 0);
}

TEST_F (InstalledTree, UserUnitVerifiesAndStartsTheInstalledAgent)
{
  ASSERT_TRUE (have_program ("systemd-analyze")) << "systemd-analyze is not installed";
  const std::string unit =
      testsupport::read_file (staged (prefix + "/lib/systemd/user/zarfo-agent.service"));
  // The unit must start the agent from its final path, compared exactly.
  EXPECT_EQ (desktop_key (unit, "ExecStart"), agentdir + "/agent");
  // The session starts the agent once: through the unit, which the link
  // in graphical-session.target.wants enables, and not also through the
  // autostart entry, which sessions under systemd then skip.
  EXPECT_EQ (desktop_key (unit, "WantedBy"), "graphical-session.target");
  const std::string autostart =
      testsupport::read_file (staged (sysconfdir + "/xdg/autostart/zarfo-agent.desktop"));
  EXPECT_EQ (desktop_key (autostart, "X-systemd-skip"), "true");
  // Verified with the agent's staged path, so that the check of the
  // command's existence looks at what was installed.
  testsupport::TempDir work;
  // Only the path after "ExecStart=" changes; the rest of the unit is verified as installed.
  testsupport::write_file (
      work / "zarfo-agent.service",
      replace_all (unit, "ExecStart=" + agentdir, "ExecStart=" + staged (agentdir)));
  // As a unit of the user's service manager, which the verifier sets up
  // in a runtime directory of its own.
  ASSERT_EQ (mkdir ((work / "runtime").c_str (), 0700), 0);
  testsupport::RunOptions opts;
  // Gives the verifier a private, empty runtime directory instead of the user's.
  opts.env["XDG_RUNTIME_DIR"] = work / "runtime";
  auto r = testsupport::run (
      { "systemd-analyze", "verify", "--user", "--man=no", work / "zarfo-agent.service" }, opts);
  EXPECT_EQ (r.status, 0) << r.err;
  // Unknown keys and bad values are reported but do not fail the command.
  EXPECT_EQ (r.err, "");
}

// Options in a help text ("--name", "-x").
std::set<std::string>
help_options (const std::string &help)
{
  std::set<std::string> out;
  // Takes an option that follows a space or a comma, or starts the text. Group 2 holds the option
  // itself: "  -h, --help" gives "-h" and "--help", and "--help-all" is kept whole.
  static const std::regex option ("(^|[ ,])(--[a-z][a-z-]*|-[A-Za-z])\\b");
  for (auto it = std::sregex_iterator (help.begin (), help.end (), option);
       it != std::sregex_iterator (); ++it)
    out.insert ((*it)[2]);
  return out;
}

// Options a manual page sets in bold ("\fB\-\-name", "\fB\-x\fR"),
// written back as the user types them.
std::set<std::string>
page_options (const std::string &page)
{
  std::set<std::string> out;
  // Matches "\fB", then an option written with escaped hyphens, then the next font change.
  // "\fB\-\-version\fR" gives "--version".
  static const std::regex option (R"(\\fB((\\-\\-[a-z](\\-|[a-z])*)|\\-[A-Za-z])\\f)");
  for (auto it = std::sregex_iterator (page.begin (), page.end (), option);
       it != std::sregex_iterator (); ++it)
    out.insert (replace_all ((*it)[1], "\\-", "-"));
  return out;
}

TEST_F (InstalledTree, ManualPagesRenderCleanlyAndDocumentEveryOptionOfTheHelp)
{
  struct Case {
    const char *page;
    std::vector<std::string> help_command;  // empty: the program has no help text
    bool gui;
  } cases[] = {
    { "install.1", { testsupport::build_path ("src/install"), "--help" }, false },
    { "test.1", {}, false },
    { "agent.1", { testsupport::build_path ("demo/agent"), "--help" }, false },
    { "sero-viewer-gtk3.1",
      { testsupport::build_path ("viewer/sero-viewer-gtk3"), "--help" },
      true },
  };
  for (const Case &c : cases) {
    if (c.gui && !with_gui)
      continue;
    SCOPED_TRACE (c.page);
    const std::string page = staged (mandir + "/man1/" + c.page);
    // -ww turns on all warnings and -z discards the rendered text, so only diagnostics reach
    // stderr.
    auto rendered = testsupport::run ({ "groff", "-man", "-Tutf8", "-ww", "-z", page });
    EXPECT_EQ (rendered.status, 0);
    EXPECT_EQ (rendered.err, "") << "roff warnings";
    if (c.help_command.empty ())
      continue;
    testsupport::RunOptions opts;
    // Without a display, and with a bus address that leads nowhere, the GUI program must still
    // print its help.
    opts.env["DISPLAY"] = std::nullopt;
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/packaging-test-bus";
    auto help = testsupport::run (c.help_command, opts);
    ASSERT_EQ (help.status, 0) << help.err;
    const auto options = help_options (help.out);
    // An empty set would mean the pattern found nothing, which would make the comparison pass
    // vacuously.
    EXPECT_FALSE (options.empty ());
    const auto documented = page_options (testsupport::read_file (page));
    for (const auto &name : options) {
      // Options of the toolkit's own help groups are not the program's.
      if (name.rfind ("--help-", 0) == 0)
        continue;
      // Checked both ways: every option of the help must be on the page, and every option on the
      // page must be in the help.
      EXPECT_TRUE (documented.count (name)) << name << " is not documented";
    }
    for (const auto &name : documented)
      EXPECT_TRUE (options.count (name)) << name << " is documented but not in the help text";
  }
}

// The test program has no help text; its page lists the operators, and the
// installed program must know each of them: a word it does not take as an
// operator makes the expression malformed (status 2).
TEST_F (InstalledTree, TestPageListsOnlyOperatorsTheProgramKnows)
{
  const std::string page = testsupport::read_file (staged (mandir + "/man1/test.1"));
  std::set<std::string> unary, binary;
  // An option letter after a newline or ", " followed by an italic operand: "\-d \fIFILE\fR" gives
  // "-d".
  static const std::regex unary_op (R"((\n|, )\\-([A-Za-z]) \\fI[A-Z]+\\fR)");
  for (auto it = std::sregex_iterator (page.begin (), page.end (), unary_op);
       it != std::sregex_iterator (); ++it)
    unary.insert ("-" + (*it)[2].str ());
  // An operator between italic operands ending in 1 and 2: "\fIFILE1\fR \-nt \fIFILE2\fR" gives
  // "-nt". "!=", "==" and "=" are matched too.
  static const std::regex binary_op (R"(\\fI[A-Z]+1\\fR (\\-[a-z]+|!=|==|=) \\fI[A-Z]+2\\fR)");
  for (auto it = std::sregex_iterator (page.begin (), page.end (), binary_op);
       it != std::sregex_iterator (); ++it)
    binary.insert (replace_all ((*it)[1], "\\-", "-"));
  // "likewise \-ne (not equal), ..."
  static const std::regex likewise (R"(\\-([a-z]{2}) \()");
  for (auto it = std::sregex_iterator (page.begin (), page.end (), likewise);
       it != std::sregex_iterator (); ++it)
    binary.insert ("-" + (*it)[1].str ());
  // Lower bounds that catch patterns which no longer match the page.
  EXPECT_GE (unary.size (), 20u);
  EXPECT_GE (binary.size (), 12u);

  testsupport::TempDir work;
  testsupport::RunOptions opts;
  // Relative operands such as "9" and "1" are looked up in an empty scratch directory.
  opts.cwd = work.path ();
  const std::string program = staged (bindir + "/test");
  for (const auto &op : unary) {
    auto r = testsupport::run ({ program, op, "9" }, opts);
    // 0 or 1 means the word was taken as an operator. Silence on stderr rules out a diagnostic
    // with either status.
    EXPECT_TRUE (r.status == 0 || r.status == 1) << op << ": " << r.status << " " << r.err;
    EXPECT_EQ (r.err, "") << op;
  }
  for (const auto &op : binary) {
    auto r = testsupport::run ({ program, "1", op, "1" }, opts);
    EXPECT_TRUE (r.status == 0 || r.status == 1) << op << ": " << r.status << " " << r.err;
    EXPECT_EQ (r.err, "") << op;
  }
  // And a word that is no operator is noticed.
  EXPECT_EQ (testsupport::run ({ program, "-Q", "9" }, opts).status, 2);
}

}  // namespace
