// The shared libraries each command-line program needs at run time. The
// C++ runtime is linked into the programs, so that starting one loads no
// more than the libraries its job calls for.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "elf-needed.h"
#include "process.h"

namespace {

// The dynamic loader, and the runtimes that a sanitizer build adds.
bool
brought_by_the_toolchain (std::string_view name)
{
  return name.starts_with ("ld-linux") || name.starts_with ("libasan.so") ||
         name.starts_with ("libubsan.so");
}

TEST (ProgramLibraries, EachNeedsExactlyItsOwn)
{
  struct Case {
    const char *program;
    std::vector<std::string> libraries;
  } cases[] = {
    { "src/test", { "libc.so.6" } },
    { "src/[", { "libc.so.6" } },
    { "src/install", { "libselinux.so.1", "libacl.so.1", "libc.so.6" } },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.program);
    const std::vector<std::string> needed = testsupport::needed_libraries (
        testsupport::read_file (testsupport::build_path (c.program)));
    for (const std::string &library : c.libraries)
      EXPECT_NE (std::find (needed.begin (), needed.end (), library), needed.end ())
          << "does not name " << library;
    for (const std::string &name : needed) {
      const bool expected =
          std::find (c.libraries.begin (), c.libraries.end (), name) != c.libraries.end ();
      EXPECT_TRUE (expected || brought_by_the_toolchain (name)) << "also needs " << name;
    }
  }
}

}  // namespace
