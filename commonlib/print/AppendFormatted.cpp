// Appending formatted text to a pool string: counted first, then formatted into a buffer of
// exactly that size.
#include "commonlib/print/Print.h"

#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"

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
  PoolPointer<CHAR16> Result(ObtainPool(Chars * sizeof(CHAR16)));
  if (!Result) {
    return nullptr;
  }
  Result[0] = 0;
  if (String != nullptr && EFI_ERROR(CopyWideBounded(Result.Get(), Chars, String))) {
    return nullptr;
  }
  if (FormatToBufferWithList(Result.Get() + Kept, (Added + 1) * sizeof(CHAR16), Format, ArgList) !=
      Added) {
    return nullptr;
  }
  return Result.Release();
}

CHAR16 *EFIAPI AppendFormatted(const CHAR16 *String, const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  CHAR16 *Result = AppendFormattedWithList(String, Format, Args);
  VA_END(Args);
  return Result;
}
