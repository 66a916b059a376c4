/*
 * Parses an unsigned number with strtoumax, then applies an optional one-letter multiplier from
 * the caller's list. The result is a set of flags that combine, so overflow and a bad suffix can
 * be reported together. scale multiplies with saturation.
 */
#include "xstrtol.h"

#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <string.h>

#include "frame-locale.h"

namespace {

// Multiplies *X by BASE raised to POWER, saturating; LONGINT_OVERFLOW when
// it saturated.
int
scale (uintmax_t *x, unsigned base, int power)
{
  int err = LONGINT_OK;
  for (; power > 0; power--) {
    // Compares before multiplying; for example, 2^60 with K overflows and saturates.
    if (*x > UINTMAX_MAX / base) {
      *x = UINTMAX_MAX;
      err = LONGINT_OVERFLOW;
    } else
      *x *= base;
  }
  return err;
}

}  // namespace

enum strtol_error
xstrtoumax (const char *s, char **ptr, int base, uintmax_t *val, const char *valid_suffixes)
{
  assert (0 <= base && base <= 36);

  char *end;
  char **p = ptr ? ptr : &end;

  const char *q = s;
  while (isspace (frame_ctype_byte (*q)))
    q++;
  // strtoumax would negate a value after a minus sign, so the sign is refused first.
  if (*q == '-') {
    *p = const_cast<char *> (s);
    return LONGINT_INVALID;
  }

  errno = 0;
  uintmax_t tmp = strtoumax (s, p, base);
  int err = LONGINT_OK;
  if (errno != 0 && errno != ERANGE) {
    // A refused base (1 is in range here, but no base) leaves the end
    // pointer unset.
    *p = const_cast<char *> (s);
    return LONGINT_INVALID;
  }
  // No digits were consumed.
  if (*p == s)
    return LONGINT_INVALID;
  if (errno == ERANGE)
    err = LONGINT_OVERFLOW;

  // A null list accepts any trailing text silently.
  if (!valid_suffixes || **p == '\0') {
    *val = tmp;
    return static_cast<strtol_error> (err);
  }

  if (!strchr (valid_suffixes, **p)) {
    *val = tmp;
    return static_cast<strtol_error> (err | LONGINT_INVALID_SUFFIX_CHAR);
  }

  int overflow = LONGINT_OK;
  switch (**p) {
    // "3b" gives 3 * 512 = 1536; 'c' leaves the value as it is.
    case 'b': overflow = scale (&tmp, 512, 1); break;
    case 'c': break;
    case 'w': overflow = scale (&tmp, 2, 1); break;
    case 'k':
    case 'K': overflow = scale (&tmp, 1024, 1); break;
    // "2M" gives 2 * 1024 * 1024 = 2097152.
    case 'M': overflow = scale (&tmp, 1024, 2); break;
    case 'G': overflow = scale (&tmp, 1024, 3); break;
    case 'T': overflow = scale (&tmp, 1024, 4); break;
    case 'P': overflow = scale (&tmp, 1024, 5); break;
    case 'E': overflow = scale (&tmp, 1024, 6); break;
    // A character the caller allowed but that is no known multiplier is still an invalid suffix.
    default: *val = tmp; return static_cast<strtol_error> (err | LONGINT_INVALID_SUFFIX_CHAR);
  }
  err |= overflow;
  (*p)++;
  *val = tmp;
  // In "4Kx", the value is scaled to 4096, but the trailing "x" adds the invalid-suffix flag.
  if (**p)
    err |= LONGINT_INVALID_SUFFIX_CHAR;
  return static_cast<strtol_error> (err);
}
