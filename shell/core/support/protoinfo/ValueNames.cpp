// Memory type and pixel format names.
#include "shell/core/support/protoinfo/ValueNames.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/strings/WideString.h"

namespace {

// Maps numeric memory types and pixel formats to names by using the value as a table index, so the
// order of the entries is the mapping. The bounds checks take their limits from the array sizes.
// The name found is copied through CopyName, because callers own the result.
constexpr const CHAR16 *kMemoryTypes[] = {
    u"EfiReservedMemoryType",
    u"EfiLoaderCode",
    u"EfiLoaderData",
    u"EfiBootServicesCode",
    u"EfiBootServicesData",
    u"EfiRuntimeServicesCode",
    u"EfiRuntimeServicesData",
    u"EfiConventionalMemory",
    u"EfiUnusableMemory",
    u"EfiACPIReclaimMemory",
    u"EfiACPIMemoryNVS",
    u"EfiMemoryMappedIO",
    u"EfiMemoryMappedIOPortSpace",
    u"EfiPalCode",
};
constexpr UINT32 kMaxMemoryTypeValue = 16;

constexpr const CHAR16 *kPixelFormats[] = {
    u"PixelRedGreenBlueReserved8BitPerColor",
    u"PixelBlueGreenRedReserved8BitPerColor",
    u"PixelBitMask",
    u"PixelBltOnly",
    u"PixelFormatMax",
};

CHAR16 *CopyName(const CHAR16 *Name) {
  return static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Name), Name));
}

} // namespace

CHAR16 *MemoryTypeName(UINT32 Type) {
  if (Type < sizeof(kMemoryTypes) / sizeof(kMemoryTypes[0])) {
    return CopyName(kMemoryTypes[Type]);
  }
  // The table ends at 13 and the maximum is 16, so 14 and 15 give NULL.
  return Type == kMaxMemoryTypeValue ? CopyName(u"EfiMaxMemoryType") : nullptr;
}

CHAR16 *PixelFormatName(UINT32 Format) {
  if (Format < sizeof(kPixelFormats) / sizeof(kPixelFormats[0])) {
    return CopyName(kPixelFormats[Format]);
  }
  return nullptr;
}
