// The shared libraries a program names as needed, read from its dynamic
// section, for tests that check what a built program links.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The DT_NEEDED names of a 64-bit ELF file given as its bytes, in order.
// Records a test failure and returns nothing for anything else.
std::vector<std::string> needed_libraries (const std::string &elf);

}  // namespace testsupport
