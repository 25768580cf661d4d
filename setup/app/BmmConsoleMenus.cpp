// The boot maintenance manager's console menus and how the operator's choices reach the console
// variables: the ConIn, ConOut and ErrOut menus list the instances of "ConInDev", "ConOutDev" and
// "ErrOutDev" that are no serial terminals (those are offered through the terminal menu), checked
// when the console variable holds them; the check boxes and attribute rows of BmmData go back
// into the records on every change, and a submission rewrites a console variable from the
// checked devices followed by the checked terminals with their types and serial attributes.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/BmmTerminals.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/fileexplorer/FileExplorer.h"
#include "setup/helpers/SetupHelpers.h"

namespace {

// The console choice has to survive a reset, hence the non-volatile bit, and UEFI accepts runtime
// access only together with boot service access.
constexpr UINT32 kConsoleAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The values are consecutive, so subtracting ConInKind turns a kind into an index of kSides:
// ConOutKind gives 7 - 6 = 1.
enum ConsoleKind : UINTN { ConInKind = 6, ConOutKind = 7, ErrOutKind = 8 };

ListLink *HeadOf(BmmList *Menu) {
  return StaticListHead(&Menu->Head);
}

// What belongs to one console: its variables, menu, marks in BmmData and terminal flag.
struct ConsoleSide {
  // Name is the variable that holds the chosen devices, while DeviceName is the one that lists the
  // candidates; the menu is built from the second and checked against the first.
  const CHAR16 *Name;
  const CHAR16 *DeviceName;
  BmmList *Menu;
  // A pointer to member lets one loop serve all three consoles: Terminal->*Selected reaches
  // IsConIn, IsConOut or IsStdErr depending on the side.
  BOOLEAN BmmTerminalContext::*Selected;
  EFI_FORM_ID FormId;
};

// The order is fixed by two other places: ConsoleKind minus ConInKind and the cases of
// ConsoleMarks both count input, output, error as 0, 1, 2. Reordering the rows alone would pair a
// console with another console's marks.
const ConsoleSide kSides[] = {
    {u"ConIn", u"ConInDev", &gConInMenu, &BmmTerminalContext::IsConIn, kBmmConInFormId},
    {u"ConOut", u"ConOutDev", &gConOutMenu, &BmmTerminalContext::IsConOut, kBmmConOutFormId},
    {u"ErrOut", u"ErrOutDev", &gErrOutMenu, &BmmTerminalContext::IsStdErr, kBmmErrOutFormId},
};

// Any side other than 0 or 1 lands on the error marks, so callers must turn away the "not found"
// value 3 before they get here.
UINT8 *ConsoleMarks(BmmData *Data, UINTN Side) {
  switch (Side) {
  case 0:
    return Data->InputConsoleMarks;
  case 1:
    return Data->OutputConsoleMarks;
  default:
    return Data->ErrorConsoleMarks;
  }
}

// The side named Name ("ConIn", "ConOut" or "ErrOut"); 3 for another name.
UINTN SideNamed(const CHAR16 *Name) {
  for (UINTN I = 0; I < 3; ++I) {
    if (CompareWide(Name, kSides[I].Name) == 0) {
      return I;
    }
  }
  // 3 is one past the last index of kSides and must not be used as a subscript; callers test for S
  // >= 3 first.
  return 3;
}

// The side whose console form is FormId; 3 for another form.
UINTN SideOfForm(EFI_FORM_ID FormId) {
  for (UINTN I = 0; I < 3; ++I) {
    if (kSides[I].FormId == FormId) {
      return I;
    }
  }
  return 3;
}

// The row of Rows whose value is Value; Row unchanged when none is.
template <typename Row, UINTN Count>
VOID FindRow(const Row (&Rows)[Count], UINT64 Value, UINT8 &Found) {
  for (UINTN I = 0; I < Count; ++I) {
    if (Rows[I].Value == Value) {
      // The first matching row wins. Found is written only here, which is how the caller's
      // previous row survives a value that the table lacks.
      Found = static_cast<UINT8>(I);
      return;
    }
  }
}

} // namespace

// Walks the instances of the device variable one by one and turns each non-terminal one into a
// menu item. When memory runs out midway, the items already appended stay in the menu.
EFI_STATUS BuildConsoleMenu(UINTN Kind) {
  if (Kind < ConInKind || Kind > ErrOutKind) {
    return EFI_UNSUPPORTED;
  }
  const ConsoleSide &Side = kSides[Kind - ConInKind];
  // The old items go before anything is read, so a device variable that can't be read leaves an
  // empty menu rather than a stale one.
  FreeBmmList(Side.Menu);
  VOID *Devices = nullptr;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(Side.DeviceName, &Devices, nullptr))) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> OwnedDevices(
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Devices));
  VOID *Chosen = nullptr;
  // The result is ignored on purpose of the null start value: without the console variable Chosen
  // stays null and every item comes out unchecked.
  ReadGlobalVariableIntoPool(Side.Name, &Chosen, nullptr);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> OwnedChosen(
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Chosen));
  // Next moves forward through the buffer, while OwnedDevices keeps its start so that the whole
  // buffer can be released on every return.
  auto *Next = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Devices);
  while (Next != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Next, &Size);
    if (Instance == nullptr) {
      break;
    }
    BmmListItem *Item = NewBmmListItem(BmmContextConsole);
    if (Item == nullptr) {
      // No item carries the instance yet, so it is released by hand; the later exits go through
      // FreeBmmListItem once the context holds the path.
      ReleasePool(Instance);
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Console = static_cast<BmmConsoleContext *>(Item->Context);
    Console->DevicePath = Instance;
    UINT8 Type = 0;
    UINT32 Uid = 0;
    Console->IsTerminal = IsTerminalDevicePath(Instance, &Type, &Uid);
    if (Console->IsTerminal) {
      FreeBmmListItem(Item); // offered through the terminal menu
      continue;
    }
    Console->IsActive =
        Chosen != nullptr &&
        IsPathInstancePresent(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Chosen), Instance);
    // Terminals were dropped above, so the count gives numbers without gaps: with a terminal
    // between two other devices, those two get 0 and 1.
    Item->OptionNumber = Side.Menu->Count;
    Item->DisplayString = DevicePathToText(Instance);
    if (Item->DisplayString == nullptr) {
      FreeBmmListItem(Item);
      return EFI_OUT_OF_RESOURCES;
    }
    RegisterBmmItemStrings(Item);
    AppendBmmListItem(Side.Menu, Item);
  }
  return EFI_SUCCESS;
}

// The three results are dropped, so a console whose device variable is missing ends up with an
// empty menu and does not keep the others from being built.
EFI_STATUS BuildConsoleMenus() {
  BuildConsoleMenu(ConInKind);
  BuildConsoleMenu(ConOutKind);
  BuildConsoleMenu(ErrOutKind);
  return EFI_SUCCESS;
}

// Copies the flags of the items into the marks by position, console devices first and terminals
// after them. With two devices and three terminals, marks 0 and 1 are the devices and 2 to 4 the
// terminals. ApplyConsoleChecks reads them back in the same order, so both loops must change
// together.
VOID FillConsoleChecks(BmmPrivate *Private, const CHAR16 *Console) {
  const UINTN S = SideNamed(Console);
  if (S >= 3) {
    return;
  }
  UINT8 *Marks = ConsoleMarks(&Private->Current, S);
  UINTN Position = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(kSides[S].Menu))) {
    if (Position < kBmmMaxEntries) {
      Marks[Position] = static_cast<BmmConsoleContext *>(Item.Context)->IsActive ? 1 : 0;
    }
    // Position counts on even when the marks are full, so a terminal is never stored in a slot
    // that belongs to a device.
    ++Position;
  }
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    if (Position < kBmmMaxEntries) {
      Marks[Position] =
          static_cast<BmmTerminalContext *>(Item.Context)->*kSides[S].Selected ? 1 : 0;
    }
    ++Position;
  }
}

// Translates the values held by each terminal into table rows for the form. The index T is the
// terminal's place in gTerminalMenu, which ApplyComAttributes relies on when it goes the other
// way.
VOID FillComAttributes(BmmPrivate *Private) {
  BmmData &C = Private->Current;
  UINTN T = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    if (T >= kBmmMaxEntries) {
      break;
    }
    auto *Terminal = static_cast<BmmTerminalContext *>(Item.Context);
    // The record's own row field is passed in, so a rate that is in no row leaves the row as it
    // was, and that row is what the form receives.
    FindRow(kBaudRateRows, Terminal->BaudRate, Terminal->BaudRateRow);
    FindRow(kDataBitsRows, Terminal->DataBits, Terminal->DataBitsRow);
    FindRow(kParityRows, Terminal->Parity, Terminal->ParityRow);
    FindRow(kStopBitsRows, Terminal->StopBits, Terminal->StopBitsRow);
    C.TermBaudRow[T] = Terminal->BaudRateRow;
    C.TermDataBitsRow[T] = Terminal->DataBitsRow;
    C.TermStopBitsRow[T] = Terminal->StopBitsRow;
    C.TermParityRow[T] = Terminal->ParityRow;
    C.TermTypeRow[T] = Terminal->TerminalType;
    C.TermFlowControl[T] = Terminal->FlowControl;
    ++T;
  }
}

// Goes from rows back to values, matching entries to terminals by position; the menu must
// therefore hold the same terminals in the same order as when the rows were filled in.
VOID ApplyComAttributes(BmmData *Current) {
  UINTN T = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    if (T >= kBmmMaxEntries) {
      break;
    }
    auto *Terminal = static_cast<BmmTerminalContext *>(Item.Context);
    // A row outside its table is ignored.
    if (const UINT8 Row = Current->TermBaudRow[T]; Row < kBaudRateRowCount) {
      Terminal->BaudRateRow = Row;
      Terminal->BaudRate = kBaudRateRows[Row].Value;
    }
    if (const UINT8 Row = Current->TermDataBitsRow[T]; Row < kDataBitsRowCount) {
      Terminal->DataBitsRow = Row;
      Terminal->DataBits = static_cast<UINT8>(kDataBitsRows[Row].Value);
    }
    if (const UINT8 Row = Current->TermStopBitsRow[T]; Row < kStopBitsRowCount) {
      Terminal->StopBitsRow = Row;
      Terminal->StopBits = static_cast<UINT8>(kStopBitsRows[Row].Value);
    }
    if (const UINT8 Row = Current->TermParityRow[T]; Row < kParityRowCount) {
      Terminal->ParityRow = Row;
      Terminal->Parity = static_cast<UINT8>(kParityRows[Row].Value);
    }
    if (const UINT8 Row = Current->TermTypeRow[T]; Row < kTerminalTypeRowCount) {
      // The terminal type is the row number itself, so there is no value to look up.
      Terminal->TerminalType = Row;
    }
    if (const UINT8 Row = Current->TermFlowControl[T]; Row < kFlowControlRowCount) {
      Terminal->FlowControl = static_cast<UINT8>(kFlowControlRows[Row].Value);
    }
    // Runs after all the fields are set, so that the path receives the whole new set of attributes
    // at once.
    ApplyTerminalToPath(Terminal->DevicePath, FALSE);
    ++T;
  }
}

// The reverse of FillConsoleChecks. It changes only the flags in the menu items; the variable
// changes when RewriteConsoleVariable runs afterwards.
VOID ApplyConsoleChecks(const CHAR16 *ConsoleName, BmmData *Current) {
  const UINTN S = SideNamed(ConsoleName);
  if (S >= 3) {
    return;
  }
  const UINT8 *Marks = ConsoleMarks(Current, S);
  UINTN Position = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(kSides[S].Menu))) {
    if (Position < kBmmMaxEntries) {
      static_cast<BmmConsoleContext *>(Item.Context)->IsActive = Marks[Position] != 0;
    }
    ++Position;
  }
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    if (Position < kBmmMaxEntries) {
      static_cast<BmmTerminalContext *>(Item.Context)->*kSides[S].Selected = Marks[Position] != 0;
    }
    ++Position;
  }
}

// The new value is written over the old one in one SetVariable, so a failed write leaves the
// previous consoles in place; only a selection of nothing deletes the variable.
EFI_STATUS RewriteConsoleVariable(const CHAR16 *Name, BmmList *ConsoleMenu,
                                  EFI_FORM_ID ConsoleFormId) {
  // The form picks only which terminal flag is read. Name and ConsoleMenu come separately from the
  // caller, and all three must belong to the same console.
  const UINTN S = SideOfForm(ConsoleFormId);
  if (S >= 3) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(nullptr);
  // Path starts out null and grows by one instance per call. On failure it keeps what it had, and
  // the caller returns before any variable is touched.
  const auto Add = [&Path](const EFI_DEVICE_PATH_PROTOCOL *Instance) {
    EFI_DEVICE_PATH_PROTOCOL *Longer = AppendPathInstance(Path.Get(), Instance);
    if (Longer == nullptr) {
      return FALSE;
    }
    Path.Reset(Longer);
    return TRUE;
  };
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(ConsoleMenu))) {
    auto *Console = static_cast<BmmConsoleContext *>(Item.Context);
    if (Console->IsActive && !Add(Console->DevicePath)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    auto *Terminal = static_cast<BmmTerminalContext *>(Item.Context);
    if (!(Terminal->*kSides[S].Selected)) {
      continue;
    }
    // The type node goes onto a path of its own, held by WithType for this turn of the loop.
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> WithType(
        AppendTerminalNode(Terminal->DevicePath, Terminal->TerminalType));
    if (WithType.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The attributes must be in place before Add, since WithType is gone at the end of the turn
    // and only what Path took over reaches the variable.
    ApplyTerminalToPath(WithType.Get(), TRUE);
    if (!Add(WithType.Get())) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  CHAR16 *VariableName = const_cast<CHAR16 *>(Name);
  // Path is still null only when no device and no terminal was checked.
  if (Path.Get() == nullptr) {
    const EFI_STATUS Status = ModuleRuntimeServices->SetVariable(VariableName, &EFI_GLOBAL_VARIABLE,
                                                                 kConsoleAttributes, 0, nullptr);
    // Writing zero bytes deletes the variable; EFI_NOT_FOUND means it was already absent, which is
    // the state wanted.
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return ModuleRuntimeServices->SetVariable(VariableName, &EFI_GLOBAL_VARIABLE, kConsoleAttributes,
                                            MeasureDevicePath(Path.Get()), Path.Get());
}
