// The format engine and formatting into a buffer: formatted text into UCS-2 or ASCII buffers,
// counting, and fixed-width number text. Part of the phase-neutral base: nothing here allocates,
// reads a service table or keeps state, so an early-boot module can format as well as a driver.
//
// Conversions: %d %u %x %X %p (numbers; 'l'/'L' for 64 bits), %c, %s/%S (UCS-2 string), %a
// (ASCII string), %g (EFI_GUID *), %t (EFI_TIME *), %r (EFI_STATUS) and %% ; flags '-', '+',
// ' ', ',', '0', a width, '.' precision and '*' for either. Every argument takes one 64-bit slot
// of the Microsoft x64 variadic list (or of an argument table); 32-bit conversions use its low
// half. Hexadecimal digits are always upper case. "\n", "\r\n" and "\n\r" in a format all come
// out as "\r\n".
#pragma once

#include "uefi/Base.h"

// Flags of FormatWorker. 0 reads an ASCII format and writes ASCII; FORMAT_OUTPUT_WIDE writes
// UCS-2 (0x40); FORMAT_WIDE adds a UCS-2 format (0x140 for both). FORMAT_COUNT_ONLY writes
// nothing and returns the length the complete output would have.
inline constexpr UINTN FORMAT_OUTPUT_WIDE = 0x40;
inline constexpr UINTN FORMAT_WIDE = 0x100;
inline constexpr UINTN FORMAT_COUNT_ONLY = 0x2000;

// The engine. Buffer holds BufferChars characters of the output width; Format is a CHAR8 or
// CHAR16 string as Flags say. Arguments come from VaList, or, when VaList is NULL, from
// ArgumentTable with one UINT64 per argument (both NULL: every argument reads as 0).
// Print mode returns the characters written, cut at BufferChars - 1 and always followed by a NUL;
// count-only mode returns the characters the whole output needs (no NUL counted) and accepts
// BufferChars 0. A NULL Buffer (print mode), BufferChars 0 (print mode), a NULL Format, a
// BufferChars or a format longer than the maximum string length give 0 and write nothing.
UINTN EFIAPI FormatWorker(VOID *Buffer, UINTN BufferChars, UINTN Flags, const VOID *Format,
                          VA_LIST VaList, const UINT64 *ArgumentTable);

// The engine with an argument list only.
inline UINTN FormatWorker(VOID *Buffer, UINTN BufferChars, UINTN Flags, const VOID *Format,
                          VA_LIST VaList) {
  return FormatWorker(Buffer, BufferChars, Flags, Format, VaList, nullptr);
}

// The engine through a variadic list: used for the engine's own GUID, time and status texts.
UINTN EFIAPI FormatWithFlags(VOID *Buffer, UINTN BufferChars, UINTN Flags, const CHAR8 *Format,
                             ...);

// UCS-2 format into a UCS-2 buffer of BufferSizeBytes bytes (BufferSizeBytes / 2 characters with
// the NUL). Returns the characters written, without the NUL.
UINTN EFIAPI FormatToBufferWithList(CHAR16 *Buffer, UINTN BufferSizeBytes, const CHAR16 *Format,
                                    VA_LIST ArgList);
UINTN EFIAPI FormatToBuffer(CHAR16 *Buffer, UINTN BufferSizeBytes, const CHAR16 *Format, ...);

// ASCII format into an ASCII buffer of BufferSize bytes. Returns the characters written.
UINTN EFIAPI FormatNarrowToBufferWithList(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format,
                                          VA_LIST ArgList);
UINTN EFIAPI FormatNarrowToBuffer(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

// The characters the UCS-2 output of Format would have, without the NUL; no limit applies to
// the output.
UINTN EFIAPI CountFormattedChars(const CHAR16 *Format, VA_LIST ArgList);

// Flags of ConvertValueToWideText.
inline constexpr UINTN VALUE_TEXT_LEFT_JUSTIFY = 0x01; // accepted, changes nothing
inline constexpr UINTN VALUE_TEXT_GROUP_DIGITS = 0x08; // ',' between groups of three digits
inline constexpr UINTN VALUE_TEXT_ZERO_PAD = 0x20;     // '0' up to Width
inline constexpr UINTN VALUE_TEXT_HEX = 0x80;          // upper-case hexadecimal

// Writes Value as UCS-2 text: signed decimal, or hexadecimal of its 64 bits. Width 0 gives
// exactly the number's text; with VALUE_TEXT_ZERO_PAD the text is padded to Width. A Width
// (1 to 37) shorter than the number's text, a NULL Buffer, an unknown flag, grouping with
// hexadecimal or a Width above 37 give EFI_INVALID_PARAMETER; a buffer without room for
// Width characters and the NUL gives EFI_BUFFER_TOO_SMALL.
EFI_STATUS EFIAPI ConvertValueToWideText(CHAR16 *Buffer, UINTN BufferSizeBytes, UINTN Flags,
                                         INT64 Value, UINTN Width);
