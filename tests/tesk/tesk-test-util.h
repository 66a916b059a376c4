// Helpers for the toolkit tests: byte strings from hex, a small DER writer
// for hand-made fixtures, and the capture of log messages.
#pragma once

#include "der.h"
#include "tesk-asn1x.h"

#include <string>
#include <string_view>
#include <vector>

namespace tesktest {

// "30 03 02 01 05" (spaces optional) as bytes.
inline std::string
unhex (std::string_view hex)
{
  return derb::from_hex (hex);
}
// Bytes as upper-case hex pairs separated by single spaces.
inline std::string
hex (std::string_view bytes)
{
  return derb::hex (bytes, true, " ");
}
std::string hex (GBytes *bytes);

// A new buffer with a copy of the data, to be held with g_autoptr (GBytes).
GBytes *bytes_of (const std::string &data);
std::string string_of (GBytes *bytes);

// One DER element: identifier byte, minimal length, content.
using derb::tlv;

std::string read_fixture (const std::string &name);

// A new tree of the type decoded from the DER, to be held with
// g_autoptr (TeskAsn1xTree); a failed decoding fails the test.
GNode *decoded (const TeskAsn1xDef *defs, const char *type, const std::string &der);

// Records every message logged while it exists, instead of printing it.
// Outside a capture, any warning or critical message fails the test.
class LogCapture {
 public:
  struct Entry {
    GLogLevelFlags level;
    std::string domain;
    std::string message;
  };

  LogCapture ();
  ~LogCapture ();
  LogCapture (const LogCapture &) = delete;
  LogCapture &operator= (const LogCapture &) = delete;

  const std::vector<Entry> &entries () const { return entries_; }
  // The messages of the given level, in order.
  std::vector<std::string> messages (GLogLevelFlags level) const;
  // Warnings and criticals only.
  std::vector<std::string> problems () const;
  void clear () { entries_.clear (); }

  void add (Entry entry) { entries_.push_back (std::move (entry)); }

 private:
  std::vector<Entry> entries_;
};

// The text of a failed precondition check.
std::string assertion (const char *func, const char *expr);

// True for the "should not be reached" message of the toolkit.
bool is_not_reached (const std::string &message);

}  // namespace tesktest
