// The test application's boot commands:
//   boot TEXT [OPTIONS]       BootLoadOption of an active Boot option with the path TEXT and
//                             OPTIONS (UCS-2 text with its NUL) as optional data, not stored;
//                             "boot: STATUS" and whether "BootCurrent" is left
//   bootstored N              BootLoadOption of the stored Boot#### N
//   ramdisks                  "ramdisks N reserved P": the block devices with a RAM disk node and
//                             the pages of reserved memory in the memory map
#include "tests/bootmanager/app/AppCommands.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/format/Format.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "uefi/protocol/BlockIo.h"

namespace {

VOID Report(const LoadOptionRecord &Option) {
  EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  UINT16 Current = 0;
  UINTN Size = sizeof Current;
  BOOLEAN Left = !EFI_ERROR(ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(u"BootCurrent"),
                                                               &Global, nullptr, &Size, &Current));
  PrintToConsole(u"boot: %r BootCurrent %s\r\n", Option.BootStatus, Left ? u"left" : u"gone");
}

// Boots Option when it could be made (Status) and reports how it went.
EFI_STATUS BootAndReport(EFI_STATUS Status, LoadOptionRecord &Option) {
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"boot: %r\r\n", Status);
    return EFI_SUCCESS;
  }
  BootLoadOption(&Option);
  Report(Option);
  ReleaseLoadOption(&Option);
  return EFI_SUCCESS;
}

EFI_STATUS Boot(CommandWords &W) {
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(ParseDevicePathText(W.Next()));
  const CHAR16 *Options = W.Peek();
  BOOLEAN HasOptions = Options[0] != 0 && !W.IsCommand(Options);
  if (HasOptions) {
    W.Next();
  }
  LoadOptionRecord Option;
  EFI_STATUS Status =
      FillLoadOption(&Option, kLoadOptionNumberUnassigned, LoadOptionKindBoot, 1, u"probe option",
                     Path.Get(), HasOptions ? reinterpret_cast<const UINT8 *>(Options) : nullptr,
                     HasOptions ? UINT32(MeasureWideString(Options)) : 0);
  return BootAndReport(Status, Option);
}

EFI_STATUS BootStored(CommandWords &W) {
  CHAR16 Name[21];
  FormatOptionVariableName(Name, LoadOptionKindBoot, W.Number());
  LoadOptionRecord Option;
  EFI_STATUS Status = ReadGlobalLoadOption(Name, &Option);
  return BootAndReport(Status, Option);
}

EFI_STATUS RamDisks(CommandWords &) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN RamDisks = 0;
  if (!EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                        nullptr, &Count, &Handles))) {
    for (UINTN I = 0; I < Count; ++I) {
      for (const EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(Handles[I]);
           Node != nullptr && !IsEndTypeNode(Node); Node = StepToNextNode(Node)) {
        if (GetNodeType(Node) == MEDIA_DEVICE_PATH && GetNodeSubType(Node) == MEDIA_RAM_DISK_DP) {
          ++RamDisks;
          break;
        }
      }
    }
    ModuleBootServices->FreePool(Handles);
  }
  UINTN MapSize = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  ModuleBootServices->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version);
  MapSize += 8 * DescriptorSize;
  PoolPointer<UINT8> Map(ObtainPool(MapSize));
  UINT64 Reserved = 0;
  if (Map && !EFI_ERROR(ModuleBootServices->GetMemoryMap(
                 &MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.Get()), &Key,
                 &DescriptorSize, &Version))) {
    for (UINTN At = 0; At + DescriptorSize <= MapSize; At += DescriptorSize) {
      const auto *D = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map.Get() + At);
      if (D->Type == EfiReservedMemoryType) {
        Reserved += D->NumberOfPages;
      }
    }
  }
  PrintToConsole(u"ramdisks %u reserved %lu\r\n", RamDisks, Reserved);
  return EFI_SUCCESS;
}

} // namespace

extern const AppCommand gBootCommands[] = {
    {u"ramdisks", RamDisks},
    {u"boot", Boot},
    {u"bootstored", BootStored},
};
extern const UINTN gBootCommandCount = sizeof gBootCommands / sizeof gBootCommands[0];
