/*
 * Checks xstrtoumax: the strtol_error it returns, the value it stores and where it leaves the end
 * pointer. The cases cover base 0 and fixed bases, multiplier suffixes, overflow and rejected
 * texts. Each case presets the value to 12345, so a call that stores nothing is noticed. A base
 * above 36 is expected to abort, so that case runs in a child.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "in-child.h"
#include "xstrtol.h"

namespace {

TEST (Xstrtoumax, ResultBitsAndValues)
{
  struct Case {
    const char *text;
    const char *suffixes;
    strtol_error result;
    uintmax_t value;  // checked when a value is stored
    size_t end;       // offset of the end pointer
  } cases[] = {
    { "0x10", "", LONGINT_OK, 16, 4 },
    { "010", "", LONGINT_OK, 8, 3 },
    { " 12", "", LONGINT_OK, 12, 3 },
    { "0", "", LONGINT_OK, 0, 1 },
    { "4294967295", "", LONGINT_OK, 4294967295u, 10 },
    { "18446744073709551615", "", LONGINT_OK, UINTMAX_MAX, 20 },
    { "18446744073709551616", "", LONGINT_OVERFLOW, UINTMAX_MAX, 20 },
    { "99999999999999999999x", "", LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW, UINTMAX_MAX, 20 },
    { "12abc", "", LONGINT_INVALID_SUFFIX_CHAR, 12, 2 },
    { "12 ", "", LONGINT_INVALID_SUFFIX_CHAR, 12, 2 },
    { "2k", "kM", LONGINT_OK, 2048, 2 },
    { "3M", "kM", LONGINT_OK, 3u << 20, 2 },
    { "2kx", "kM", LONGINT_INVALID_SUFFIX_CHAR, 2048, 2 },
    { "2G", "kM", LONGINT_INVALID_SUFFIX_CHAR, 2, 1 },
    { "16E", "E", LONGINT_OVERFLOW, UINTMAX_MAX, 3 },
    { "7q", nullptr, LONGINT_OK, 7, 1 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.text);
    uintmax_t value = 12345;
    char *end = nullptr;
    // Examples: "2k" with suffixes "kM" gives 2048, so k multiplies by 1024. "2G" stops at G with
    // value 2 and end 1. With a null suffix list, "7q" is OK and the end stays at 1.
    EXPECT_EQ (xstrtoumax (c.text, &end, 0, &value, c.suffixes), c.result);
    EXPECT_EQ (value, c.value);
    EXPECT_EQ (end - c.text, static_cast<ptrdiff_t> (c.end));
  }
}

TEST (Xstrtoumax, InvalidTextsStoreNothing)
{
  // Any minus sign is refused, even "-0" after a tab, and blanks alone read no number.
  const char *invalid[] = { "", "-1", " -1", "\t-0", "x", " ", "-" };
  for (const char *text : invalid) {
    SCOPED_TRACE (text);
    uintmax_t value = 12345;
    // A null end pointer is accepted.
    EXPECT_EQ (xstrtoumax (text, nullptr, 0, &value, ""), LONGINT_INVALID);
    EXPECT_EQ (value, 12345u);
  }
}

TEST (Xstrtoumax, OtherBases)
{
  uintmax_t value = 0;
  EXPECT_EQ (xstrtoumax ("ff", nullptr, 16, &value, ""), LONGINT_OK);
  EXPECT_EQ (value, 255u);
  EXPECT_EQ (xstrtoumax ("777", nullptr, 8, &value, ""), LONGINT_OK);
  EXPECT_EQ (value, 0777u);
  EXPECT_EQ (xstrtoumax ("zz", nullptr, 36, &value, ""), LONGINT_OK);
  EXPECT_EQ (value, 36u * 36 - 1);
  // With base 10 a leading zero is an ordinary digit, unlike "010" under base 0, which reads as 8.
  EXPECT_EQ (xstrtoumax ("010", nullptr, 10, &value, ""), LONGINT_OK);
  EXPECT_EQ (value, 10u);
}

TEST (Xstrtoumax, BaseOneReadsNoNumber)
{
  // Within the accepted range, but the conversion has no base 1 and sets
  // no end pointer: the result is invalid and the end is the text itself.
  const char text[] = "11";
  char *end = const_cast<char *> ("not the text");
  uintmax_t value = 12345;
  EXPECT_EQ (xstrtoumax (text, &end, 1, &value, ""), LONGINT_INVALID);
  EXPECT_EQ (end, text);
  EXPECT_EQ (value, 12345u);
}

TEST (Xstrtoumax, BadBaseIsAProgrammingError)
{
  testsupport::Outcome r = testsupport::in_child ([] {
    uintmax_t value;
    xstrtoumax ("1", nullptr, 37, &value, "");
    return 0;
  });
  EXPECT_EQ (r.signal, SIGABRT);
  // The abort message is expected to name the library's source path.
  EXPECT_NE (r.err.find ("lib/xstrtol"), std::string::npos) << r.err;
}

}  // namespace
