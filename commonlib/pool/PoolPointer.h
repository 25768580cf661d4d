// A pool buffer that releases itself when it goes out of scope, unless ownership is handed on.
#pragma once

#include "commonlib/pool/Pool.h"

template <typename T> class PoolPointer {
public:
  // Takes Buffer (a pool buffer or NULL), as the pool routines return it.
  explicit PoolPointer(VOID *Buffer = nullptr) : Buffer(static_cast<T *>(Buffer)) {}
  ~PoolPointer() { Reset(); }
  PoolPointer(const PoolPointer &) = delete;
  PoolPointer &operator=(const PoolPointer &) = delete;

  T *Get() const { return Buffer; }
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
      ReleasePool(Buffer);
    }
    Buffer = NewBuffer;
  }

private:
  T *Buffer;
};
