// A pool pointer that returns its buffer to the pool when it goes out of scope, unless released.
#pragma once

#include "commonlib/pool/Pool.h"

template <typename T> class PoolGuard {
public:
  explicit PoolGuard(T *Pointer = nullptr) : Pointer_(Pointer) {}
  ~PoolGuard() {
    if (Pointer_ != nullptr) {
      ReleasePool(const_cast<VOID *>(static_cast<const VOID *>(Pointer_)));
    }
  }
  PoolGuard(const PoolGuard &) = delete;
  PoolGuard &operator=(const PoolGuard &) = delete;

  T *Get() const { return Pointer_; }
  T &operator[](UINTN Index) const { return Pointer_[Index]; }
  explicit operator bool() const { return Pointer_ != nullptr; }
  // Hands the buffer to the caller; the guard no longer frees it.
  T *Release() {
    T *P = Pointer_;
    Pointer_ = nullptr;
    return P;
  }
  // Frees the current buffer and guards Pointer instead.
  void Reset(T *Pointer) {
    if (Pointer_ != nullptr) {
      ReleasePool(const_cast<VOID *>(static_cast<const VOID *>(Pointer_)));
    }
    Pointer_ = Pointer;
  }

private:
  T *Pointer_;
};
