// Unaligned access through byte copies, which the compiler turns into plain moves on x86-64.
#include "commonlib/memory/Unaligned.h"

namespace {
template <typename T> T Load(const VOID *Address) {
  T Value;
  // Copying through a local avoids dereferencing Address as a T, which is undefined behaviour when
  // it is not aligned for T.
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

template <typename T> T Store(VOID *Address, T Value) {
  // T is deduced from Value, so the parameter type of the wrapper alone decides whether 2, 4 or 8
  // bytes are written.
  __builtin_memcpy(Address, &Value, sizeof(T));
  return Value;
}
} // namespace

UINT16 LoadUnaligned16(const VOID *Address) {
  return Load<UINT16>(Address);
}
UINT32 LoadUnaligned32(const VOID *Address) {
  return Load<UINT32>(Address);
}
UINT64 LoadUnaligned64(const VOID *Address) {
  return Load<UINT64>(Address);
}

UINT16 StoreUnaligned16(VOID *Address, UINT16 Value) {
  return Store(Address, Value);
}
UINT32 StoreUnaligned32(VOID *Address, UINT32 Value) {
  return Store(Address, Value);
}
UINT64 StoreUnaligned64(VOID *Address, UINT64 Value) {
  return Store(Address, Value);
}
