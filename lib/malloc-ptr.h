// The one owner of memory from the malloc family, for C++ code anywhere in
// the tree: the command-line programs and their library, and the plug-ins
// that hand blocks to a host which frees them with free().
#pragma once

#include <cstdlib>
#include <memory>

// Owns a block of the malloc family (one from the allocation functions of
// xalloc.h, or one the C library hands out) and frees it with free().
struct FreeDeleter {
  void operator() (void *p) const { free (p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, FreeDeleter>;
