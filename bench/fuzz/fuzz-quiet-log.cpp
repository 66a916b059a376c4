/*
 * Installs a GLib log writer that drops every message unless its level is in
 * quiet_log.fatal_levels, in which case the run aborts unless the MESSAGE text equals one of
 * quiet_log.expected_messages. Each linking target supplies quiet_log.
 */
#include "fuzz-quiet-log.h"

#include <cstdlib>

namespace {

bool
is_expected (const GLogField *fields, gsize n_fields)
{
  if (!quiet_log.expected_messages)
    return false;
  for (gsize i = 0; i < n_fields; i++) {
    // Only MESSAGE fields with length -1, meaning a NUL-terminated string, are compared.
    if (!g_str_equal (fields[i].key, "MESSAGE") || fields[i].length >= 0)
      continue;
    const auto *message = static_cast<const char *> (fields[i].value);
    for (const char *const *expected = quiet_log.expected_messages; *expected; expected++)
      if (g_str_equal (message, *expected))
        return true;
  }
  return false;
}

GLogWriterOutput
quiet (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
  // Returning handled keeps GLib from printing the message.
  if (!(level & quiet_log.fatal_levels) || is_expected (fields, n_fields))
    return G_LOG_WRITER_HANDLED;
  abort ();
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  g_log_set_writer_func (quiet, nullptr, nullptr);
  return 0;
}
