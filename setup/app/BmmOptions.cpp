// Boot and driver options through the boot manager library: the boot option menu (the options
// the library collects, shown when active and not hidden), deleting the marked options, adding
// an option from a file the explorer chose with its description page, and booting a file once
// without keeping an option.
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/Bmm.h"
#include "setup/app/BmmStrings.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Changes the stored options and the menu lists together: the variable is changed first, and the
// menu follows only if that worked. BuildBootOptionMenu fills gBootOptionMenu in BootOrder
// sequence, and the resulting positions are what Current.BootNext refers to. Deletion goes by the
// Deleted flags in the entries, so these must be set before it is called. Booting from a file
// works on a record that is not stored as an option.
EFI_STATUS DeleteMarkedOptions(BmmList *Menu, UINT32 Kind) {
  const UINTN Count = Menu->Count;
  UINTN Deleted = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < Count; ++I) {
    // Each deletion shortens the list, so the position is corrected by Deleted: with the first two
    // of three entries marked, I = 0, 1 and 2 all look at position 0.
    BmmListItem *Item = GetBmmListItem(Menu, I - Deleted);
    if (Item == nullptr) {
      Status = EFI_NOT_FOUND;
      break;
    }
    if (!Item->Option()->Deleted) {
      continue;
    }
    // If this fails, the entry stays in the menu and the loop ends, while earlier deletions remain
    // in force.
    Status = DeleteLoadOption(Item->OptionNumber, Kind);
    if (EFI_ERROR(Status)) {
      break;
    }
    ++Deleted;
    // The flag must be read before the entry is freed. Removing BootNext here keeps it from naming
    // an option that is gone.
    if (Kind == LoadOptionKindBoot && Item->Option()->IsBootNext) {
      ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(u"BootNext"), &EFI_GLOBAL_VARIABLE, 0,
                                         0, nullptr);
    }
    UnlinkNode(&Item->Link);
    FreeBmmListItem(Item);
  }
  // The entries already freed leave the count even when a later deletion fails.
  Menu->Count -= Deleted;
  return Status;
}

// Stores a new option of Kind for the file of the new-option context and appends its entry to
// Menu. An empty Description becomes the variable's name (written back into Description).
EFI_STATUS AddLoadOption(BmmPrivate *Private, BmmList *Menu, UINT32 Kind, UINT32 Attributes,
                         CHAR16 *Description, const CHAR16 *OptionalData) {
  const UINT32 Number = Kind == LoadOptionKindBoot ? FindFreeBootNumber() : FindFreeDriverNumber();
  CHAR16 Name[21];
  FormatOptionVariableName(Name, Kind, Number);
  // Writes into the caller's buffer, which needs room for kBmmMaxEntries characters.
  if (Description[0] == 0) {
    CopyWideBounded(Description, kBmmMaxEntries, Name);
  }
  // At most 127 characters are counted, and the size adds one for the terminator: "abc" gives 8
  // bytes. Empty text gives no data at all instead of a lone terminator.
  const UINTN DataChars = CountWideCharsBounded(OptionalData, 127);
  const UINT8 *Data = DataChars == 0 ? nullptr : reinterpret_cast<const UINT8 *>(OptionalData);
  const UINT32 DataSize =
      DataChars == 0 ? 0 : static_cast<UINT32>((DataChars + 1) * sizeof(CHAR16));
  const EFI_DEVICE_PATH_PROTOCOL *FilePath =
      Private->NewOption != nullptr ? Private->NewOption->FilePath : nullptr;
  LoadOptionRecord Record;
  EFI_STATUS Status =
      FillLoadOption(&Record, Number, Kind, Attributes, Description, FilePath, Data, DataSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = StoreNewLoadOption(&Record, ~UINTN(0));
  // EntryStatus is dropped: the option is stored by now, so trouble with its menu entry does not
  // turn the result into an error.
  if (!EFI_ERROR(Status)) {
    EFI_STATUS EntryStatus = EFI_SUCCESS;
    AppendOptionFromVariable(Menu, Kind, static_cast<UINT16>(Record.Number), FALSE, &EntryStatus);
  }
  ReleaseLoadOption(&Record);
  return Status;
}

} // namespace

VOID RefreshBmmBootOptions() {
  RefreshEnumeratedBootOptions();
}

// Emptying the menu comes first, so no old entries remain when BootOrder cannot be read.
EFI_STATUS BuildBootOptionMenu(BmmPrivate *) {
  FreeBmmList(&gBootOptionMenu);
  UINT16 *Order = nullptr;
  UINTN OrderSize = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(u"BootOrder", reinterpret_cast<VOID **>(&Order),
                                           &OrderSize))) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<UINT16> OrderBuffer(Order);
  UINT16 *Next = nullptr;
  UINTN NextSize = 0;
  ReadGlobalVariableIntoPool(u"BootNext", reinterpret_cast<VOID **>(&Next), &NextSize);
  PoolPointer<UINT16> NextBuffer(Next);
  const BOOLEAN HaveNext = Next != nullptr && NextSize == sizeof(UINT16);
  UINTN Count = 0;
  LoadOptionRecord *Options = GetLoadOptionsOfKind(&Count, LoadOptionKindBoot);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < OrderSize / sizeof(UINT16) && !EFI_ERROR(Status); ++I) {
    const UINT16 Number = Order[I];
    BOOLEAN Shown = FALSE;
    // A number with no record is not shown. For BootOrder 3, 0, 1 with option 0 hidden the menu
    // becomes 3, 1, so position 1 means Boot0001.
    for (UINTN K = 0; K < Count; ++K) {
      if (Options[K].Number == Number) {
        Shown = (Options[K].Attributes & kLoadOptionActive) != 0 &&
                (Options[K].Attributes & kLoadOptionHidden) == 0;
        break;
      }
    }
    if (Shown) {
      AppendOptionFromVariable(&gBootOptionMenu, LoadOptionKindBoot, Number,
                               HaveNext && *Next == Number, &Status);
    }
  }
  if (Options != nullptr) {
    FreeLoadOptionArray(Options, Count);
  }
  return Status;
}

EFI_STATUS DeleteMarkedBootOptions() {
  return DeleteMarkedOptions(&gBootOptionMenu, LoadOptionKindBoot);
}

// With this kind the shared routine leaves BootNext alone, since that variable names boot options.
EFI_STATUS DeleteMarkedDriverOptions() {
  return DeleteMarkedOptions(&gDriverOptionMenu, LoadOptionKindDriver);
}

EFI_STATUS AddBootOption(BmmPrivate *Private) {
  return AddLoadOption(Private, &gBootOptionMenu, LoadOptionKindBoot, kLoadOptionActive,
                       Private->Current.NewBootDescription, Private->Current.NewBootOptionalData);
}

// Description is written to despite its const when it is empty, so it must point to a writable
// buffer. Any NewDriverReconnect other than 0 adds the reconnect attribute.
EFI_STATUS AddDriverOption(BmmPrivate *Private, EFI_HII_HANDLE, const CHAR16 *OptionalData,
                           const CHAR16 *Description, UINT8 NewDriverReconnect) {
  const UINT32 Attributes =
      kLoadOptionActive | (NewDriverReconnect != 0 ? kLoadOptionForceReconnect : 0);
  return AddLoadOption(Private, &gDriverOptionMenu, LoadOptionKindDriver, Attributes,
                       const_cast<CHAR16 *>(Description), OptionalData);
}

// Returns FALSE on every path, so the result does not tell whether the file ran. The record's
// number 0 is a filler and does not refer to Boot0000. FilePath is not freed here.
BOOLEAN BootFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  PoolPointer<CHAR16> Description(FileNameOfDevicePath(FilePath));
  if (!Description) {
    return FALSE;
  }
  LoadOptionRecord Option;
  if (EFI_ERROR(FillLoadOption(&Option, 0, LoadOptionKindBoot, kLoadOptionActive, Description.Get(),
                               FilePath, nullptr, 0))) {
    return FALSE;
  }
  ModuleSystemTable->ConOut->ClearScreen(ModuleSystemTable->ConOut);
  PromptResetIfRequired();
  // The two switches enclose the boot and share gBmmConsoleModeState; the second is reached once
  // the started file returns.
  SwitchSetupConsoleMode(&gBmmConsoleModeState, FALSE);
  BootLoadOption(&Option);
  SwitchSetupConsoleMode(&gBmmConsoleModeState, TRUE);
  ReleaseLoadOption(&Option);
  return FALSE;
}
