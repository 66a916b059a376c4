/*
 * Compiles a chmod-style mode text into an array of mode_edit records and applies such an array to
 * an existing mode. An octal number becomes a single '=' edit, and symbolic text becomes one edit
 * per operator. mode_adjust walks the records up to edit_end, narrowing each by its classes, the
 * umask and the set-id bits a directory keeps.
 */
#include "modechange.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "xalloc.h"

namespace {

constexpr mode_t all_mode_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
constexpr mode_t read_bits = S_IRUSR | S_IRGRP | S_IROTH;
constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t exec_bits = S_IXUSR | S_IXGRP | S_IXOTH;

// Each class carries its own special bit: u the set-user-ID bit, g the set-group-ID bit, o the
// sticky bit.
constexpr mode_t user_bits = S_ISUID | S_IRWXU;
constexpr mode_t group_bits = S_ISGID | S_IRWXG;
constexpr mode_t other_bits = S_ISVTX | S_IRWXO;

constexpr bool
is_octal_digit (char c)
{
  return '0' <= c && c <= '7';
}

constexpr bool
is_operator (char c)
{
  return c == '=' || c == '+' || c == '-';
}

// Reads the octal digits at *P into *VALUE, advancing *P; false when the
// number exceeds all_mode_bits.
bool
read_octal (const char **p, mode_t *value)
{
  // The caller has checked the first digit; the test after each digit stops a long number before
  // it can wrap, so "10000" (4096) fails at its fifth digit.
  mode_t octal = 0;
  const char *s = *p;
  do {
    octal = 8 * octal + (*s++ - '0');
    if (octal > all_mode_bits)
      return false;
  } while (is_octal_digit (*s));
  *p = s;
  *value = octal;
  return true;
}

}  // namespace

struct mode_edit *
mode_compile (const char *mode_string)
{
  if (is_octal_digit (*mode_string)) {
    const char *p = mode_string;
    mode_t octal;
    if (!read_octal (&p, &octal) || *p)
      return nullptr;
    // A short number leaves the set-user-ID and set-group-ID bits of a
    // directory alone unless it sets them; five digits or more state
    // every bit.
    mode_t mentioned = p - mode_string < 5
                           ? (octal & set_id_bits) | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO
                           : all_mode_bits;
    // "2755" mentions S_ISGID but not S_ISUID, so a directory keeps its set-user-ID bit; affected
    // covers every bit, so the umask never applies.
    auto *edits = static_cast<mode_edit *> (xnmalloc (2, sizeof (mode_edit)));
    edits[0] = { '=', edit_ordinary, all_mode_bits, octal, mentioned };
    edits[1] = { '\0', edit_end, 0, 0, 0 };
    return edits;
  }

  // Each edit consumes one operator, so the operators plus a terminator bound the array: "u+r,g-w"
  // needs 3 records.
  size_t needed = 1;
  for (const char *p = mode_string; *p; p++)
    needed += is_operator (*p);
  auto *edits = static_cast<mode_edit *> (xnmalloc (needed, sizeof (mode_edit)));
  size_t used = 0;

  const char *p = mode_string;
  for (;;) {
    mode_t affected = 0;
    // Class letters may be absent, but any other byte before an operator, the end included, is
    // invalid, so "" and "u+r," are rejected.
    for (; !is_operator (*p); p++) {
      switch (*p) {
        case 'u': affected |= user_bits; break;
        case 'g': affected |= group_bits; break;
        case 'o': affected |= other_bits; break;
        case 'a': affected |= all_mode_bits; break;
        default: goto invalid;
      }
    }

    do {
      char op = *p++;
      mode_t value = 0;
      mode_t mentioned = 0;
      char flag = edit_ordinary;

      if (is_octal_digit (*p)) {
        // A number after an operator must stand alone, without class letters and ending the
        // clause, as in "=644".
        if (affected || !read_octal (&p, &value) || (*p && *p != ','))
          goto invalid;
        affected = mentioned = all_mode_bits;
      } else if (*p == 'u' || *p == 'g' || *p == 'o') {
        value = *p == 'u' ? S_IRWXU : *p == 'g' ? S_IRWXG : S_IRWXO;
        flag = edit_copy_existing;
        p++;
      } else {
        // Permission letters may repeat in any order; the first other byte must be an operator, a
        // comma or the end.
        for (;; p++) {
          switch (*p) {
            case 'r': value |= read_bits; continue;
            case 'w': value |= write_bits; continue;
            case 'x': value |= exec_bits; continue;
            case 'X': flag = edit_x_if_any_x; continue;
            case 's': value |= set_id_bits; continue;
            case 't': value |= S_ISVTX; continue;
            default: break;
          }
          break;
        }
      }

      if (!mentioned)
        mentioned = affected ? affected & value : value;
      edits[used++] = { op, flag, affected, value, mentioned };
    } while (is_operator (*p));

    if (*p == ',')
      p++;
    else if (*p == '\0')
      break;
    else
      goto invalid;
  }

  edits[used] = { '\0', edit_end, 0, 0, 0 };
  return edits;

invalid:
  free (edits);
  return nullptr;
}

mode_t
mode_adjust (mode_t oldmode, bool dir, mode_t umask_value, const struct mode_edit *edits,
             mode_t *mode_bits)
{
  mode_t newmode = oldmode & all_mode_bits;
  mode_t touched = 0;

  for (; edits->flag != edit_end; edits++) {
    mode_t affected = edits->affected;
    // On a directory, set-id bits the edit does not mention stay as they are: "755" keeps an
    // existing set-group-ID bit.
    mode_t omit = (dir ? set_id_bits : 0) & ~edits->mentioned;
    mode_t value = edits->value;

    switch (edits->flag) {
      case edit_copy_existing:
        // Each permission found in the source class is set for all three classes, and the affected
        // mask below narrows it: "g=u" on 0750 yields 070.
        value &= newmode;
        value = ((value & read_bits) ? read_bits : 0) | ((value & write_bits) ? write_bits : 0) |
                ((value & exec_bits) ? exec_bits : 0);
        break;
      case edit_x_if_any_x:
        if ((newmode & exec_bits) || dir)
          value |= exec_bits;
        break;
      default: break;
    }

    // Without class letters the umask limits the value: "+w" under umask 022 adds only 0200.
    value &= (affected ? affected : ~umask_value) & ~omit;

    switch (edits->op) {
      case '=': {
        // Without class letters '=' replaces every bit except the omitted ones, and all replaced
        // bits count as touched even when cleared.
        mode_t preserved = (affected ? ~affected : 0) | omit;
        touched |= all_mode_bits & ~preserved;
        newmode = (newmode & preserved) | value;
        break;
      }
      case '+':
        touched |= value;
        newmode |= value;
        break;
      case '-':
        touched |= value;
        newmode &= ~value;
        break;
      default: break;
    }
  }

  if (mode_bits)
    *mode_bits = touched;
  return newmode;
}
