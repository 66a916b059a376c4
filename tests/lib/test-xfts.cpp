/*
 * Checks xfts_open against small trees. The walk helper opens one root with a name-ordered
 * comparator, reads every entry with fts_read and turns each into a "path type" line, so a whole
 * walk compares as one vector. Errors are read from errno after the walk, so each caller clears
 * errno first. A missing root shows up as an entry, an empty name fails at open, and an invalid
 * option aborts.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "in-child.h"
#include "process.h"
#include "xfts.h"

namespace {

// Sorting siblings by name fixes the visit order, whatever order the directory lists them in.
int
by_name (const FTSENT **a, const FTSENT **b)
{
  return strcmp ((*a)->fts_name, (*b)->fts_name);
}

// Turns an fts_info value into a short tag for the expected lines. Any value not listed becomes
// "?".
const char *
info_name (int info)
{
  switch (info) {
    case FTS_D: return "D";
    case FTS_DP: return "DP";
    case FTS_F: return "F";
    case FTS_SL: return "SL";
    case FTS_SLNONE: return "SLNONE";
    case FTS_NS: return "NS";
    case FTS_DNR: return "DNR";
    case FTS_DC: return "DC";
    case FTS_ERR: return "ERR";
    default: return "?";
  }
}

// The walk as "path type" lines, paths relative to ROOT's parent.
std::vector<std::string>
walk (const std::string &root, int options)
{
  std::string name = root;
  // The copy gives a writable char pointer, and the null entry ends the root list.
  char *argv[] = { name.data (), nullptr };
  FTS *fts = xfts_open (argv, options, by_name);
  EXPECT_NE (fts, nullptr) << strerror (errno);
  std::vector<std::string> seen;
  if (!fts)
    return seen;
  // Cuts after the last slash of ROOT: for "/tmp/x/top" the cut is after "/tmp/x/", so every line
  // starts with "top".
  std::string::size_type strip = root.rfind ('/') + 1;
  while (FTSENT *ent = fts_read (fts)) {
    std::string line = std::string (ent->fts_path).substr (strip) + " " + info_name (ent->fts_info);
    // A failed stat carries its reason, so a missing root reads "missing NS" followed by the
    // ENOENT text.
    if (ent->fts_info == FTS_NS)
      line += std::string (" ") + strerror (ent->fts_errno);
    seen.push_back (line);
  }
  // fts_read returns null both at the end and on error; only the end leaves errno at zero.
  EXPECT_EQ (errno, 0);
  EXPECT_EQ (fts_close (fts), 0);
  return seen;
}

TEST (Xfts, PhysicalWalkOfASmallTree)
{
  // top/a, top/b/c, top/b/up -> .., top/l -> b, top/z -> nowhere
  testsupport::TempDir tmp;
  ASSERT_EQ (mkdir ((tmp / "top").c_str (), 0755), 0);
  testsupport::write_file (tmp / "top/a", "a");
  ASSERT_EQ (mkdir ((tmp / "top/b").c_str (), 0755), 0);
  testsupport::write_file (tmp / "top/b/c", "c");
  ASSERT_EQ (symlink ("..", (tmp / "top/b/up").c_str ()), 0);
  ASSERT_EQ (symlink ("b", (tmp / "top/l").c_str ()), 0);
  ASSERT_EQ (symlink ("nowhere", (tmp / "top/z").c_str ()), 0);

  // Links are entries of their own and never followed, whether or not the
  // walk changes directory.
  std::vector<std::string> expected = {
    "top D",    "top/a F",  "top/b D",  "top/b/c F", "top/b/up SL",
    "top/b DP", "top/l SL", "top/z SL", "top DP",
  };
  // The DP lines are each directory's second visit, made after its children.
  for (int options : { FTS_PHYSICAL, FTS_PHYSICAL | FTS_NOCHDIR }) {
    SCOPED_TRACE (options);
    errno = 0;
    EXPECT_EQ (walk (tmp / "top", options), expected);
  }
}

TEST (Xfts, MissingStartAndEmptyName)
{
  testsupport::TempDir tmp;
  errno = 0;
  EXPECT_EQ (walk (tmp / "missing", FTS_PHYSICAL),
             std::vector<std::string> { std::string ("missing NS ") + strerror (ENOENT) });

  char empty[] = "";
  char *argv[] = { empty, nullptr };
  errno = 0;
  // An empty name is refused at open with ENOENT, rather than reported as an entry like the
  // missing root above.
  EXPECT_EQ (xfts_open (argv, FTS_PHYSICAL, nullptr), nullptr);
  EXPECT_EQ (errno, ENOENT);
}

TEST (Xfts, InvalidOptionsAreACallerError)
{
  testsupport::TempDir tmp;
  std::string name = tmp.path ();
  // Runs in a child because the abort must not end the test runner. The expectation is a SIGABRT
  // with a message naming EINVAL.
  testsupport::Outcome r = testsupport::in_child ([&] {
    char *argv[] = { name.data (), nullptr };
    xfts_open (argv, FTS_PHYSICAL | 0x40000, nullptr);
    return 0;
  });
  EXPECT_EQ (r.signal, SIGABRT) << r.err;
  EXPECT_NE (r.err.find ("EINVAL"), std::string::npos) << r.err;
}

}  // namespace
