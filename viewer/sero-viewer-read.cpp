#include "sero-viewer-read.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#define GETTEXT_PACKAGE "sero-4"
#include <glib/gi18n-lib.h>

namespace sero_viewer {
namespace {

constexpr gsize chunk_size = 64 * 1024;

// A descriptor that is closed when it goes out of scope.
class Fd {
 public:
  explicit Fd (int fd) : fd_ (fd) {}
  ~Fd ()
  {
    if (fd_ >= 0)
      close (fd_);
  }
  Fd (const Fd &) = delete;
  Fd &operator= (const Fd &) = delete;
  int get () const { return fd_; }

 private:
  int fd_;
};

// The failure of a system call on the file, worded as the platform's
// file functions word it, in their text domain.
void
set_io_error (GError **error, const char *format, const char *path, int errsv)
{
  g_autofree gchar *name = g_filename_display_name (path);
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (errsv), g_dgettext ("glib20", format),
               name, g_strerror (errsv));
}

void
set_too_large (GError **error)
{
  constexpr guint mib = max_file_size / (1024 * 1024);
  g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED,
               g_dngettext (GETTEXT_PACKAGE, "The file is larger than %u MiB",
                            "The file is larger than %u MiB", mib),
               mib);
}

// Collects what read_some delivers into one buffer of at most
// max_file_size bytes. read_some (buffer, size) reads up to size bytes and
// gives their count, 0 at the end of the data, or a negative count once it
// has set the error.
template <typename ReadSome>
GBytes *
read_limited (ReadSome read_some, GError **error)
{
  std::string data;
  char buffer[chunk_size];
  for (;;) {
    // One byte more than allowed tells a file of the greatest allowed
    // length from a longer one.
    const gsize room = max_file_size + 1 - data.size ();
    const gssize n = read_some (buffer, std::min (room, sizeof buffer));
    if (n < 0)
      return nullptr;
    if (n == 0)
      break;
    data.append (buffer, gsize (n));
    if (data.size () > max_file_size) {
      set_too_large (error);
      return nullptr;
    }
  }
  return g_bytes_new (data.data (), data.size ());
}

// Reads a local file. It is opened without waiting for a writer, and a
// file that is not a regular one (a pipe, a FIFO, a device) is read only
// as far as its data arrives in time.
GBytes *
read_local (const char *path, GCancellable *cancellable, GError **error)
{
  Fd fd (open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get () < 0) {
    set_io_error (error, "Error opening file %s: %s", path, errno);
    return nullptr;
  }
  struct stat st;
  if (fstat (fd.get (), &st) != 0) {
    set_io_error (error, "Error opening file %s: %s", path, errno);
    return nullptr;
  }
  if (S_ISDIR (st.st_mode)) {
    set_io_error (error, "Error opening file %s: %s", path, EISDIR);
    return nullptr;
  }
  const bool regular = S_ISREG (st.st_mode);
  const gint64 end_by = g_get_monotonic_time () + gint64 (data_end_seconds) * G_USEC_PER_SEC;

  auto read_some = [&] (char *buffer, gsize size) -> gssize {
    for (;;) {
      if (g_cancellable_set_error_if_cancelled (cancellable, error))
        return -1;
      if (!regular) {
        // A FIFO that no process has opened for writing reports neither
        // data nor an end; only the wait ends that.
        const gint64 left_ms = (end_by - g_get_monotonic_time () + 999) / 1000;
        const int wait_ms = int (std::clamp<gint64> (left_ms, 0, data_wait_seconds * 1000));
        pollfd pfd = { fd.get (), POLLIN, 0 };
        const int ready = wait_ms > 0 ? poll (&pfd, 1, wait_ms) : 0;
        if (ready < 0 && errno == EINTR)
          continue;
        if (ready == 0 && g_get_monotonic_time () >= end_by) {
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                       g_dngettext (GETTEXT_PACKAGE, "The data did not end within %u second",
                                    "The data did not end within %u seconds", data_end_seconds),
                       data_end_seconds);
          return -1;
        }
        if (ready == 0) {
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                       g_dngettext (GETTEXT_PACKAGE, "No data arrived within %u second",
                                    "No data arrived within %u seconds", data_wait_seconds),
                       data_wait_seconds);
          return -1;
        }
      }
      const ssize_t n = read (fd.get (), buffer, size);
      if (n >= 0)
        return n;
      if (errno != EINTR && errno != EAGAIN) {
        set_io_error (error, "Error reading file %s: %s", path, errno);
        return -1;
      }
    }
  };
  return read_limited (read_some, error);
}

// Reads a file of another file system through its stream.
GBytes *
read_stream (GFile *file, GCancellable *cancellable, GError **error)
{
  g_autoptr (GFileInputStream) stream = g_file_read (file, cancellable, error);
  if (!stream)
    return nullptr;
  auto read_some = [&] (char *buffer, gsize size) {
    return g_input_stream_read (G_INPUT_STREAM (stream), buffer, size, cancellable, error);
  };
  return read_limited (read_some, error);
}

}  // namespace

GBytes *
read_file_bytes (GFile *file, GCancellable *cancellable, GError **error)
{
  g_autofree gchar *path = g_file_get_path (file);
  return path ? read_local (path, cancellable, error) : read_stream (file, cancellable, error);
}

}  // namespace sero_viewer
