// The shapes of the format engine the rest of the code uses: UCS-2 and ASCII buffers, counting
// and appending to a pool string.
#include "commonlib/print/Print.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"

UINTN EFIAPI FormatToBufferWithList(CHAR16 *Buffer, UINTN BufferSizeBytes, const CHAR16 *Format,
                                    VA_LIST ArgList) {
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

CHAR16 *EFIAPI AppendFormattedWithList(const CHAR16 *String, const CHAR16 *Format,
                                       VA_LIST ArgList) {
  // The list is walked twice: once to count, once to format.
  VA_LIST CountList;
  VA_COPY(CountList, ArgList);
  UINTN Added = CountFormattedChars(Format, CountList);
  VA_END(CountList);

  // Refuse a result longer than a string may be rather than hand back one with text lost.
  UINTN Kept = String != nullptr ? CountWideChars(String) : 0;
  if (Added >= MaxWideStringLength || Kept >= MaxWideStringLength - Added) {
    return nullptr;
  }
  UINTN Chars = Kept + Added + 1;
  auto *Result = static_cast<CHAR16 *>(ObtainPool(Chars * sizeof(CHAR16)));
  if (Result == nullptr) {
    return nullptr;
  }
  Result[0] = 0;
  if (String != nullptr && EFI_ERROR(CopyWideBounded(Result, Chars, String))) {
    ReleasePool(Result);
    return nullptr;
  }
  if (FormatToBufferWithList(Result + Kept, (Added + 1) * sizeof(CHAR16), Format, ArgList) !=
      Added) {
    ReleasePool(Result);
    return nullptr;
  }
  return Result;
}

CHAR16 *EFIAPI AppendFormatted(const CHAR16 *String, const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  CHAR16 *Result = AppendFormattedWithList(String, Format, Args);
  VA_END(Args);
  return Result;
}
