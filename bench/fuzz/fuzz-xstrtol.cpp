// Fuzz target for numeric option values. The first byte of an input picks
// the base and the set of valid suffixes; the rest (up to a NUL) is the
// text. The result bits must be a known combination, the value must be
// stored exactly when a number was read, and a number read must read back
// the same when written in decimal.

#include "xstrtol.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Empty (as the install program passes it), any trailing text, and the
// multipliers.
const char *const suffix_sets[] = { "", nullptr, "bcwkKMGTPE" };

constexpr uintmax_t unset = 0x5a5a5a5a5a5a5a5a;

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  const int base = data[0] % 37;
  const char *suffixes = suffix_sets[data[0] / 37 % 3];
  const std::string text (reinterpret_cast<const char *> (data + 1),
                          strnlen (reinterpret_cast<const char *> (data + 1), size - 1));

  char *end = nullptr;
  uintmax_t value = unset;
  const strtol_error result = xstrtoumax (text.c_str (), &end, base, &value, suffixes);
  if (end < text.c_str () || end > text.c_str () + text.size ())
    abort ();

  switch (result) {
    case LONGINT_INVALID:
      if (value != unset)
        abort ();
      return 0;
    case LONGINT_OK:
      if (suffixes && *suffixes == '\0' && *end != '\0')
        abort ();
      break;
    case LONGINT_OVERFLOW:
      if (value != UINTMAX_MAX)
        abort ();
      break;
    case LONGINT_INVALID_SUFFIX_CHAR:
    case LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW:
      if (*end == '\0')
        abort ();
      break;
    default: abort ();
  }

  char again[32];
  snprintf (again, sizeof again, "%" PRIuMAX, value);
  uintmax_t value_again = unset;
  if (xstrtoumax (again, nullptr, 10, &value_again, "") != LONGINT_OK || value_again != value)
    abort ();
  return 0;
}
