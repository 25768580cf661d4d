// The shapes of the format engine the rest of the code uses: UCS-2 and ASCII buffers, and
// counting.
#include "commonlib/format/Format.h"

// Thin entry points that fix the engine's flags and buffer unit, while FormatWorker does all the
// parsing, cutting and NUL termination. Each variadic form opens an argument list, passes it to
// its list form and closes it once the count is known.
UINTN EFIAPI FormatToBufferWithList(CHAR16 *Buffer, UINTN BufferSizeBytes, const CHAR16 *Format,
                                    VA_LIST ArgList) {
  // The size is halved rounding down: 9 bytes give 4 characters, and 1 byte gives 0, for which not
  // even a NUL is written.
  return FormatWorker(Buffer, BufferSizeBytes / sizeof(CHAR16), FORMAT_WIDE | FORMAT_OUTPUT_WIDE,
                      Format, ArgList);
}

UINTN EFIAPI FormatToBuffer(CHAR16 *Buffer, UINTN BufferSizeBytes, const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = FormatToBufferWithList(Buffer, BufferSizeBytes, Format, Args);
  VA_END(Args);
  return Count;
}

UINTN EFIAPI FormatNarrowToBufferWithList(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format,
                                          VA_LIST ArgList) {
  return FormatWorker(Buffer, BufferSize, 0, Format, ArgList);
}

UINTN EFIAPI FormatNarrowToBuffer(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = FormatNarrowToBufferWithList(Buffer, BufferSize, Format, Args);
  VA_END(Args);
  return Count;
}

UINTN EFIAPI CountFormattedChars(const CHAR16 *Format, VA_LIST ArgList) {
  return FormatWorker(nullptr, 0, FORMAT_WIDE | FORMAT_OUTPUT_WIDE | FORMAT_COUNT_ONLY, Format,
                      ArgList);
}
