// A pool buffer that releases itself when it goes out of scope, unless ownership is handed on.
#pragma once

#include "commonlib/pool/Pool.h"

template <typename T> class PoolPointer {
public:
  PoolPointer() : Buffer(nullptr) {}
  explicit PoolPointer(decltype(nullptr)) : Buffer(nullptr) {}
  // Takes Buffer (a pool buffer or NULL), typed or as the pool routines return it.
  explicit PoolPointer(T *Buffer) : Buffer(Buffer) {}
  explicit PoolPointer(VOID *Buffer) requires(!__is_same(T, VOID))
      : Buffer(static_cast<T *>(Buffer)) {}
  ~PoolPointer() { Reset(); }
  PoolPointer(const PoolPointer &) = delete;
  PoolPointer &operator=(const PoolPointer &) = delete;

  T *Get() const { return Buffer; }
  T &operator[](UINTN Index) const requires(!__is_same(T, VOID)) { return Buffer[Index]; }
  explicit operator bool() const { return Buffer != nullptr; }

  // Hands the buffer to the caller, who releases it.
  T *Release() {
    T *Result = Buffer;
    Buffer = nullptr;
    return Result;
  }

  // Releases the buffer held (if any) and takes NewBuffer.
  void Reset(T *NewBuffer = nullptr) {
    if (Buffer != nullptr) {
      ReleasePool(const_cast<VOID *>(static_cast<const VOID *>(Buffer)));
    }
    Buffer = NewBuffer;
  }

private:
  T *Buffer;
};
