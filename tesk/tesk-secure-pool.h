/* The globals record shared by every carrier of the secure memory
 * allocator in a process: its lock, its fallback allocator and the head of
 * the shared list of record pages. The process has one instance, defined
 * by the certificate library (which installs this header with its own);
 * each carrier only refers to it. Plain C without GLib, so that the
 * certificate library's callers can include it as it is. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SecmemPoolData_v1_0 {
  /* Serialize every user of the allocator in the process. */
  void (*lock) (void);
  void (*unlock) (void);
  /* realloc-style: (NULL, n) allocates, (p, n) resizes, (p, 0) frees and
   * gives NULL. Memory it frees or moves away from is wiped first. */
  void *(*fallback) (void *pointer, size_t length);
  /* Head of the list of record pages; read and written under the lock. */
  void *pool_data;
  const char *pool_version;
};

__attribute__ ((visibility ("default"))) extern struct SecmemPoolData_v1_0 SECMEM_pool_data_v1_0;

#ifdef __cplusplus
}
#endif
