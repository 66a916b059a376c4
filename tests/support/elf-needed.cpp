/*
 * Lists the DT_NEEDED names of a 64-bit ELF image held in a string. It copies the file header,
 * section headers and dynamic entries out of the bytes with memcpy rather than casting pointers
 * into them. Each read is bounded by the image size, so a truncated image yields fewer names
 * instead of reading past its end.
 */
#include "elf-needed.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

namespace testsupport {

std::vector<std::string>
needed_libraries (const std::string &elf)
{
  std::vector<std::string> names;
  if (elf.size () < sizeof (Elf64_Ehdr) || elf.compare (0, SELFMAG, ELFMAG) != 0 ||
      elf[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE () << "not a 64-bit ELF file";
    return names;
  }
  Elf64_Ehdr header;
  memcpy (&header, elf.data (), sizeof header);
  auto section = [&] (size_t i) {
    Elf64_Shdr sh = {};
    // A header that would lie beyond the image comes back zeroed, and its sh_type of 0 makes the
    // loop skip it as not dynamic.
    const size_t at = header.e_shoff + i * header.e_shentsize;
    if (at + sizeof sh <= elf.size ())
      memcpy (&sh, elf.data () + at, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr dynamic = section (i);
    if (dynamic.sh_type != SHT_DYNAMIC)
      continue;
    const Elf64_Shdr strings = section (dynamic.sh_link);
    const size_t end = std::min<size_t> (dynamic.sh_offset + dynamic.sh_size, elf.size ());
    for (size_t at = dynamic.sh_offset; at + sizeof (Elf64_Dyn) <= end; at += sizeof (Elf64_Dyn)) {
      Elf64_Dyn entry;
      memcpy (&entry, elf.data () + at, sizeof entry);
      if (entry.d_tag == DT_NULL)
        break;
      if (entry.d_tag != DT_NEEDED)
        continue;
      // Needed names are offsets into the string table that the dynamic section's sh_link points
      // to.
      const size_t name_at = strings.sh_offset + entry.d_un.d_val;
      if (name_at < elf.size ())
        names.emplace_back (elf.c_str () + name_at);
    }
  }
  return names;
}

}  // namespace testsupport
