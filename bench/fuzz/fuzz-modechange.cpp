// Fuzz target for permission modes given as text. Every input (up to its
// first NUL) is compiled; a compiled mode is applied to a few starting
// modes, for files and for directories. The result must stay within the
// permission bits, must not touch more than the edits say, and an octal
// number must give the same result as its value written out again.

#include "malloc-ptr.h"
#include "modechange.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Edits = malloc_ptr<mode_edit>;

constexpr mode_t starting_modes[] = { 0, 0644, 0755, 07777, 02750 };
constexpr mode_t umasks[] = { 0, 022, 077 };

bool
is_octal (const std::string &text)
{
  return !text.empty () && text.find_first_not_of ("01234567") == std::string::npos;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const std::string text (reinterpret_cast<const char *> (data),
                          strnlen (reinterpret_cast<const char *> (data), size));
  Edits edits (mode_compile (text.c_str ()));
  if (!edits)
    return 0;

  // A symbolic mode has one edit per operator, a number one edit.
  size_t n_edits = 0;
  while (edits.get ()[n_edits].flag != 0)
    ++n_edits;
  size_t n_operators = 0;
  for (char c : text)
    n_operators += c == '=' || c == '+' || c == '-';
  if (n_edits > (is_octal (text) ? 1 : n_operators))
    abort ();

  for (mode_t old : starting_modes)
    for (mode_t mask : umasks)
      for (bool dir : { false, true }) {
        mode_t touched = 0;
        const mode_t mode = mode_adjust (old, dir, mask, edits.get (), &touched);
        if ((mode & ~07777) || (touched & ~07777))
          abort ();
        // Bits the edits did not touch keep their old values.
        if ((mode ^ old) & ~touched)
          abort ();
      }

  if (is_octal (text)) {
    // The number written with five digits says the same, except that it
    // also speaks for the set-user-ID and set-group-ID bits of a directory
    // (which a shorter number leaves alone); on files they agree.
    const unsigned long value = strtoul (text.c_str (), nullptr, 8);
    char again[16];
    snprintf (again, sizeof again, "%05lo", value);
    Edits edits_again (mode_compile (again));
    if (!edits_again)
      abort ();
    for (mode_t old : starting_modes)
      if (mode_adjust (old, false, 0, edits.get (), nullptr) !=
          mode_adjust (old, false, 0, edits_again.get (), nullptr))
        abort ();
  }
  return 0;
}
