// Fresh names for files that are made under a temporary name and put in
// place later.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The number of characters temp_name_try() replaces.
#define TEMP_NAME_RANDOM_LEN 6

// Replaces the TEMP_NAME_RANDOM_LEN bytes of NAME at POS by random letters
// and digits and calls TRY (NAME, DATA), again with new ones as long as it
// fails with EEXIST, up to a bound. Returns what TRY returned last: 0 or
// more on success, -1 with errno set on failure.
int temp_name_try (char *name, size_t pos, int (*try_name) (const char *name, void *data),
                   void *data);

#ifdef __cplusplus
}
#endif
