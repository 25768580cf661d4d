// Marking simulated RAM inaccessible and accessible again for the address sanitizer; no-ops in
// the release build.
#pragma once

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(FW_ASAN)
#define FW_ASAN 1
#endif
#ifdef FW_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace platform::core {

inline void PoisonRam(uint64_t Address, uint64_t Length) {
#ifdef FW_ASAN
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void *>(Address), Length);
#else
  (void)Address;
  (void)Length;
#endif
}

inline void UnpoisonRam(uint64_t Address, uint64_t Length) {
#ifdef FW_ASAN
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(Address), Length);
#else
  (void)Address;
  (void)Length;
#endif
}

} // namespace platform::core
