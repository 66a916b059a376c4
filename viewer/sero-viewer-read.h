// Reading a certificate file whole, without waiting long for data that
// may never come and without reading without end.
#pragma once

#include <gio/gio.h>

namespace sero_viewer {

// Certificate files are far smaller; anything longer is not read on.
inline constexpr gsize max_file_size = 16 * 1024 * 1024;
// How long a pipe, FIFO or device may keep the reader waiting for its
// next data, and for all of it: one that trickles in never ends otherwise.
inline constexpr guint data_wait_seconds = 2;
inline constexpr guint data_end_seconds = 10;

// Returns a new buffer with the whole content of the file, or NULL with
// ERROR set: when it cannot be opened or read, when it is longer than
// max_file_size, or when a pipe, FIFO or device delivers nothing for
// data_wait_seconds or has not ended after data_end_seconds.
GBytes *read_file_bytes (GFile *file, GCancellable *cancellable, GError **error);

}  // namespace sero_viewer
