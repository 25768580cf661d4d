// Byte, GUID and byte-order primitives.
#include "commonlib/memory/Memory.h"

#include "commonlib/memory/Unaligned.h"

// Bulk fills and copies use the string instructions, which move whole cache lines at a time on
// current processors, without a call (a call from these EFIAPI routines into the host's library
// would save and restore ten vector registers each time).
namespace {

inline void StoreRepeated(VOID *Buffer, UINT8 Value, UINTN Length) {
  asm volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(Value) : "memory");
}

} // namespace

VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  StoreRepeated(Buffer, 0, Length);
  return Buffer;
}

VOID *EFIAPI FillBytes(VOID *Buffer, UINTN Length, UINT8 Value8) {
  StoreRepeated(Buffer, Value8, Length);
  return Buffer;
}

VOID *FillWords16(VOID *Buffer, UINTN LengthInBytes, UINT16 Value16) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index + 2 <= LengthInBytes; Index += 2) {
    StoreUnaligned16(Bytes + Index, Value16);
  }
  return Buffer;
}

VOID *EFIAPI MoveBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  auto *From = static_cast<const UINT8 *>(Source);
  // Short copies, the most common, stay in registers: both ends are read before either is
  // written, so any overlap is safe.
  if (Length >= 8 && Length <= 16) {
    UINT64 Head;
    UINT64 Tail;
    __builtin_memcpy(&Head, From, 8);
    __builtin_memcpy(&Tail, From + Length - 8, 8);
    __builtin_memcpy(To, &Head, 8);
    __builtin_memcpy(To + Length - 8, &Tail, 8);
  } else if (Length >= 4 && Length < 8) {
    UINT32 Head;
    UINT32 Tail;
    __builtin_memcpy(&Head, From, 4);
    __builtin_memcpy(&Tail, From + Length - 4, 4);
    __builtin_memcpy(To, &Head, 4);
    __builtin_memcpy(To + Length - 4, &Tail, 4);
  } else if (Length != 0 && Length < 4) {
    UINT8 First = From[0];
    UINT8 Middle = From[Length / 2];
    UINT8 Last = From[Length - 1];
    To[0] = First;
    To[Length / 2] = Middle;
    To[Length - 1] = Last;
  } else if (Length > 16 && To != From) {
    if (From < To && UINTN(To - From) < Length) {
      // The destination starts inside the source: copy from the end down.
      const UINT8 *Last = From + Length - 1;
      UINT8 *LastTo = To + Length - 1;
      asm volatile("std\n\trep movsb\n\tcld" : "+D"(LastTo), "+S"(Last), "+c"(Length) : : "memory");
    } else {
      asm volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
    }
  }
  return Destination;
}

INTN CompareBytes(const VOID *A, const VOID *B, UINTN Length) {
  if (A == B) {
    return 0;
  }
  auto *Left = static_cast<const UINT8 *>(A);
  auto *Right = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) {
      return INTN(Left[Index]) - INTN(Right[Index]);
    }
  }
  return 0;
}

EFI_GUID *AssignGuid(EFI_GUID *Destination, const EFI_GUID *Source) {
  auto *To = reinterpret_cast<UINT8 *>(Destination);
  auto *From = reinterpret_cast<const UINT8 *>(Source);
  StoreUnaligned64(To, LoadUnaligned64(From));
  StoreUnaligned64(To + 8, LoadUnaligned64(From + 8));
  return Destination;
}

BOOLEAN IsSameGuid(const EFI_GUID *A, const EFI_GUID *B) {
  auto *Left = reinterpret_cast<const UINT8 *>(A);
  auto *Right = reinterpret_cast<const UINT8 *>(B);
  return LoadUnaligned64(Left) == LoadUnaligned64(Right) &&
         LoadUnaligned64(Left + 8) == LoadUnaligned64(Right + 8);
}

UINT16 ReverseBytes16(UINT16 Value16) {
  return __builtin_bswap16(Value16);
}

UINT32 ReverseBytes32(UINT32 Value32) {
  return __builtin_bswap32(Value32);
}
