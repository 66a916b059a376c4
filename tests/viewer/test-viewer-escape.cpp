// Names and error texts made safe for a terminal and a label.
#include <gtest/gtest.h>

#include <string>

#include "sero-viewer-escape.h"

namespace {

// Each case runs one string through escape_controls and compares the whole result. Printable
// ASCII, other valid UTF-8 and backslashes pass unchanged. C0 controls, DEL, C1 controls and bytes
// of invalid UTF-8 each become a lowercase \xNN escape, one per byte.
TEST (EscapeControls, ControlCharactersAndBrokenUtf8AreWrittenAsEscapes)
{
  struct Case {
    const char *what;
    std::string text, shown;
  } cases[] = {
    { "plain text stays", "/tmp/cert.pem", "/tmp/cert.pem" },
    { "other characters stay", "/tmp/Zertifikat für Jürgen €.pem",
      "/tmp/Zertifikat für Jürgen €.pem" },
    { "a backslash stays", "a\\x1b", "a\\x1b" },
    { "a terminal's escape sequence", "a\x1b[31mred", "a\\x1b[31mred" },
    { "line breaks, tabs and DEL", "a\nb\r\tc\x7f", "a\\x0ab\\x0d\\x09c\\x7f" },
    { "a C1 control, as its two bytes",
      "a\xc2\x9b"
      "31m",
      "a\\xc2\\x9b31m" },
    { "bytes that are not UTF-8", "a\xff\xc3(b\xe2\x82", "a\\xff\\xc3(b\\xe2\\x82" },
    { "nothing", "", "" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // The result is a new string, freed by g_autofree at the end of each pass.
    g_autofree gchar *shown = sero_viewer::escape_controls (c.text.c_str ());
    EXPECT_EQ (shown, c.shown);
  }
}

}  // namespace
