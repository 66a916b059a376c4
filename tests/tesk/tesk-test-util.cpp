/*
 * Sends every structured GLib log message of the test binary through one writer, which a static
 * object installs while the program starts. While a LogCapture object exists, the writer appends
 * each message to that capture and prints nothing. Outside a capture, warnings, criticals and
 * errors fail the current test, debug messages are dropped, and the rest go to GLib's default
 * writer. The file also holds helpers that turn bytes into hex text, copy data to and from GBytes,
 * read fixture files, and decode DER into an ASN.1 tree.
 */
#include "tesk-test-util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace tesktest {

namespace {

// Only one capture can be active at a time; it is set by the LogCapture constructor and cleared by
// the destructor.
LogCapture *active_capture = nullptr;

const char *
field_text (const GLogField *fields, gsize n_fields, const char *key)
{
  for (gsize i = 0; i < n_fields; i++) {
    if (g_strcmp0 (fields[i].key, key) == 0) {
      // In GLib a negative length marks a NUL-terminated string. Binary fields and missing keys
      // both give null, which the writer turns into "".
      if (fields[i].length < 0)
        return static_cast<const char *> (fields[i].value);
      return nullptr;
    }
  }
  return nullptr;
}

GLogWriterOutput
writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
  const char *message = field_text (fields, n_fields, "MESSAGE");
  const char *domain = field_text (fields, n_fields, "GLIB_DOMAIN");
  // The level can carry the fatal and recursion flag bits; they are masked off, so that messages
  // () can compare the stored level with a plain level.
  const auto bare = static_cast<GLogLevelFlags> (level & G_LOG_LEVEL_MASK);

  // A capture takes every level, debug included, so messages logged during a capture never fail a
  // test by themselves.
  if (active_capture) {
    active_capture->add ({ bare, domain ? domain : "", message ? message : "" });
    return G_LOG_WRITER_HANDLED;
  }
  if (bare & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    ADD_FAILURE () << "unexpected log message: " << (message ? message : "");
  // Outside a capture, debug output is swallowed and not printed.
  if (bare & G_LOG_LEVEL_DEBUG)
    return G_LOG_WRITER_HANDLED;
  return g_log_writer_default (level, fields, n_fields, nullptr);
}

// The constructor runs during static initialisation, so the writer is already in place before any
// test logs. GLib allows a writer function to be set only once per process.
struct InstallWriter {
  InstallWriter () { g_log_set_writer_func (writer, nullptr, nullptr); }
} install_writer;

}  // namespace

LogCapture::LogCapture ()
{
  // A second capture created while one is live takes over, and destroying either one clears the
  // pointer for both.
  active_capture = this;
}

LogCapture::~LogCapture ()
{
  active_capture = nullptr;
}

std::vector<std::string>
LogCapture::messages (GLogLevelFlags level) const
{
  std::vector<std::string> out;
  for (const auto &e : entries_) {
    // The level must match exactly, so asking for criticals does not also return warnings.
    if (e.level == level)
      out.push_back (e.message);
  }
  return out;
}

std::vector<std::string>
LogCapture::problems () const
{
  std::vector<std::string> out;
  for (const auto &e : entries_) {
    // Tested bit by bit, so one pass picks up both criticals and warnings.
    if (e.level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
      out.push_back (e.message);
  }
  return out;
}

std::string
assertion (const char *func, const char *expr)
{
  return std::string (func) + ": assertion '" + expr + "' failed";
}

bool
is_not_reached (const std::string &message)
{
  // The pattern is compiled once; regex_match must cover the whole message, and only the line
  // number and the function name may vary.
  static const std::regex pattern (
      R"(file tesk/tesk-asn1x: line [0-9]+ \([a-z_0-9]+\): should not be reached)");
  return std::regex_match (message, pattern);
}

std::string
hex (GBytes *bytes)
{
  // A null buffer prints as "(none)" instead of being read.
  return bytes ? hex (string_of (bytes)) : std::string ("(none)");
}

GBytes *
bytes_of (const std::string &data)
{
  return g_bytes_new (data.data (), data.size ());
}

std::string
string_of (GBytes *bytes)
{
  gsize n = 0;
  auto *p = static_cast<const char *> (g_bytes_get_data (bytes, &n));
  // g_bytes_get_data may return null for an empty buffer, and a std::string cannot be built from a
  // null pointer.
  return std::string (p ? p : "", n);
}

std::string
read_fixture (const std::string &name)
{
  const char *dir = std::getenv ("TEST_DATADIR");
  // TEST_DATADIR overrides the default directory, which is relative to the current working
  // directory.
  std::string path = std::string (dir ? dir : "tests/data") + "/tesk/" + name;
  std::ifstream in (path, std::ios::binary);
  if (!in)
    throw std::runtime_error ("cannot read " + path);
  std::ostringstream ss;
  // Copies the whole file, read in binary mode, so DER fixtures are not altered by text
  // conversion.
  ss << in.rdbuf ();
  return ss.str ();
}

GNode *
decoded (const TeskAsn1xDef *defs, const char *type, const std::string &der)
{
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (defs, type);
  g_autoptr (GBytes) data = bytes_of (der);
  // A decoding failure only records a test failure, so the tree is still returned to the caller.
  EXPECT_TRUE (tesk_asn1x_decode (tree, data)) << tesk_asn1x_message (tree);
  // Hands ownership to the caller; without the steal, g_autoptr would free the tree on return.
  return g_steal_pointer (&tree);
}

}  // namespace tesktest
