// A compiler barrier: no memory access is moved across a call to it.
#pragma once

#include "uefi/Base.h"

// Keeps the compiler from moving loads and stores across this point (it emits no instruction).
VOID CompilerBarrier();
