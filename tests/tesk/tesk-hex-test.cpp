// The hex codec: grouping and delimiters on the way out, strict reading
// of digits, groups and delimiters on the way in.
#include <gtest/gtest.h>

#include <string>

#include "log-capture.h"
#include "tesk-hex.h"

namespace {

// Every Encode row reads from these four bytes, and a row whose n is below 4 uses only the first n
// of them.
const guchar sample[] = { 0x30, 0x82, 0x01, 0x0A };

TEST (TeskHex, Encode)
{
  // Each row fixes the byte count, letter case, delimiter text and group size in bytes, plus the
  // exact text expected. A delimiter only ever appears between groups and never at the end. Group
  // 0, a null delimiter or an empty delimiter all give plain digits.
  struct Case {
    gsize n;
    gboolean upper;
    const char *delim;
    guint group;
    const char *want;
  } cases[] = {
    { 4, TRUE, " ", 1, "30 82 01 0A" },
    { 4, TRUE, ":", 2, "3082:010A" },
    { 4, FALSE, nullptr, 0, "3082010a" },
    { 4, TRUE, ":", 0, "3082010A" },      // group 0: no delimiters
    { 4, TRUE, nullptr, 2, "3082010A" },  // no delimiter text
    { 3, TRUE, "::", 2, "3082::01" },     // short last group, longer delimiter
    { 4, TRUE, "-", 4, "3082010A" },      // one group
    { 4, TRUE, "-", 9, "3082010A" },      // group longer than the input
    { 4, TRUE, "", 1, "3082010A" },       // empty delimiter text
    { 1, TRUE, " ", 1, "30" },
    { 0, TRUE, " ", 1, "" },
  };
  for (const Case &c : cases) {
    g_autofree gchar *got = tesk_hex_encode_full (sample, c.n, c.upper, c.delim, c.group);
    // The streamed text names the failing row; otherwise every failure would point at this same
    // line.
    EXPECT_STREQ (got, c.want) << c.n << " bytes, delimiter " << (c.delim ? c.delim : "none")
                               << ", group " << c.group;
  }

  // The short form must match encode_full called with upper case, no delimiter and no grouping.
  g_autofree gchar *plain = tesk_hex_encode (sample, sizeof sample);
  EXPECT_STREQ (plain, "3082010A");

  // Bytes at both ends of the range and on either side of 0x80 must each give exactly two
  // lower-case digits.
  const guchar all[] = { 0x00, 0x7F, 0x80, 0xFF, 0xA5 };
  g_autofree gchar *edges = tesk_hex_encode_full (all, sizeof all, FALSE, nullptr, 0);
  EXPECT_STREQ (edges, "007f80ffa5");
}

TEST (TeskHex, Decode)
{
  // A row with ok false expects a null result. want is compared as raw bytes, so its length counts
  // and not just its text.
  struct Case {
    const char *text;
    gssize n;  // -1: up to the terminator
    const char *delim;
    guint group;
    bool ok;
    std::string want;
  } cases[] = {
    { "3082010a", -1, nullptr, 1, true, "\x30\x82\x01\x0a" },
    { "3082010A", -1, nullptr, 1, true, "\x30\x82\x01\x0a" },
    { "308", -1, nullptr, 1, false, "" },   // high digit without its low digit
    { "30x2", -1, nullptr, 1, false, "" },  // not a digit
    { "3 82", -1, nullptr, 1, false, "" },
    { "", -1, nullptr, 1, true, "" },
    { "30:82:", -1, ":", 1, true, "\x30\x82" },  // trailing delimiter accepted
    { "30:82", -1, ":", 1, true, "\x30\x82" },
    { "30:82", -1, " ", 1, false, "" },  // wrong delimiter
    { "3082", -1, ":", 1, false, "" },   // missing delimiter
    { ":3082", -1, ":", 1, false, "" },  // no delimiter before the first group
    { "3082:010A", -1, ":", 2, true, "\x30\x82\x01\x0a" },
    { "3082:01", -1, ":", 2, true, "\x30\x82\x01" },  // short last group
    { "308201:0A", -1, ":", 2, false, "" },           // group too long
    { "30--82", -1, "--", 1, true, "\x30\x82" },
    { "30-82", -1, "--", 1, false, "" },
    { "3082FFFF", 4, nullptr, 1, true, "\x30\x82" },  // explicit length stops early
    { "30 82 01 0A", -1, " ", 1, true, "\x30\x82\x01\x0a" },
  };
  for (const Case &c : cases) {
    // The count starts nonzero so that an empty want really shows the decoder wrote the count.
    gsize n_decoded = 99;
    g_autofree guchar *got = tesk_hex_decode_full (c.text, c.n, c.delim, c.group, &n_decoded);
    SCOPED_TRACE (std::string ("text \"") + c.text + "\", delimiter " +
                  (c.delim ? c.delim : "none") + ", group " + std::to_string (c.group));
    if (c.ok) {
      // ASSERT rather than EXPECT, because the next line reads got. A failure here ends the test
      // and skips the remaining rows.
      ASSERT_NE (got, nullptr);
      EXPECT_EQ (std::string (reinterpret_cast<char *> (got), n_decoded), c.want);
    } else {
      EXPECT_EQ (got, nullptr);
    }
  }

  gsize n = 0;
  // A length of -1 means read up to the terminator. The short form takes no delimiter or grouping,
  // so "ff00" gives the two bytes 0xFF and 0x00.
  g_autofree guchar *simple = tesk_hex_decode ("ff00", -1, &n);
  ASSERT_NE (simple, nullptr);
  EXPECT_EQ (n, 2u);
  EXPECT_EQ (simple[0], 0xFF);
  EXPECT_EQ (simple[1], 0x00);
}

TEST (TeskHex, RoundTripWithGroups)
{
  // 37 is not a multiple of any group size from 2 to 5, so each of those round trips ends on a
  // short last group.
  guchar bytes[37];
  // The product wraps modulo 256 when cast to guchar; for example, i = 7 gives 270, which is
  // stored as 14.
  for (guint i = 0; i < sizeof bytes; ++i)
    bytes[i] = guchar (i * 37 + 11);
  for (guint group = 1; group <= 5; ++group) {
    // group % 2 switches between upper and lower case, so decoding is checked with both. The
    // two-character delimiter must also survive the round trip.
    g_autofree gchar *text = tesk_hex_encode_full (bytes, sizeof bytes, group % 2, ", ", group);
    gsize n = 0;
    g_autofree guchar *back = tesk_hex_decode_full (text, -1, ", ", group, &n);
    ASSERT_NE (back, nullptr) << text;
    EXPECT_EQ (std::string (reinterpret_cast<char *> (back), n),
               std::string (reinterpret_cast<char *> (bytes), sizeof bytes));
  }
}

TEST (TeskHex, Preconditions)
{
  // Collects the criticals logged by failed preconditions so they can be counted and compared
  // below.
  teskmodules::LogCapture log;
  gsize n = 0;

  // Each call breaks exactly one precondition and must return null. The order of these calls fixes
  // the order of the four messages checked below.
  EXPECT_EQ (tesk_hex_encode_full (nullptr, 3, TRUE, nullptr, 0), nullptr);
  EXPECT_EQ (tesk_hex_decode_full (nullptr, 4, nullptr, 1, &n), nullptr);
  EXPECT_EQ (tesk_hex_decode_full ("30", -1, nullptr, 1, nullptr), nullptr);
  // Decoding rejects group 0, even though encoding treats group 0 as no grouping.
  EXPECT_EQ (tesk_hex_decode_full ("30", -1, ":", 0, &n), nullptr);

  auto criticals = log.at (G_LOG_LEVEL_CRITICAL);
  // ASSERT here so the indexing below never reads past a shorter vector.
  ASSERT_EQ (criticals.size (), 4u);
  EXPECT_EQ (criticals[0], "tesk_hex_encode_full: assertion 'data || !n_data' failed");
  EXPECT_EQ (criticals[1], "tesk_hex_decode_full: assertion 'data || !n_data' failed");
  EXPECT_EQ (criticals[2], "tesk_hex_decode_full: assertion 'n_decoded' failed");
  EXPECT_EQ (criticals[3], "tesk_hex_decode_full: assertion 'group >= 1' failed");

  // No bytes at all is not an error.
  g_autofree gchar *empty = tesk_hex_encode_full (nullptr, 0, TRUE, nullptr, 0);
  EXPECT_STREQ (empty, "");
}

}  // namespace
