// The boot maintenance manager's menus: the records every menu shares, the boot and driver option
// menus read from the variables, the order arrays of BmmData, the free option number search and
// the "BootNext", "BootOrder" and "DriverOrder" updates. The order arrays hold at most 100
// values; options past them keep their place in the variables.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/Bmm.h"

namespace {

// Keeps each menu as a linked list of pool entries and turns the operator's choices into writes of
// the global boot variables. An entry is made by NewBmmListItem, filled, and linked by
// AppendBmmListItem, after which FreeBmmList frees it. Two encodings must not be mixed: the order
// arrays hold the option number plus 1, with 0 as the end, while Current.BootNext holds a position
// in gBootOptionMenu. The order updates rebuild their menu after the write, so entry pointers
// taken before such a call must not be used after it.
constexpr UINT64 kMenuSignature = 0x756e656d; // "menu"
constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

ListLink *HeadOf(BmmList *Menu) {
  return StaticListHead(&Menu->Head);
}

// The u16 device type after the header of a legacy option's first node.
UINT16 LegacyDeviceType(const BmmLoadOptionContext *Option) {
  return LoadUnaligned16(reinterpret_cast<const UINT8 *>(Option->FilePath) + 4);
}

// Stores the option number plus 1, because 0 marks the end of the array: Boot0000 becomes 1 and
// Boot0003 becomes 4. Zeroing the array first provides that end mark whenever fewer than
// kBmmMaxEntries values are written.
VOID FillOptionOrder(BmmList *Menu, UINT32 *Array) {
  ZeroBytes(Array, kBmmMaxEntries * sizeof(UINT32));
  UINTN Written = 0;
  BOOLEAN HaveLegacy = FALSE;
  UINT16 LastLegacyType = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(Menu))) {
    if (Written >= kBmmMaxEntries) {
      break;
    }
    const BmmLoadOptionContext *Option = Item.Option();
    if (Option->IsLegacy) {
      const UINT16 Type = LegacyDeviceType(Option);
      // A legacy option of the same device type as the last one taken adds no value, even with
      // other options in between. Types 2, 2, 3, 2 give three values, since just the latest type
      // is remembered.
      if (HaveLegacy && Type == LastLegacyType) {
        continue;
      }
      HaveLegacy = TRUE;
      LastLegacyType = Type;
    }
    Array[Written++] = static_cast<UINT32>(Item.OptionNumber + 1);
  }
}

// Asks with size 0 and no buffer, so EFI_BUFFER_TOO_SMALL is the normal answer for a variable that
// exists. Any other error, not just EFI_NOT_FOUND, counts as absent.
BOOLEAN VariableExists(const CHAR16 *Name) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  const EFI_STATUS Status = ModuleRuntimeServices->GetVariable(
      const_cast<CHAR16 *>(Name), &EFI_GLOBAL_VARIABLE, &Attributes, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS;
}

EFI_STATUS DeleteGlobalVariable(const CHAR16 *Name) {
  return ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(Name), &EFI_GLOBAL_VARIABLE, 0, 0,
                                            nullptr);
}

} // namespace

BmmList gBootOptionMenu = {kMenuSignature, {}, 0};
BmmList gDriverOptionMenu = {kMenuSignature, {}, 0};
BmmList gDriverHandleMenu = {kMenuSignature, {}, 0};
BmmList gTerminalMenu = {kMenuSignature, {}, 0};
BmmList gConInMenu = {kMenuSignature, {}, 0};
BmmList gConOutMenu = {kMenuSignature, {}, 0};
BmmList gErrOutMenu = {kMenuSignature, {}, 0};

// Returns a zeroed, unlinked entry that the caller owns, or nullptr for an unknown kind or a
// failed allocation. ContextKind must keep matching the block allocated here, because
// FreeBmmListItem picks its cast by it.
BmmListItem *NewBmmListItem(UINT64 Kind) {
  UINTN ContextSize = 0;
  switch (Kind) {
  case BmmContextLoadOption:
    ContextSize = sizeof(BmmLoadOptionContext);
    break;
  case BmmContextConsole:
    ContextSize = sizeof(BmmConsoleContext);
    break;
  case BmmContextHandle:
    ContextSize = sizeof(BmmHandleContext);
    break;
  case BmmContextTerminal:
    ContextSize = sizeof(BmmTerminalContext);
    break;
  default:
    return nullptr;
  }
  auto *Item = static_cast<BmmListItem *>(ObtainZeroedPool(sizeof(BmmListItem)));
  if (Item == nullptr) {
    return nullptr;
  }
  Item->Context = ObtainZeroedPool(ContextSize);
  if (Item->Context == nullptr) {
    ReleasePool(Item);
    return nullptr;
  }
  Item->Signature = BmmListItem::SignatureValue;
  Item->ContextKind = Kind;
  return Item;
}

// Releases from the inside out: the context's buffers, the context, the strings, then the entry.
// It does not unlink, so a linked entry must be taken out of its menu first. The option's
// Description is left alone because it is the same block as DisplayString.
VOID FreeBmmListItem(BmmListItem *Item) {
  if (Item == nullptr) {
    return;
  }
  if (Item->Context != nullptr) {
    switch (Item->ContextKind) {
    case BmmContextLoadOption:
      if (Item->Option()->FilePath != nullptr) {
        ReleasePool(Item->Option()->FilePath);
      }
      if (Item->Option()->OptionalData != nullptr) {
        ReleasePool(Item->Option()->OptionalData);
      }
      break;
    case BmmContextConsole:
      if (auto *Console = static_cast<BmmConsoleContext *>(Item->Context);
          Console->DevicePath != nullptr) {
        ReleasePool(Console->DevicePath);
      }
      break;
    case BmmContextTerminal:
      if (auto *Terminal = static_cast<BmmTerminalContext *>(Item->Context);
          Terminal->DevicePath != nullptr) {
        ReleasePool(Terminal->DevicePath);
      }
      break;
    default:
      break;
    }
    ReleasePool(Item->Context);
  }
  if (Item->DisplayString != nullptr) {
    ReleasePool(Item->DisplayString);
  }
  if (Item->HelpString != nullptr) {
    ReleasePool(Item->HelpString);
  }
  ReleasePool(Item);
}

// Position counts from 0. Reaching the head means the menu is too short: position 2 of a two-entry
// menu, or any position of an empty one, gives nullptr.
BmmListItem *GetBmmListItem(BmmList *Menu, UINTN Position) {
  ListLink *Head = HeadOf(Menu);
  ListLink *Node = PeekListFront(Head);
  for (UINTN I = 0; I < Position && !IsListHead(Head, Node); ++I) {
    Node = StepListForward(Head, Node);
  }
  if (IsListHead(Head, Node)) {
    return nullptr;
  }
  BmmListItem *Item = ListRecord<BmmListItem, &BmmListItem::Link>(Node);
  return Item->Signature == BmmListItem::SignatureValue ? Item : nullptr;
}

// ListRange has to have fetched the next link before the body runs, since the body frees the node
// it stands on. The menu can be filled again afterwards.
VOID FreeBmmList(BmmList *Menu) {
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(Menu))) {
    UnlinkNode(&Item.Link);
    FreeBmmListItem(&Item);
  }
  Menu->Count = 0;
}

// Hands Item over to the menu. Count must rise with each link, since the update and page code use
// it as a loop limit and as the test for an empty menu.
VOID AppendBmmListItem(BmmList *Menu, BmmListItem *Item) {
  LinkAtBack(HeadOf(Menu), &Item->Link);
  ++Menu->Count;
}

// Both strings must be set before this runs. Without a help text the display text serves as help;
// with neither, both ids are 0.
VOID RegisterBmmItemStrings(BmmListItem *Item) {
  Item->DisplayStringId =
      Item->DisplayString != nullptr
          ? StoreHiiString(gBmmPrivate.HiiHandle, 0, Item->DisplayString, nullptr)
          : 0;
  Item->HelpStringId = Item->HelpString != nullptr
                           ? StoreHiiString(gBmmPrivate.HiiHandle, 0, Item->HelpString, nullptr)
                           : Item->DisplayStringId;
}

// Fills a load-option entry of kind 0 from the raw EFI_LOAD_OPTION of its variable.
BOOLEAN FillOptionItemFromVariable(BmmListItem *Item, const UINT8 *Data, UINTN Size) {
  // The packed layout is a u32 of attributes at 0, a u16 path length at 4 and the description at
  // 6, then the path list and the optional data.
  BmmLoadOptionContext *Option = Item->Option();
  Option->Attributes = LoadUnaligned32(Data);
  Option->FilePathListLength = LoadUnaligned16(Data + 4);
  const auto *Description = reinterpret_cast<const CHAR16 *>(Data + 6);
  const UINTN DescriptionSize = MeasureWideString(Description);
  Item->DisplayString = static_cast<CHAR16 *>(DuplicateIntoPool(DescriptionSize, Description));
  // Borrows the DisplayString block, so it must not be freed on its own or used after that string
  // is gone.
  Option->Description = Item->DisplayString;
  const UINT8 *Path = Data + 6 + DescriptionSize;
  Option->FilePath =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DuplicateIntoPool(Option->FilePathListLength, Path));
  // On FALSE the entry keeps what was copied so far, and FreeBmmListItem skips the pointers that
  // are still null.
  if (Item->DisplayString == nullptr || Option->FilePath == nullptr) {
    return FALSE;
  }
  Option->IsLegacy =
      Option->FilePath->Type == BBS_DEVICE_PATH && Option->FilePath->SubType == BBS_BBS_DP;
  // Bytes past the path list are optional data. With the description "Shell", 12 bytes including
  // its terminator, and a 40-byte path list, Used is 58: a 60-byte variable has 2 bytes of it, a
  // 58-byte one leaves OptionalData null.
  const UINTN Used = 6 + DescriptionSize + Option->FilePathListLength;
  if (Size > Used) {
    Option->OptionalData = static_cast<UINT8 *>(DuplicateIntoPool(Size - Used, Data + Used));
    if (Option->OptionalData == nullptr) {
      return FALSE;
    }
  }
  Item->HelpString = RenderDevicePathText(Option->FilePath, FALSE, TRUE);
  RegisterBmmItemStrings(Item);
  return TRUE;
}

VOID FillBootOptionOrder(BmmPrivate *Private) {
  FillOptionOrder(&gBootOptionMenu, Private->Current.BootOrderList);
}

VOID FillDriverOptionOrder(BmmPrivate *Private) {
  FillOptionOrder(&gDriverOptionMenu, Private->Current.DriverOrderList);
}

// A number is free only if the order variable does not list it and its own variable does not
// exist. With BootOrder holding 0 and 1 and a Boot0002 that is in no order, the result is 3. The
// result 0x10000 fits no option number and means that none is free.
UINT32 FindUnusedOptionNumber(const CHAR16 *Prefix) {
  CHAR16 OrderName[20];
  FormatToBuffer(OrderName, sizeof OrderName, u"%sOrder", Prefix);
  UINT16 *Order = nullptr;
  UINTN OrderSize = 0;
  ReadGlobalVariableIntoPool(OrderName, reinterpret_cast<VOID **>(&Order), &OrderSize);
  PoolPointer<UINT16> OrderBuffer(Order);
  // N is wider than 16 bits because a UINT16 would wrap from 0xFFFF to 0 and the loop would not
  // end.
  for (UINT32 N = 0; N <= 0xFFFF; ++N) {
    BOOLEAN Listed = FALSE;
    for (UINTN I = 0; I < OrderSize / sizeof(UINT16) && !Listed; ++I) {
      Listed = LoadUnaligned16(Order + I) == N;
    }
    if (Listed) {
      continue;
    }
    CHAR16 OptionName[20];
    FormatToBuffer(OptionName, sizeof OptionName, u"%s%04x", Prefix, UINTN(N));
    if (!VariableExists(OptionName)) {
      return N;
    }
  }
  return 0x10000;
}

UINT32 FindFreeBootNumber() {
  return FindUnusedOptionNumber(u"Boot");
}

UINT32 FindFreeDriverNumber() {
  return FindUnusedOptionNumber(u"Driver");
}

// Current.BootNext is a menu position while the variable takes the option number: position 1 in a
// menu of Boot0003 and Boot0007 writes 7. Clearing all flags first leaves at most one entry
// marked, and none when the position is past the menu.
EFI_STATUS UpdateBootNext(BmmPrivate *Private) {
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gBootOptionMenu))) {
    Item.Option()->IsBootNext = FALSE;
  }
  if (Private->Current.BootNext == kBmmNoBootNext) {
    DeleteGlobalVariable(u"BootNext");
    return EFI_SUCCESS;
  }
  BmmListItem *Item = GetBmmListItem(&gBootOptionMenu, Private->Current.BootNext);
  if (Item == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT16 Number = static_cast<UINT16>(Item->OptionNumber);
  const EFI_STATUS Status =
      ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(u"BootNext"), &EFI_GLOBAL_VARIABLE,
                                         kVariableAttributes, sizeof Number, &Number);
  Item->Option()->IsBootNext = TRUE;
  Private->Saved.BootNext = Private->Current.BootNext;
  return Status;
}

// Rearranges the numbers already in BootOrder and neither adds nor drops one, because the array
// lacks options that are hidden, inactive, merged as legacy or past its limit. The menu is rebuilt
// even if the write fails, and the write's status is returned.
EFI_STATUS UpdateBootOrder(BmmPrivate *Private) {
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(
          ReadGlobalVariableIntoPool(u"BootOrder", reinterpret_cast<VOID **>(&Order), &Size))) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<UINT16> OrderBuffer(Order);
  const UINTN Count = Size / sizeof(UINT16);
  const UINT32 *List = Private->Current.BootOrderList;
  for (UINTN I = 0; I < gBootOptionMenu.Count && I < kBmmMaxEntries && I < Count && List[I] != 0;
       ++I) {
    const UINT16 Number = static_cast<UINT16>(List[I] - 1);
    for (UINTN J = I; J < Count; ++J) {
      if (Order[J] != Number) {
        continue;
      }
      for (UINTN K = J; K > I; --K) {
        Order[K] = Order[K - 1];
      }
      Order[I] = Number;
      break;
    }
  }
  const EFI_STATUS Status = ModuleRuntimeServices->SetVariable(
      const_cast<CHAR16 *>(u"BootOrder"), &EFI_GLOBAL_VARIABLE, kVariableAttributes, Size, Order);
  FreeBmmList(&gBootOptionMenu);
  BuildBootOptionMenu(Private);
  return Status;
}

// Builds the order from the menu alone, where UpdateBootOrder edits the stored one. For a menu of
// 0, 1, 2 and the list 3, 1, the first pass writes 2, 0 and the second adds 1.
EFI_STATUS UpdateDriverOrder(BmmPrivate *Private) {
  const UINTN Count = gDriverOptionMenu.Count;
  // At least one element is requested, so an empty menu does not depend on what a zero-size
  // allocation returns.
  PoolPointer<UINT16> Order(
      static_cast<UINT16 *>(ObtainZeroedPool((Count == 0 ? 1 : Count) * sizeof(UINT16))));
  PoolPointer<BOOLEAN> Taken(
      static_cast<BOOLEAN *>(ObtainZeroedPool((Count == 0 ? 1 : Count) * sizeof(BOOLEAN))));
  if (!Order || !Taken) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The listed values first (each naming a menu entry once), then every entry the list does not
  // reach, in menu order.
  UINTN Written = 0;
  const UINT32 *List = Private->Current.DriverOrderList;
  for (UINTN I = 0; I < Count && I < kBmmMaxEntries && List[I] != 0; ++I) {
    UINTN Position = 0;
    for (BmmListItem &Item :
         ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gDriverOptionMenu))) {
      if (Item.OptionNumber + 1 == List[I] && !Taken[Position]) {
        Taken[Position] = TRUE;
        Order[Written++] = static_cast<UINT16>(Item.OptionNumber);
        break;
      }
      ++Position;
    }
  }
  UINTN Position = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gDriverOptionMenu))) {
    // Position advances for taken entries too, which keeps it in step with the index used for
    // Taken above.
    if (!Taken[Position++] && Written < Count) {
      Order[Written++] = static_cast<UINT16>(Item.OptionNumber);
    }
  }
  // One write replaces the old order, so a refused write leaves it as it was.
  const EFI_STATUS Status = ModuleRuntimeServices->SetVariable(
      const_cast<CHAR16 *>(u"DriverOrder"), &EFI_GLOBAL_VARIABLE, kVariableAttributes,
      Written * sizeof(UINT16), Order.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FreeBmmList(&gDriverOptionMenu);
  BuildDriverOptionMenu(Private);
  return EFI_SUCCESS;
}

EFI_STATUS BuildDriverHandleMenu() {
  // Adding a driver option by handle is not offered (no form leads to its pages).
  return EFI_SUCCESS;
}
