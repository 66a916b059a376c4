#include "temp-name.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned int n_letters = sizeof letters - 1;
// Enough that only a directory filled on purpose exhausts them.
constexpr int max_attempts = 1000;

// Random bits; from the clock and the process when the kernel has none
// to give without blocking.
uint64_t
random_bits ()
{
  uint64_t v;
  if (getrandom (&v, sizeof v, GRND_NONBLOCK) == sizeof v)
    return v;
  static uint64_t state;
  struct timespec ts;
  clock_gettime (CLOCK_REALTIME, &ts);
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state ^ (static_cast<uint64_t> (ts.tv_nsec) << 16) ^ static_cast<uint64_t> (ts.tv_sec) ^
         (static_cast<uint64_t> (getpid ()) << 40);
}

}  // namespace

int
temp_name_try (char *name, size_t pos, int (*try_name) (const char *name, void *data), void *data)
{
  int saved_errno = errno;
  for (int attempt = 0; attempt < max_attempts; attempt++) {
    uint64_t v = random_bits ();
    for (size_t i = 0; i < TEMP_NAME_RANDOM_LEN; i++) {
      name[pos + i] = letters[v % n_letters];
      v /= n_letters;
    }
    int r = try_name (name, data);
    if (r >= 0) {
      errno = saved_errno;
      return r;
    }
    if (errno != EEXIST)
      return -1;
  }
  errno = EEXIST;
  return -1;
}
