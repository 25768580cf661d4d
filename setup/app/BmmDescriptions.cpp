// The boot maintenance manager's option descriptions and the explorer's road to them: the
// driver option menu read from the variables, an option entry from its raw variable, the
// description page a chosen file opens, and the file name a path ends with.
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/Bmm.h"
#include "setup/fileexplorer/FileExplorer.h"
#include "setup/hiiforms/HiiForms.h"

namespace {
// Reads the raw option variable of Kind and Number and appends an entry for it; FALSE when the
// variable is missing or malformed. *Status becomes EFI_OUT_OF_RESOURCES when memory ran out.
} // namespace

// FALSE alone does not tell a skipped option from a memory failure. *Status is written only in the
// second case, so the caller must set it to a success value beforehand.
BOOLEAN AppendOptionFromVariable(BmmList *Menu, UINT32 Kind, UINT16 Number, BOOLEAN IsBootNext,
                                 EFI_STATUS *Status) {
  // The longest name, "Driver" with four digits, takes 11 characters with its terminator. Number
  // 0x0012 gives "Boot0012" or "Driver0012".
  CHAR16 Name[21];
  FormatToBuffer(Name, sizeof Name, Kind == LoadOptionKindBoot ? u"Boot%04x" : u"Driver%04x",
                 UINTN(Number));
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(Name, reinterpret_cast<VOID **>(&Data), &Size))) {
    return FALSE;
  }
  // From here on the raw data is released on every return, so the item must not keep pointers into
  // it.
  PoolPointer<UINT8> Buffer(Data);
  // The check comes before the parsing, because the variable's content may be cut short or
  // malformed.
  if (!IsWellFormedLoadOption(Data, Size)) {
    return FALSE;
  }
  BmmListItem *Item = NewBmmListItem(BmmContextLoadOption);
  if (Item == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }
  Item->OptionNumber = Number;
  Item->Option()->IsBootNext = IsBootNext;
  if (!FillOptionItemFromVariable(Item, Data, Size)) {
    FreeBmmListItem(Item);
    *Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }
  // The item joins the menu only once it is filled, so a failure above never leaves a half-built
  // entry in the list.
  AppendBmmListItem(Menu, Item);
  return TRUE;
}

// Lists the drivers in the order that DriverOrder gives. The old menu is emptied first, so an
// unreadable DriverOrder leaves it empty.
EFI_STATUS BuildDriverOptionMenu(BmmPrivate *) {
  FreeBmmList(&gDriverOptionMenu);
  UINT16 *Order = nullptr;
  UINTN OrderSize = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(u"DriverOrder", reinterpret_cast<VOID **>(&Order),
                                           &OrderSize))) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<UINT16> OrderBuffer(Order);
  EFI_STATUS Status = EFI_SUCCESS;
  // OrderSize is in bytes: 6 bytes give 3 numbers, and an odd last byte is dropped by the
  // division. Only a memory failure ends the loop early; a number whose variable is missing or
  // malformed is passed over.
  for (UINTN I = 0; I < OrderSize / sizeof(UINT16) && !EFI_ERROR(Status); ++I) {
    AppendOptionFromVariable(&gDriverOptionMenu, LoadOptionKindDriver, Order[I], FALSE, &Status);
  }
  return Status;
}

// Returns a pool copy that the caller must release, or null when the path has no text.
CHAR16 *FileNameOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  PoolPointer<CHAR16> Text(DevicePathToText(FilePath));
  if (!Text || Text[0] == 0) {
    return nullptr;
  }
  // The scan starts after the first character, the leading backslash of a file path. Each later
  // backslash moves Name behind it, so "\EFI\BOOT\A.EFI" ends as "A.EFI".
  const CHAR16 *Name = Text.Get() + 1;
  for (const CHAR16 *C = Text.Get() + 1; *C != 0; ++C) {
    if (*C == u'\\') {
      Name = C + 1;
    }
  }
  return static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Name), Name));
}

// Puts the file name at the top of the description form and clears its input fields unless the
// operator has already edited that page.
VOID BuildOptionDescriptionPage(BmmPrivate *Private, EFI_FORM_ID FormId,
                                const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  // A missing path or name is no error; the title then becomes a single blank.
  PoolPointer<CHAR16> Name(FilePath != nullptr ? FileNameOfDevicePath(FilePath) : nullptr);
  const EFI_STRING_ID Title =
      StoreHiiString(Private->HiiHandle, 0, Name ? Name.Get() : u" ", nullptr);
  BmmData &C = Private->Current;
  BmmData &S = Private->Saved;
  // Current and Saved are cleared together so that they stay equal and the fresh page doesn't look
  // changed. Once the page is marked as edited, the typed text is kept.
  if (FormId == kBmmBootDescriptionFormId && C.BootPageEdited == 0) {
    ZeroBytes(C.NewBootDescription, sizeof C.NewBootDescription);
    ZeroBytes(C.NewBootOptionalData, sizeof C.NewBootOptionalData);
    ZeroBytes(S.NewBootDescription, sizeof S.NewBootDescription);
    ZeroBytes(S.NewBootOptionalData, sizeof S.NewBootOptionalData);
  } else if (FormId == kBmmDriverDescriptionFormId && C.DriverPageEdited == 0) {
    ZeroBytes(C.NewDriverDescription, sizeof C.NewDriverDescription);
    ZeroBytes(C.NewDriverOptionalData, sizeof C.NewDriverOptionalData);
    ZeroBytes(S.NewDriverDescription, sizeof S.NewDriverDescription);
    ZeroBytes(S.NewDriverOptionalData, sizeof S.NewDriverOptionalData);
  }
  if (!RestartBmmStartOps(FormId)) {
    return;
  }
  AppendSubtitleOp(gBmmStartOps, Title, 0, 0, 0);
  ReplaceFormOpsBetweenLabels(Private->HiiHandle, &kBmmFormSetGuid, FormId, gBmmStartOps,
                              gBmmEndOps);
}

// The page is built before SendForm, which shows the form and returns only when the operator
// leaves it. The path is therefore valid in NewOption for just as long as the form is open.
BOOLEAN OpenOptionDescriptionPage(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_FORM_ID FormId) {
  BmmPrivate *Private = &gBmmPrivate;
  if (Private->NewOption != nullptr) {
    Private->NewOption->FilePath = FilePath;
  }
  BuildOptionDescriptionPage(Private, FormId, FilePath);
  if (Private->FormBrowser != nullptr) {
    // SendForm takes a pointer to a non-const GUID, hence the local copy.
    EFI_GUID FormSet = kBmmFormSetGuid;
    Private->FormBrowser->SendForm(Private->FormBrowser, &Private->HiiHandle, 1, &FormSet, FormId,
                                   nullptr, nullptr);
  }
  // The explorer owns the path; it is not kept past the description form.
  if (Private->NewOption != nullptr) {
    Private->NewOption->FilePath = nullptr;
  }
  return TRUE;
}

// Fixes the form so that the function has the one-argument signature RunBmmFileChooser expects of
// a handler.
BOOLEAN OpenBootOptionPage(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  return OpenOptionDescriptionPage(FilePath, kBmmBootDescriptionFormId);
}

BOOLEAN OpenDriverOptionPage(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  return OpenOptionDescriptionPage(FilePath, kBmmDriverDescriptionFormId);
}

EFI_STATUS RunBmmFileChooser(BOOLEAN (*Handler)(EFI_DEVICE_PATH_PROTOCOL *)) {
  return RunFileChooser(nullptr, u".efi", Handler, nullptr);
}
