// A terminated copy of a piece of text for a look-up that needs a string of its own: on the
// stack when it is shorter than N characters (the common case on hot paths), else from the pool.
#pragma once

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"

template <UINTN N> class ShortTextCopy {
public:
  ShortTextCopy(const CHAR16 *Text, UINTN Length) {
    if (Length >= N) {
      Large.Reset(static_cast<CHAR16 *>(ObtainPool((Length + 1) * sizeof(CHAR16))));
      Chars = Large.Get();
      if (Chars == nullptr) {
        return;
      }
    }
    MoveBytes(Chars, Text, Length * sizeof(CHAR16));
    Chars[Length] = 0;
  }
  ShortTextCopy(const ShortTextCopy &) = delete;
  ShortTextCopy &operator=(const ShortTextCopy &) = delete;

  // NULL when the pool had no room.
  CHAR16 *Get() const { return Chars; }

private:
  CHAR16 Small[N];
  PoolPointer<CHAR16> Large;
  CHAR16 *Chars = Small;
};
