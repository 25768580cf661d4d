// The builder of one consistent mapping name: the medium, the controller index and the address
// text that the device path's nodes append piece by piece.
#pragma once

#include "uefi/Base.h"

// Media kinds a node may reveal; MediaUnset names plain file systems ("F").
inline constexpr UINT32 MediaUnset = 0;
inline constexpr UINT32 MediaFloppy = 1;
inline constexpr UINT32 MediaHardDisk = 2;
inline constexpr UINT32 MediaCdRom = 3;

struct MapNameBuilder {
  UINT64 ControllerIndex;
  UINT32 MediaType;
  CHAR16 *AddressText; // pool; NULL until the first piece
  UINTN AddressSize;   // bytes of AddressText, its NUL included
  BOOLEAN DigitsNext;  // FALSE at the start; flips after every piece
};

// Appends Value in decimal when digits are next, else in base 25 written with the letters "a" to
// "y" (most significant first), and flips the digit switch. EFI_OUT_OF_RESOURCES when the
// address text cannot grow.
EFI_STATUS AppendNumberPiece(MapNameBuilder &Builder, UINT64 Value);

// Appends the hexadecimal text Hex recoded so that neighbours stay apart without separators:
// in digit position "1" becomes "16" and "a"-"f" become "10"-"15" (other digits stay); in letter
// position "0"-"9" become "a"-"j" and "a"-"f" become "k"-"p". Other characters are skipped. The
// digit switch flips once for the whole text.
EFI_STATUS AppendHexStringPiece(MapNameBuilder &Builder, const CHAR16 *Hex);

// Formats Format into a 4096-byte piece and appends it to the address text.
EFI_STATUS EFIAPI AppendFormattedPiece(MapNameBuilder &Builder, const CHAR16 *Format, ...);

// Releases the address text and clears it.
void ClearAddressText(MapNameBuilder &Builder);
