// Byte, GUID and byte-order primitives. Bulk work moves 8 bytes at a time and only the tail
// byte by byte.
#include "commonlib/memory/Memory.h"

#include "commonlib/memory/Unaligned.h"

VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Index = 0;
  for (; Length - Index >= 8; Index += 8) {
    StoreUnaligned64(Bytes + Index, 0);
  }
  for (; Index < Length; ++Index) {
    Bytes[Index] = 0;
  }
  return Buffer;
}

VOID *EFIAPI FillBytes(VOID *Buffer, UINTN Length, UINT8 Value8) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) {
    Bytes[Index] = Value8;
  }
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
  if (Length == 0 || To == From) {
    return Destination;
  }
  // A destination inside the source range would overwrite bytes not yet read by a forward copy.
  if (From < To && UINTN(To - From) <= Length - 1) {
    for (UINTN Index = Length; Index > 0; --Index) {
      To[Index - 1] = From[Index - 1];
    }
    return Destination;
  }
  // Forward in 8-byte units is safe even when the destination lies just below the source: each
  // unit is read before any byte of it can be overwritten.
  UINTN Index = 0;
  for (; Length - Index >= 8; Index += 8) {
    StoreUnaligned64(To + Index, LoadUnaligned64(From + Index));
  }
  for (; Index < Length; ++Index) {
    To[Index] = From[Index];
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
