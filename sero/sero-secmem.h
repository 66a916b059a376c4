// The globals record shared by every carrier of the secure memory
// allocator in a process: its lock, its fallback allocator and the head of
// the shared list of record pages. The layout is the allocator's own; this
// library defines the one instance of the process.
#pragma once

#include "tesk-secure-pool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SecmemPoolData_v1_0 SeroSecmemPoolData;

#ifdef __cplusplus
}
#endif
