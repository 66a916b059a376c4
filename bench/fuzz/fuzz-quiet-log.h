// The log writer of the fuzz targets over GLib code: messages are dropped,
// except those at a level that points at a misuse of the code under test,
// which no input must be able to cause; those stop the run. Linking
// fuzz-quiet-log.cpp installs it before the first input.
#pragma once

#include <glib.h>

struct QuietLog {
  // The levels that stop the run.
  GLogLevelFlags fatal_levels;
  // Messages at such a level that are nevertheless expected: a list ended
  // by a null, or null for none.
  const char *const *expected_messages;
};

// Defined by each target that links fuzz-quiet-log.cpp.
extern const QuietLog quiet_log;
