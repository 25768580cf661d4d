// A boot driver that publishes the three configuration tables dmem -verbose decodes: RT
// properties (GetTime, SetVariable and ResetSystem supported), an image execution table of two
// entries and a conformance profile table naming two profiles, one of them unknown.
#include "commonlib/runtime/ImageEntry.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr EFI_GUID kRtPropertiesGuid = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
constexpr EFI_GUID kImageExecutionGuid = {
    0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};
constexpr EFI_GUID kConformanceGuid = {
    0x36122546, 0xf7e7, 0x4c8f, {0xbd, 0x9b, 0xeb, 0x85, 0x25, 0xb5, 0x0c, 0x0b}};

struct RtProperties {
  UINT16 Version;
  UINT16 Length;
  UINT32 Supported;
};
const RtProperties gRtProperties = {1, 8, (1u << 0) | (1u << 6) | (1u << 10)};

// Count, then entries of {Action, InfoSize, name...}: the names sit at offset 8 of each entry.
struct ImageEntryBytes {
  UINT32 Action;
  UINT32 InfoSize;
  CHAR16 Name[24];
};
struct ImageTable {
  UINTN Count;
  ImageEntryBytes Entries[2];
};
const ImageTable gImages = {2,
                            {{2, sizeof(ImageEntryBytes), u"\\EFI\\boot\\loader.efi"},
                             {6, sizeof(ImageEntryBytes), u"plain.efi"}}};

struct Conformance {
  UINT16 Version;
  UINT16 Count;
  EFI_GUID Profiles[2];
};
const Conformance gConformance = {
    1,
    2,
    {{0xcce33c35, 0x74ac, 0x4087, {0xbc, 0xe7, 0x8b, 0x29, 0xb0, 0x2e, 0xeb, 0x27}},
     {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}}};

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  EFI_BOOT_SERVICES *BS = St->BootServices;
  EFI_STATUS Status =
      BS->InstallConfigurationTable(&kRtPropertiesGuid, const_cast<RtProperties *>(&gRtProperties));
  if (!EFI_ERROR(Status)) {
    Status =
        BS->InstallConfigurationTable(&kImageExecutionGuid, const_cast<ImageTable *>(&gImages));
  }
  if (!EFI_ERROR(Status)) {
    Status =
        BS->InstallConfigurationTable(&kConformanceGuid, const_cast<Conformance *>(&gConformance));
  }
  return Status;
}
