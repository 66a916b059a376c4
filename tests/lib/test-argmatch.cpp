/*
 * Checks keyword matching against the backup-type table and small word lists: an exact match or a
 * unique abbreviation yields its index, -1 means no keyword fits, and -2 means the argument
 * abbreviates keywords with differing values. Error reporting and the exiting wrapper run in a
 * child process, whose exit status and standard error are compared. The fixture sets the program
 * name, so every message starts with "install: ".
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "argmatch.h"
#include "backupfile.h"
#include "in-child.h"
#include "progname.h"

namespace {

class Argmatch : public ::testing::Test {
 protected:
  void SetUp () override { set_program_name ("install"); }
};

TEST_F (Argmatch, ExactAbbreviatedAmbiguousAndUnknown)
{
  struct Case {
    const char *arg;
    // Expected result, -1 for no match and -2 for an ambiguous prefix: "n" prefixes none, never,
    // nil and numbered, whose values differ; "" prefixes every keyword; "NONE" fails because
    // matching is case-sensitive.
    ptrdiff_t index;
  } cases[] = {
    { "none", 0 }, { "off", 1 },      { "simple", 2 },   { "nev", 3 },   { "ex", 4 }, { "nil", 5 },
    { "nu", 6 },   { "t", 7 },        { "numbered", 6 }, { "n", -2 },    { "s", 2 },  { "o", 1 },
    { "x", -1 },   { "simplex", -1 }, { "", -2 },        { "NONE", -1 },
  };
  for (const Case &c : cases)
    EXPECT_EQ (argmatch (c.arg, backup_args, backup_types, sizeof backup_types[0]), c.index)
        << '"' << c.arg << '"';
}

TEST_F (Argmatch, SynonymsAreNotAmbiguousButOnlyWithValues)
{
  const char *const words[] = { "yes", "yesterday", "yep", "no", nullptr };
  const int values[] = { 1, 2, 1, 0 };
  // "ye" abbreviates three keywords with two distinct values.
  EXPECT_EQ (argmatch ("ye", words, values, sizeof values[0]), -2);
  const char *const synonyms[] = { "always", "aye", "never", nullptr };
  const int same[] = { 1, 1, 0 };
  // "a" abbreviates both "always" and "aye", which share the value 1, so the first of them, index
  // 0, is returned.
  EXPECT_EQ (argmatch ("a", synonyms, same, sizeof same[0]), 0);
  // Without a value array nothing shows the two are synonyms, so the same prefix is ambiguous.
  EXPECT_EQ (argmatch ("a", synonyms, nullptr, 0), -2);
}

TEST_F (Argmatch, AnExactMatchWinsOverEarlierLongerKeywords)
{
  const char *const words[] = { "abc", "abcd", "ab", nullptr };
  // "ab" also abbreviates "abc" and "abcd", but its own exact entry at index 2 is chosen.
  EXPECT_EQ (argmatch ("ab", words, nullptr, 0), 2);
  EXPECT_EQ (argmatch ("abc", words, nullptr, 0), 0);
  EXPECT_EQ (argmatch ("abcd", words, nullptr, 0), 1);
}

TEST_F (Argmatch, ReportsAndListsValidKeywords)
{
  testsupport::Outcome r = testsupport::in_child ([] {
    argmatch_invalid ("backup type", "n", -2);
    argmatch_invalid ("backup type", "bogus", -1);
    // The listing puts keywords with equal values on one line, in table order.
    argmatch_valid (backup_args, backup_types, sizeof backup_types[0]);
    return 0;
  });
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "install: ambiguous argument 'n' for 'backup type'\n"
                    "install: invalid argument 'bogus' for 'backup type'\n"
                    "Valid arguments are:\n"
                    "  - 'none', 'off'\n"
                    "  - 'simple', 'never'\n"
                    "  - 'existing', 'nil'\n"
                    "  - 'numbered', 't'\n");
}

TEST_F (Argmatch, BadKeywordEndsTheProgramThroughUsage)
{
  const char *const words[] = { "first", "second", nullptr };
  const int values[] = { 1, 2 };
  testsupport::Outcome r = testsupport::in_child ([&] {
    // "th" matches nothing, and argmatch_die ends the child with status 1 after the listing and
    // the help hint.
    __xargmatch_internal ("--mode", "th", words, values, sizeof values[0], argmatch_die, true);
    return 0;
  });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "install: invalid argument 'th' for '--mode'\n"
                    "Valid arguments are:\n"
                    "  - 'first'\n"
                    "  - 'second'\n"
                    "Try 'install --help' for more information.\n");
}

TEST_F (Argmatch, AbbreviationsOnlyWhenAllowed)
{
  const char *const words[] = { "first", "second", nullptr };
  const int values[] = { 1, 2 };
  EXPECT_EQ (__xargmatch_internal ("c", "sec", words, values, sizeof values[0], argmatch_die, true),
             1);
  testsupport::Outcome r = testsupport::in_child ([&] {
    // With the last argument false, "sec" no longer abbreviates "second"; the function passed in
    // decides the exit status, here 3.
    __xargmatch_internal (
        "c", "sec", words, values, sizeof values[0], [] { exit (3); }, false);
    return 0;
  });
  EXPECT_EQ (r.status, 3);
  EXPECT_NE (r.err.find ("invalid argument 'sec' for 'c'"), std::string::npos) << r.err;
}

}  // namespace
