#include "core/free_memory.h"

// A C library header first: it is what defines __GLIBC__, so the test below sees it.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pallimor {

void returnFreeMemory() {
#if defined(__GLIBC__)
    // glibc keeps freed pages in each thread's arena; this returns them from every arena.
    malloc_trim(0);
#endif
}

}  // namespace pallimor
