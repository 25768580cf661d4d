// Room for text, and a terminated copy of a piece of text for a look-up that needs a string of
// its own: on the stack when it is shorter than N characters (the common case on hot paths),
// else from the pool.
#pragma once

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"

// Room for a number of characters: on the stack when there are at most N, else from the pool.
template <UINTN N> class ShortTextRoom {
public:
  explicit ShortTextRoom(UINTN Chars) {
    if (Chars > N) {
      Large.Reset(static_cast<CHAR16 *>(ObtainPool(Chars * sizeof(CHAR16))));
      Room = Large.Get();
    }
  }
  ShortTextRoom(const ShortTextRoom &) = delete;
  ShortTextRoom &operator=(const ShortTextRoom &) = delete;

  // NULL when the pool had no room.
  CHAR16 *Get() const { return Room; }

private:
  CHAR16 Small[N];
  PoolPointer<CHAR16> Large;
  CHAR16 *Room = Small;
};

template <UINTN N> class ShortTextCopy {
public:
  ShortTextCopy(const CHAR16 *Text, UINTN Length) : Room(Length + 1) {
    if (Room.Get() != nullptr) {
      MoveBytes(Room.Get(), Text, Length * sizeof(CHAR16));
      Room.Get()[Length] = 0;
    }
  }
  ShortTextCopy(const ShortTextCopy &) = delete;
  ShortTextCopy &operator=(const ShortTextCopy &) = delete;

  // NULL when the pool had no room.
  CHAR16 *Get() const { return Room.Get(); }

private:
  ShortTextRoom<N> Room;
};
