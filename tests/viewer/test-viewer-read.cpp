// Reading certificate files: whole files as they are, and a reason instead
// of a long wait or an endless read for FIFOs, pipes and devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "process.h"
#include "sero-viewer-read.h"

namespace {

using sero_viewer::max_file_size;

// What one call to read_file_bytes gave: the bytes or the error message, and how long the call
// took, so that tests can bound the wait.
struct Read {
  std::optional<std::string> data;  // unset on failure
  std::string error;
  double seconds = 0;
};

// Reads PATH through sero_viewer::read_file_bytes without a cancellable and times only that call.
Read
read_path (const std::string &path)
{
  Read out;
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  g_autoptr (GError) error = nullptr;
  const auto start = std::chrono::steady_clock::now ();
  g_autoptr (GBytes) bytes = sero_viewer::read_file_bytes (file, nullptr, &error);
  out.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
  if (bytes) {
    gsize size = 0;
    const char *data = static_cast<const char *> (g_bytes_get_data (bytes, &size));
    // g_bytes_get_data may give null for an empty buffer; the empty literal keeps the constructor
    // off a null pointer, so an empty file gives a set, empty string.
    out.data = std::string (data ? data : "", size);
  }
  // Exactly one of bytes and error is set after every read, never both and never neither.
  EXPECT_EQ (bytes == nullptr, error != nullptr);
  if (error)
    out.error = error->message;
  return out;
}

// Creates or truncates PATH and sets its length with ftruncate, so a file as large as the read
// limit need not take that much disk space where holes are kept.
void
make_sparse (const std::string &path, off_t size)
{
  const int fd = open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A failed ASSERT here returns from this function only, not from the test, which then finds the
  // file missing.
  ASSERT_GE (fd, 0);
  ASSERT_EQ (ftruncate (fd, size), 0);
  close (fd);
}

// The exact messages of the three limits; tests compare whole strings, so any change of wording
// must be made here too.
const std::string too_large = "The file is larger than 16 MiB";
const std::string no_data = "No data arrived within 2 seconds";
const std::string no_end = "The data did not end within 10 seconds";

TEST (ReadFileBytes, FilesAreReadWholeUpToTheLimit)
{
  testsupport::TempDir dir;
  std::string pem = testsupport::read_file (testsupport::data_path ("sero/rsa-2048.pem"));
  testsupport::write_file (dir / "cert.pem", pem);
  testsupport::write_file (dir / "empty", "");
  // Exactly max_file_size bytes must still be read and one byte more must fail, so the limit is
  // inclusive.
  make_sparse (dir / "at-limit", off_t (max_file_size));
  make_sparse (dir / "over-limit", off_t (max_file_size) + 1);
  mkdir ((dir / "folder").c_str (), 0700);

  // /dev/zero has no end and its size as a file does not give its length, so failing on it with
  // too_large shows the limit also stops an endless read.
  struct Case {
    std::string path;
    std::optional<gsize> size;  // of what is read, unset when it fails
    std::string error;
  } cases[] = {
    { dir / "cert.pem", pem.size (), "" },
    { dir / "empty", 0, "" },
    { dir / "at-limit", max_file_size, "" },
    { dir / "over-limit", std::nullopt, too_large },
    { "/dev/zero", std::nullopt, too_large },
    { dir / "folder", std::nullopt, "Error opening file " + dir / "folder" + ": Is a directory" },
    { dir / "missing", std::nullopt,
      "Error opening file " + dir / "missing" + ": No such file or directory" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.path);
    const Read r = read_path (c.path);
    EXPECT_EQ (r.error, c.error);
    // ASSERT, so that a missing value is never dereferenced below.
    ASSERT_EQ (r.data.has_value (), c.size.has_value ());
    if (c.size) {
      EXPECT_EQ (r.data->size (), *c.size);
    }
  }
  // Beyond its size, the ordinary file must come back byte for byte as written.
  EXPECT_EQ (read_path (dir / "cert.pem").data, pem);
}

// A FIFO or pipe is read as far as its data comes; one that keeps the
// reader waiting gives up after a short wait instead of blocking, and one
// whose data trickles in without end after a longer one.
TEST (ReadFileBytes, PipesAndFifosAreWaitedForBriefly)
{
  testsupport::TempDir dir;
  const std::string pem = testsupport::read_file (testsupport::data_path ("sero/rsa-2048.pem"));
  const std::string fifo = dir / "fifo";
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);

  struct Case {
    const char *what;
    // Sets the data source up; returns the name to read and, through
    // `finish`, what to do after the read.
    std::function<std::string (std::function<void ()> &finish)> prepare;
    std::optional<std::string> data;
    std::string error;
    // The bound on the read's time; the trickling case raises it to 12 because its own limit is 10
    // seconds.
    double within = 5.0;  // seconds
  } cases[] = {
    { "a FIFO that nobody opens for writing", [&] (auto &) { return fifo; }, std::nullopt,
      no_data },
    { "a FIFO whose writer comes a little later",
      [&] (auto &finish) {
        // Opening a FIFO for writing blocks until a reader opens it, so after the 300 ms sleep the
        // read under test is already waiting. The thread sits in a shared_ptr so that the copyable
        // std::function can hold it.
        auto writer = std::make_shared<std::thread> ([&] {
          std::this_thread::sleep_for (std::chrono::milliseconds (300));
          testsupport::write_file (fifo, pem);
        });
        finish = [writer] { writer->join (); };
        return fifo;
      },
      pem, "" },
    { "a pipe with data, its writer gone, as a shell's process substitution",
      [&] (auto &finish) {
        int fds[2];
        EXPECT_EQ (pipe (fds), 0);
        EXPECT_EQ (write (fds[1], pem.data (), pem.size ()), ssize_t (pem.size ()));
        // With the write end closed first, the reader sees end of file right after the data.
        close (fds[1]);
        finish = [fd = fds[0]] { close (fd); };
        return "/dev/fd/" + std::to_string (fds[0]);
      },
      pem, "" },
    { "a pipe whose writer stays but stops writing",
      [&] (auto &finish) {
        int fds[2];
        EXPECT_EQ (pipe (fds), 0);
        // The write end stays open until finish, so after these 100 bytes no end of file ever
        // comes; the expected message is still no_data.
        EXPECT_EQ (write (fds[1], pem.data (), 100), 100);
        finish = [fds] {
          close (fds[0]);
          close (fds[1]);
        };
        return "/dev/fd/" + std::to_string (fds[0]);
      },
      std::nullopt, no_data },
    { "a pipe whose writer sends a byte every half second",
      [&] (auto &finish) {
        int fds[2];
        EXPECT_EQ (pipe (fds), 0);
        auto stop = std::make_shared<std::atomic<bool>> (false);
        auto writer = std::make_shared<std::thread> ([stop, fd = fds[1]] {
          // One byte every 500 ms arrives well within the 2-second wait, so only the 10-second
          // bound can end the read. The loop also stops once a write fails.
          while (!*stop && write (fd, "-", 1) == 1)
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
        });
        // Stops and joins the writer before closing both ends, so the thread never writes to a
        // closed descriptor.
        finish = [fds, stop, writer] {
          *stop = true;
          writer->join ();
          close (fds[0]);
          close (fds[1]);
        };
        return "/dev/fd/" + std::to_string (fds[0]);
      },
      std::nullopt, no_end, 12.0 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // Cases that need no clean-up leave this empty function in place.
    std::function<void ()> finish = [] {};
    const std::string path = c.prepare (finish);
    const Read r = read_path (path);
    // finish runs only after the read has returned, so threads and descriptors outlive the read.
    finish ();
    EXPECT_EQ (r.error, c.error);
    EXPECT_EQ (r.data, c.data);
    // Checked even when the error matches, so a read that blocks far past its limit still fails
    // the test.
    EXPECT_LT (r.seconds, c.within);
  }
}

}  // namespace
