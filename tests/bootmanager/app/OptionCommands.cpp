// The test application's load option commands:
// The first word of each line is the command, the rest its arguments.
//   free KIND                 FindFreeOptionNumber: "free N" or "free: STATUS"
//   insert ORDER N POS        InsertOptionNumber into the order variable ORDER
//   delete KIND N             DeleteLoadOption
//   store KIND DESC POS       StoreNewLoadOption of an active option named DESC whose path is the
//                             file path \DESC.efi (POS "end" appends)
//   list KIND                 GetLoadOptionsOfKind: "option NUMBER DESC" per option
//   refresh                   RefreshEnumeratedBootOptions
//   override WORD             a boot option refresh override that leaves out the enumerated
//                             options whose description contains WORD
// KIND is a number (0 Driver, 1 SysPrep, 2 Boot, 3 PlatformRecovery), N and POS decimal.
#include "tests/bootmanager/app/AppCommands.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/format/Format.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "setup/bootmanager/BootManagerLib.h"

namespace {

EFI_STATUS Free(CommandWords &W) {
  UINTN Number = 0;
  EFI_STATUS Status = FindFreeOptionNumber(UINT32(W.Number()), &Number);
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"free: %r\r\n", Status);
  } else {
    PrintToConsole(u"free %u\r\n", Number);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Insert(CommandWords &W) {
  const CHAR16 *Order = W.Next();
  UINTN Number = W.Number();
  UINTN Position = W.Number();
  PrintToConsole(u"insert: %r\r\n", InsertOptionNumber(Order, Number, Position));
  return EFI_SUCCESS;
}

EFI_STATUS Delete(CommandWords &W) {
  UINT32 Kind = UINT32(W.Number());
  UINTN Number = W.Number();
  PrintToConsole(u"delete: %r\r\n", DeleteLoadOption(Number, Kind));
  return EFI_SUCCESS;
}

EFI_STATUS Store(CommandWords &W) {
  UINT32 Kind = UINT32(W.Number());
  const CHAR16 *Description = W.Next();
  UINTN Position = W.Number();
  CHAR16 File[64];
  FormatToBuffer(File, sizeof File, u"\\%s.efi", Description);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(BuildFilePathForHandle(nullptr, File));
  LoadOptionRecord Option;
  EFI_STATUS Status = FillLoadOption(&Option, kLoadOptionNumberUnassigned, Kind, 1, Description,
                                     Path.Get(), nullptr, 0);
  if (!EFI_ERROR(Status)) {
    Status = StoreNewLoadOption(&Option, Position);
  }
  PrintToConsole(u"store %u: %r\r\n", Option.Number, Status);
  ReleaseLoadOption(&Option);
  return EFI_SUCCESS;
}

EFI_STATUS List(CommandWords &W) {
  UINTN Count = 0;
  LoadOptionRecord *Options = GetLoadOptionsOfKind(&Count, UINT32(W.Number()));
  PrintToConsole(u"options %u\r\n", Count);
  for (UINTN I = 0; I < Count; ++I) {
    PrintToConsole(u"option %04x %s\r\n", Options[I].Number, Options[I].Description);
  }
  FreeLoadOptionArray(Options, Count);
  return EFI_SUCCESS;
}

CHAR16 gLeftOut[32] = {};

EFI_STATUS EFIAPI AdjustBootOptions(const LoadOptionRecord *Options, UINTN Count,
                                    LoadOptionRecord **NewOptions, UINTN *NewCount) {
  auto *Kept = static_cast<LoadOptionRecord *>(
      ObtainZeroedPool((Count == 0 ? 1 : Count) * sizeof(LoadOptionRecord)));
  if (Kept == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN K = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if (FindWideSubstring(Options[I].Description, gLeftOut) != nullptr) {
      continue;
    }
    if (!EFI_ERROR(FillLoadOption(&Kept[K], Options[I].Number, Options[I].Kind,
                                  Options[I].Attributes, Options[I].Description,
                                  Options[I].FilePath, Options[I].OptionalData,
                                  Options[I].OptionalDataSize))) {
      ++K;
    }
  }
  *NewOptions = Kept;
  *NewCount = K;
  return EFI_SUCCESS;
}

BOOT_OPTION_REFRESH_OVERRIDE_PROTOCOL gOverride = {.AdjustBootOptions = AdjustBootOptions};

EFI_STATUS Override(CommandWords &W) {
  const CHAR16 *Word = W.Next();
  UINTN Length = CountWideChars(Word);
  Length = Length < 31 ? Length : 31;
  MoveBytes(gLeftOut, Word, Length * sizeof(CHAR16));
  gLeftOut[Length] = 0;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = ModuleBootServices->InstallProtocolInterface(
      &Handle, const_cast<EFI_GUID *>(&kBootOptionRefreshOverrideGuid), EFI_NATIVE_INTERFACE,
      &gOverride);
  PrintToConsole(u"override: %r\r\n", Status);
  return EFI_SUCCESS;
}

EFI_STATUS Refresh(CommandWords &) {
  RefreshEnumeratedBootOptions();
  PrintToConsole(u"refreshed\r\n");
  return EFI_SUCCESS;
}

} // namespace

extern const AppCommand gOptionCommands[] = {
    {u"free", Free}, {u"insert", Insert},   {u"delete", Delete},     {u"store", Store},
    {u"list", List}, {u"refresh", Refresh}, {u"override", Override},
};
extern const UINTN gOptionCommandCount = sizeof gOptionCommands / sizeof gOptionCommands[0];
