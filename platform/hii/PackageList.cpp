// Package lists: validation of what callers hand to the database, and building lists back.
#include "platform/hii/PackageList.h"

#include "platform/hii/HiiBytes.h"
#include "platform/hii/StringPackage.h"
#include "uefi/DevicePath.h"

namespace platform::hii {

UINTN MeasureDevicePath(const UINT8 *Path, UINTN Limit) {
  UINTN Pos = 0;
  for (;;) {
    if (Limit - Pos < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    UINTN Length = Read16(Path + Pos + 2);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Pos) {
      return 0;
    }
    bool End = Path[Pos] == END_DEVICE_PATH_TYPE && Path[Pos + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Pos += Length;
    if (End) {
      return Pos;
    }
  }
}

namespace {

// Simple fonts: the header, the two glyph counts, then every narrow (22 bytes) and wide (44 bytes)
// glyph inside the package; the renderers read the glyphs in place.
EFI_STATUS ValidateSimpleFontPackage(const UINT8 *Data, UINTN Size) {
  constexpr UINTN kHeader = 8, kNarrow = 22, kWide = 44;
  if (Size < kHeader) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Glyphs = UINTN(Read16(Data + 4)) * kNarrow + UINTN(Read16(Data + 6)) * kWide;
  return Glyphs <= Size - kHeader ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

} // namespace

EFI_STATUS ValidatePackage(const UINT8 *Data, UINTN Size) {
  switch (PackageType(Data)) {
  case EFI_HII_PACKAGE_STRINGS: {
    StringTable Table;
    return DecodeStringPackage(Data, Size, Table);
  }
  case EFI_HII_PACKAGE_DEVICE_PATH:
    return MeasureDevicePath(Data + 4, Size - 4) == Size - 4 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  case EFI_HII_PACKAGE_TYPE_GUID:
    return Size >= sizeof(EFI_HII_GUID_PACKAGE_HDR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  case EFI_HII_PACKAGE_SIMPLE_FONTS:
    return ValidateSimpleFontPackage(Data, Size);
  default:
    return EFI_SUCCESS; // kept as they are; their readers check their own formats
  }
}

EFI_STATUS SplitPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, std::vector<Package> &Out) {
  Out.clear();
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(List);
  UINTN Length = Read32(Bytes + 16);
  constexpr UINTN kHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  if (Length < kHeader + 4) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Pos = kHeader;
  for (;;) {
    if (Length - Pos < 4) {
      return EFI_INVALID_PARAMETER; // the list ends without an end package
    }
    const UINT8 *P = Bytes + Pos;
    UINTN Size = PackageLength(P);
    if (Size < 4 || Size > Length - Pos) {
      return EFI_INVALID_PARAMETER;
    }
    if (PackageType(P) == EFI_HII_PACKAGE_END) {
      // The end package closes the list exactly: bytes behind it would be lost on export.
      return Size == 4 && Pos + Size == Length ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    EFI_STATUS S = ValidatePackage(P, Size);
    if (EFI_ERROR(S)) {
      Out.clear();
      return S;
    }
    Out.emplace_back(P, P + Size);
    Pos += Size;
  }
}

std::vector<UINT8> JoinPackageList(const EFI_GUID &Guid, const std::vector<Package> &Packages) {
  std::vector<UINT8> Out(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy(Out.data(), &Guid, sizeof Guid);
  for (const Package &P : Packages) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  Out.resize(Out.size() + 4);
  WritePackageHeader(Out.data() + Out.size() - 4, 4, EFI_HII_PACKAGE_END);
  Write32(Out.data() + 16, UINT32(Out.size()));
  return Out;
}

} // namespace platform::hii
