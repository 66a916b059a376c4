#include "full-rw.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The largest transfer that no kernel refuses as too big.
constexpr size_t sys_bufsize_max = 0x7ff00000;

// One transfer through read or write, retried on EINTR and with a smaller
// count when the kernel refuses the count as too large.
template <typename Buffer, typename Transfer>
ssize_t
safe_transfer (Transfer transfer, int fd, Buffer buf, size_t count)
{
  for (;;) {
    ssize_t n = transfer (fd, buf, count);
    if (n >= 0)
      return n;
    if (errno == EINTR)
      continue;
    if (errno == EINVAL && count > sys_bufsize_max) {
      count = sys_bufsize_max;
      continue;
    }
    return n;
  }
}

// Repeats one-transfer calls until the count is done; a transfer that
// moves nothing ends it with errno set to zero_errno.
template <typename Byte, typename SafeTransfer>
size_t
full_transfer (SafeTransfer transfer_once, int fd, Byte *p, size_t count, int zero_errno)
{
  size_t total = 0;
  while (count > 0) {
    ssize_t n = transfer_once (fd, p, count);
    if (n < 0)
      break;
    if (n == 0) {
      errno = zero_errno;
      break;
    }
    total += n;
    p += n;
    count -= n;
  }
  return total;
}

}  // namespace

ssize_t
safe_read (int fd, void *buf, size_t count)
{
  return safe_transfer (read, fd, buf, count);
}

ssize_t
safe_write (int fd, const void *buf, size_t count)
{
  return safe_transfer (write, fd, buf, count);
}

size_t
full_read (int fd, void *buf, size_t count)
{
  return full_transfer (safe_read, fd, static_cast<char *> (buf), count, 0);
}

size_t
full_write (int fd, const void *buf, size_t count)
{
  return full_transfer (safe_write, fd, static_cast<const char *> (buf), count, ENOSPC);
}
