// Test image: names a protocol and finds one by name, registers a name of its own, numbers its
// own handle and dumps its own loaded image, printing each result on the console.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/protoinfo/DeviceNames.h"
#include "shell/core/support/protoinfo/GuidNames.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/ValueNames.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleText.h"

// Exercises the protocol information library from inside an image, one console line per result,
// for a test that compares the text exactly. The library table names the constructors and
// destructors that the image entry code works through around ImageMain. Results do not stop the
// run: failures show up in the printed text, and ImageMain still returns success.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
    {FindHiiProtocols, nullptr},
    {CommandRegistryConstructor, CommandRegistryDestructor},
    {ProtocolInfoConstructor, ProtocolInfoDestructor},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

namespace {

constexpr EFI_GUID kProbeGuid = {
    0x5a1d0c3e, 0x77b2, 0x4e19, {0x8d, 0x04, 0x6c, 0x2f, 0x91, 0xe3, 0xa8, 0x5b}};

void PrintAndRelease(const CHAR16 *Label, CHAR16 *Text) {
  PrintToConsole(u"%s %s\r\n", Label, Text != nullptr ? Text : u"<none>");
  if (Text != nullptr) {
    ReleasePool(Text);
  }
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  PrintAndRelease(u"name", LookUpGuidName(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr));
  // Zeroed so that a failed lookup still prints a defined GUID.
  EFI_GUID Found{};
  EFI_STATUS Status = GetGuidFromName(u"blockio", &Found);
  PrintToConsole(u"byname %r %g\r\n", Status, &Found);
  PrintToConsole(u"register %r\r\n", RegisterGuidName(&kProbeGuid, u"ProbeProtocol"));
  // This name is borrowed: it is printed but not released, unlike the string from LookUpGuidName.
  const CHAR16 *Name = nullptr;
  Status = GetGuidName(&kProbeGuid, &Name);
  PrintToConsole(u"registered %r %s\r\n", Status, Name != nullptr ? Name : u"<none>");
  FreeLineStringPool();
  UINT64 Index = GetHandleIndex(ImageHandle);
  // Zero counts as no number, and the number must lead back to the same handle.
  PrintToConsole(u"numbered %a\r\n",
                 Index != 0 && GetHandleByIndex(Index) == ImageHandle ? "yes" : "no");
  CHAR16 *Dump = DumpProtocolInfo(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, TRUE);
  // The search text holds %H and %N literally, so the dump must still carry its highlight marks
  // unexpanded.
  BOOLEAN Described =
      Dump != nullptr && FindWideSubstring(Dump, u"  CodeType......: %HEfiLoaderCode%N") != nullptr;
  PrintToConsole(u"dump %a\r\n", Described ? "yes" : "no");
  if (Dump != nullptr) {
    ReleasePool(Dump);
  }
  PrintAndRelease(u"pixel", PixelFormatName(2));
  return EFI_SUCCESS;
}
