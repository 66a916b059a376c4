/*
 * Tests the cycle checker that a directory walk keeps in step with its descent. cycle_check_enter
 * reports whether a (device, inode) pair is already on the current path, and cycle_check_leave
 * pops the innermost one. cycle_check_depth is expected to count successful entries minus leaves,
 * with a refused entry adding nothing. A table of cases feeds made-up stat records, and a second
 * test builds real directories with a symbolic link back to an ancestor. Each case owns its own
 * state, released by the State deleter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cycle-check.h"
#include "process.h"

namespace {

// Lets unique_ptr release a state through cycle_check_free whenever a State goes out of scope.
struct Free {
  void operator() (cycle_check_state *s) const { cycle_check_free (s); }
};
using State = std::unique_ptr<cycle_check_state, Free>;

// Builds a zeroed stat record carrying only a device and an inode, the two values the cases vary;
// dir_id (2, 10) differs from dir_id (1, 10) only by device.
struct stat
dir_id (dev_t dev, ino_t ino)
{
  struct stat st {};
  st.st_dev = dev;
  st.st_ino = ino;
  return st;
}

TEST (CycleCheck, SequencesOfEnteringAndLeaving)
{
  // Each step enters (+) or leaves (-) the directory (dev, ino); a cycle is
  // expected only where marked.
  struct Step {
    char op;
    dev_t dev;
    ino_t ino;
    bool cycle;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
    { "a directory inside itself", { { '+', 1, 10, false }, { '+', 1, 10, true } } },
    { "a directory two levels down",
      { { '+', 1, 10, false },
        { '+', 1, 11, false },
        { '+', 1, 12, false },
        { '+', 1, 10, true } } },
    { "the same inode on another device", { { '+', 1, 10, false }, { '+', 2, 10, false } } },
    { "the same directory side by side",
      { { '+', 1, 10, false },
        { '+', 1, 11, false },
        { '-', 1, 11, false },
        { '+', 1, 11, false } } },
    { "re-entered after leaving",
      { { '+', 1, 10, false }, { '-', 1, 10, false }, { '+', 1, 10, false } } },
    { "a cycle seen again after one was refused",
      { { '+', 1, 10, false },
        { '+', 1, 11, false },
        { '+', 1, 10, true },
        { '+', 1, 11, true } } },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    State state (cycle_check_new ());
    // Expected depth: successful entries minus leaves. In the last case it reaches 2 and stays 2
    // through both refused entries.
    size_t depth = 0;
    for (const Step &s : c.steps) {
      struct stat st = dir_id (s.dev, s.ino);
      if (s.op == '+') {
        bool cycle = cycle_check_enter (state.get (), &st);
        EXPECT_EQ (cycle, s.cycle) << s.dev << "," << s.ino;
        if (!cycle)
          depth++;
      } else {
        cycle_check_leave (state.get (), &st);
        depth--;
      }
      // Checked after every step, so a refused entry that still pushed would show up at once.
      EXPECT_EQ (cycle_check_depth (state.get ()), depth);
    }
  }
}

TEST (CycleCheck, LinkBackToAnAncestor)
{
  // d/e/up -> .. leads back to d: following it is a cycle.
  testsupport::TempDir tmp;
  ASSERT_EQ (mkdir ((tmp / "d").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((tmp / "d/e").c_str (), 0755), 0);
  ASSERT_EQ (symlink ("..", (tmp / "d/e/up").c_str ()), 0);
  struct stat d, e, up;
  ASSERT_EQ (stat ((tmp / "d").c_str (), &d), 0);
  ASSERT_EQ (stat ((tmp / "d/e").c_str (), &e), 0);
  // stat follows the link d/e/up -> "..", so up carries d's device and inode.
  ASSERT_EQ (stat ((tmp / "d/e/up").c_str (), &up), 0);

  State state (cycle_check_new ());
  EXPECT_FALSE (cycle_check_enter (state.get (), &d));
  EXPECT_FALSE (cycle_check_enter (state.get (), &e));
  EXPECT_TRUE (cycle_check_enter (state.get (), &up));
  // Only the two accepted entries are left, innermost first, which brings the depth back to 0.
  cycle_check_leave (state.get (), &e);
  cycle_check_leave (state.get (), &d);
  EXPECT_EQ (cycle_check_depth (state.get ()), 0u);
}

}  // namespace
