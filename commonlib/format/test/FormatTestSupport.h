// Helpers of the format engine's tests: text conversion and buffers that end at a guard page.
#pragma once

#include "commonlib/strings/StringLimits.h"
#include "uefi/SystemTable.h"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace printtest {

inline std::u16string Widen(const std::string &Text) {
  std::u16string Wide;
  for (unsigned char C : Text) {
    Wide.push_back(char16_t(C));
  }
  return Wide;
}

// Keeps the low 8 bits of every unit, as the engine does for ASCII output.
inline std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out.push_back(char(C & 0xFF));
  }
  return Out;
}

inline UINT64 Ptr(const void *Pointer) {
  return UINT64(reinterpret_cast<uintptr_t>(Pointer));
}

// Memory whose last usable byte sits right before an inaccessible page, so that any write (or
// read) past the end of a buffer placed with Tail() faults at once.
class GuardedMemory {
public:
  explicit GuardedMemory(size_t DataPages = 1) : Page(size_t(sysconf(_SC_PAGESIZE))) {
    Data = DataPages * Page;
    Base = static_cast<unsigned char *>(
        mmap(nullptr, Data + Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (Base == MAP_FAILED) {
      std::abort();
    }
    if (mprotect(Base + Data, Page, PROT_NONE) != 0) {
      std::abort();
    }
  }
  ~GuardedMemory() { munmap(Base, Data + Page); }
  GuardedMemory(const GuardedMemory &) = delete;
  GuardedMemory &operator=(const GuardedMemory &) = delete;

  size_t Capacity() const { return Data; }

  // Count units of T ending at the guard page.
  template <typename T> T *Tail(size_t Count) {
    if (Count * sizeof(T) > Data) {
      std::abort();
    }
    return reinterpret_cast<T *>(Base + Data - Count * sizeof(T));
  }

private:
  size_t Page;
  size_t Data;
  unsigned char *Base;
};

} // namespace printtest
