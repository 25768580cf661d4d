// The compiler barrier. The memory clobber keeps its effect even where the call is inlined.
#include "commonlib/io/CompilerBarrier.h"

VOID CompilerBarrier() {
  asm volatile("" ::: "memory");
}
