// UTCTime and GeneralizedTime parsing, the two-digit year window and
// conversion to GDateTime.

#include "tesk-asn1x-private.h"
#include "tesk-test-defs.h"
#include "tesk-test-util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

using namespace tesktest;

namespace {

// Returns the current year in UTC, the reference year that every result of two_to_four_digit_year
// is bounded by further down.
int
current_year ()
{
  time_t now = time (nullptr);
  struct tm tm;
  // gmtime_r fills this caller's tm instead of a shared static one, and tm_year counts years since
  // 1900, hence the addition.
  gmtime_r (&now, &tm);
  return tm.tm_year + 1900;
}

// Chooses whether a case goes to parse_utc_time or to parse_general_time.
enum class Form { utc, general };

// One parse expectation; the fields after valid keep their zero defaults in rejected cases, where
// they are never compared. The offset is in seconds east of UTC: "+0130" gives 1*3600 + 30*60 =
// 5400 and "-05" gives -5*3600 = -18000.
struct TimeCase {
  Form form;
  const char *text;
  bool valid;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
};

// Two-digit years below are resolved against the current date; 23 lies in
// the window of any year from 1963 to 2062.
const TimeCase time_cases[] = {
  { Form::utc, "230101120000Z", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::utc, "2301011200Z", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::utc, "230101120000", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::utc, "230101120000+0130", true, 2023, 1, 1, 12, 0, 0, 5400 },
  { Form::utc, "230101120000-05", true, 2023, 1, 1, 12, 0, 0, -18000 },
  { Form::utc, "230101120000+2400", true, 2023, 1, 1, 12, 0, 0, 86400 },
  { Form::utc, "230101120000+2500", false },
  { Form::utc, "230101120000+0", false },
  { Form::utc, "230101120000+xx00", false },
  { Form::utc, "230101120000+01300", false },
  { Form::utc, "230230000000Z", true, 2023, 2, 30, 0, 0, 0, 0 },  // day and month not compared
  { Form::utc, "230101", true, 2023, 1, 1, 0, 0, 0, 0 },
  { Form::utc, "23010112000Z", false },     // odd number of digits
  { Form::utc, "23010112000000Z", false },  // more than twelve digits
  { Form::utc, "231301120000Z", false },
  { Form::utc, "230100120000Z", false },
  { Form::utc, "230101240000Z", false },
  { Form::utc, "230101126000Z", false },
  { Form::utc, "230101120060Z", false },
  { Form::utc, "230101120000ZZ", false },
  { Form::utc, "230101120000X", false },
  { Form::utc, "230101120000.123Z", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::utc, "23010", false },  // too short
  { Form::general, "20230101120000Z", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::general, "20230101120000.000Z", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::general, "20230101120000.0000Z", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::general, "20230101120000.5Z", false },
  { Form::general, "20230101120000.0000+0100", true, 2023, 1, 1, 12, 0, 0, 3600 },
  { Form::general, "20230101120000.0000X", false },
  { Form::general, "18991231235959Z", false },  // before 1900
  { Form::general, "19000101000000Z", true, 1900, 1, 1, 0, 0, 0, 0 },
  { Form::general, "2023010112", true, 2023, 1, 1, 12, 0, 0, 0 },
  { Form::general, "2023010", false },  // too short
  { Form::general, "99991231235959Z", true, 9999, 12, 31, 23, 59, 59, 0 },
};

TEST (TimeParse, Cases)
{
  for (const auto &c : time_cases) {
    SCOPED_TRACE (c.text);
    struct tm when;
    // The offset starts at 1, not 0, so that the cases expecting 0 (a "Z" or no zone at all) prove
    // the parser wrote the offset rather than leaving it untouched.
    gint offset = 1;
    const gboolean ok = c.form == Form::utc
                            ? parse_utc_time (c.text, std::strlen (c.text), &when, &offset)
                            : parse_general_time (c.text, std::strlen (c.text), &when, &offset);
    // ASSERT rather than EXPECT: a wrong verdict ends the test, so the fields of a text that
    // should have been rejected are never compared.
    ASSERT_EQ (ok, c.valid);
    if (!c.valid)
      continue;
    // struct tm counts years from 1900 and months from 0, so both are shifted back before
    // comparing.
    EXPECT_EQ (when.tm_year + 1900, c.year);
    EXPECT_EQ (when.tm_mon + 1, c.month);
    EXPECT_EQ (when.tm_mday, c.day);
    EXPECT_EQ (when.tm_hour, c.hour);
    EXPECT_EQ (when.tm_min, c.minute);
    EXPECT_EQ (when.tm_sec, c.second);
    EXPECT_EQ (offset, c.offset);
  }
}

// With 2024 as the reference, 84 maps to 2084 and 85 to 1985; with 2000, 60 maps to 2060 and 61 to
// 1961. So every result lies from now - 39 to now + 60, and the loop below checks the same range
// for the real current year over all inputs 0 to 99.
TEST (TimeYears, WindowAroundTheCurrentYear)
{
  const struct {
    int two, now, four;
  } cases[] = {
    { 50, 2024, 2050 }, { 84, 2024, 2084 }, { 85, 2024, 1985 },
    { 0, 2024, 2000 },  { 99, 2024, 1999 }, { 39, 2000, 2039 },
    { 40, 2000, 2040 }, { 61, 2000, 1961 }, { 60, 2000, 2060 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.two);
    EXPECT_EQ (two_to_four_digit_year_at (c.two, c.now), c.four);
  }
  const int now = current_year ();
  for (int two = 0; two < 100; two++) {
    const int year = two_to_four_digit_year (two);
    // The result must keep the two given digits as its last two.
    EXPECT_EQ (year % 100, two);
    EXPECT_GE (year, now - 39);
    EXPECT_LE (year, now + 60);
  }
  LogCapture log;
  // A value above 99 breaks the precondition: the call returns -1 and logs the failed check, which
  // the capture records as the only problem.
  EXPECT_EQ (two_to_four_digit_year (100), -1);
  EXPECT_EQ (log.problems (), std::vector<std::string> { assertion ("two_to_four_digit_year",
                                                                    "year >= 0 && year <= 99") });
}

// Formats a GDateTime and takes over its reference, so results of tesk_asn1x_get_time_as_date_time
// can be passed straight in; nullptr becomes "(none)", so a missing result shows as a string
// mismatch instead of a crash.
std::string
date_text (GDateTime *dt)
{
  if (!dt)
    return "(none)";
  // The reference is dropped when the function returns, after the text has been formatted.
  g_autoptr (GDateTime) owned = dt;
  g_autofree gchar *text = g_date_time_format (owned, "%Y-%m-%d %H:%M:%S %z");
  // The text is copied into the std::string before g_autofree frees it.
  return text;
}

// A SEQUENCE (0x30) holds a UTCTime (0x17), a GeneralizedTime (0x18) and a UTCTime without
// seconds; "2301011200Z" is read as 12:00:00 at +0000.
TEST (TimeDateTime, FromNodes)
{
  std::string der = tlv (0x30, tlv (0x17, "230101120000+0130") + tlv (0x18, "20330615083000-0500") +
                                   tlv (0x17, "2301011200Z"));
  g_autoptr (TeskAsn1xTree) tree = tesk_asn1x_create (test_misc_asn1_tab, "Times");
  g_autoptr (GBytes) data = bytes_of (der);
  ASSERT_TRUE (tesk_asn1x_decode (tree, data)) << tesk_asn1x_message (tree);

  // The wall-clock fields stay in the text's own offset.
  EXPECT_EQ (date_text (tesk_asn1x_get_time_as_date_time (tesk_asn1x_node (tree, "utc", NULL))),
             "2023-01-01 12:00:00 +0130");
  EXPECT_EQ (date_text (tesk_asn1x_get_time_as_date_time (tesk_asn1x_node (tree, "gen", NULL))),
             "2033-06-15 08:30:00 -0500");
  EXPECT_EQ (date_text (tesk_asn1x_get_time_as_date_time (tesk_asn1x_node (tree, "t", NULL))),
             "2023-01-01 12:00:00 +0000");
}

TEST (TimeDateTime, ChoiceUsesItsChosenAlternative)
{
  g_autoptr (TeskAsn1xTree) validity = tesk_asn1x_create (test_pkix_asn1_tab, "Validity");
  g_autoptr (GBytes) data =
      bytes_of (tlv (0x30, tlv (0x17, "230101120000Z") + tlv (0x18, "20330101120000Z")));
  ASSERT_TRUE (tesk_asn1x_decode (validity, data));
  EXPECT_EQ (
      date_text (tesk_asn1x_get_time_as_date_time (tesk_asn1x_node (validity, "notAfter", NULL))),
      "2033-01-01 12:00:00 +0000");

  // A fresh Time has no chosen alternative and no value, so both the CHOICE itself and its first
  // alternative give nullptr.
  g_autoptr (TeskAsn1xTree) fresh = tesk_asn1x_create (test_pkix_asn1_tab, "Time");
  EXPECT_EQ (tesk_asn1x_get_time_as_date_time (fresh), nullptr);
  EXPECT_EQ (tesk_asn1x_get_time_as_date_time (fresh->children), nullptr);
}

// Three ways to get no date: a CHOICE set to its non-time alternative "other", a node of no time
// type, and a UTC time node holding unparsable text. The first two fail different precondition
// checks; the third hits a not-reached branch and records a failure message on its tree.
TEST (TimeDateTime, WrongNodesAndBadContent)
{
  g_autoptr (TeskAsn1xTree) choice = tesk_asn1x_create (test_misc_asn1_tab, "TimeChoice");
  tesk_asn1x_set_choice (choice, tesk_asn1x_node (choice, "other", NULL));
  g_autoptr (TeskAsn1xTree) integer = tesk_asn1x_create (test_misc_asn1_tab, "Int");
  g_autoptr (TeskAsn1xTree) times = tesk_asn1x_create (test_misc_asn1_tab, "Times");
  GNode *utc = tesk_asn1x_node (times, "utc", NULL);
  // Sets the node's value to the three bytes "bad" without decoding them, so the bad content is
  // only noticed when it is read as a time.
  anode_take_value (utc, g_bytes_new ("bad", 3));

  LogCapture log;
  EXPECT_EQ (tesk_asn1x_get_time_as_date_time (choice), nullptr);
  EXPECT_EQ (tesk_asn1x_get_time_as_date_time (integer), nullptr);
  EXPECT_EQ (tesk_asn1x_get_time_as_date_time (utc), nullptr);
  const auto problems = log.problems ();
  ASSERT_EQ (problems.size (), 3u);
  EXPECT_EQ (problems[0],
             assertion ("tesk_asn1x_get_time_as_date_time",
                        "anode_def_type (node) == TESK_ASN1X_TIME || anode_def_type (node) == "
                        "TESK_ASN1X_UTC_TIME || anode_def_type (node) == "
                        "TESK_ASN1X_GENERALIZED_TIME"));
  EXPECT_EQ (problems[1], assertion ("tesk_asn1x_get_time_as_date_time",
                                     "type == TESK_ASN1X_TIME || type == TESK_ASN1X_UTC_TIME || "
                                     "type == TESK_ASN1X_GENERALIZED_TIME"));
  EXPECT_TRUE (is_not_reached (problems[2]));
  // The failure is kept on the tree's root, labelled with the name of the node that failed.
  EXPECT_STREQ (tesk_asn1x_message (times), "utc: invalid time content");
}

}  // namespace
