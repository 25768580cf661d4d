// The boot maintenance manager's terminal menu: one entry per ISA serial port (a serial I/O
// handle whose path has a PNP0501 node before its first UART node), sorted by the port's UID,
// with the port's serial attributes and the console variables' terminal types. A terminal is
// found at the menu position equal to its UID, so the ports are expected to be numbered 0, 1, 2
// ... without gaps. Also the attribute and terminal-type tables and the attribute questions of
// the "Set COM Attributes" page.
#include "setup/app/BmmTerminals.h"

#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "setup/app/BmmStrings.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/fileexplorer/FileExplorer.h"
#include "setup/helpers/SetupHelpers.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/SerialIo.h"

// Turns serial I/O handles into terminal records and carries their line settings between three
// places: the record, the UART node in the record's own path and the UART nodes of console paths.
// BuildTerminalMenu does the gathering: it sorts the handles, appends the records, pulls settings
// from the console variables and then works out which variables name each terminal.
// ApplyTerminalToPath later sends settings the other way, from records into a path. Both
// directions find a record through TerminalAt on the shared gTerminalMenu, so the menu must be
// built first. The attribute questions work with table row numbers, not with the values in the
// rows.
const BmmAttributeRow kBaudRateRows[kBaudRateRowCount] = {
    {115200, STR_COM_BAUD_115200}, {57600, STR_COM_BAUD_57600}, {38400, STR_COM_BAUD_38400},
    {19200, STR_COM_BAUD_19200},   {9600, STR_COM_BAUD_9600},   {7200, STR_COM_BAUD_7200},
    {4800, STR_COM_BAUD_4800},     {3600, STR_COM_BAUD_3600},   {2400, STR_COM_BAUD_2400},
    {2000, STR_COM_BAUD_2000},     {1800, STR_COM_BAUD_1800},   {1200, STR_COM_BAUD_1200},
    {600, STR_COM_BAUD_600},       {300, STR_COM_BAUD_300},     {150, STR_COM_BAUD_150},
    {134, STR_COM_BAUD_134},       {110, STR_COM_BAUD_110},     {75, STR_COM_BAUD_75},
    {50, STR_COM_BAUD_50}};
// Row and value differ by five here: row 3 holds 8 data bits, and AppendComAttributeQuestions
// names that row as its default.
const BmmAttributeRow kDataBitsRows[kDataBitsRowCount] = {{5, STR_COM_DATA_BITS_5},
                                                          {6, STR_COM_DATA_BITS_6},
                                                          {7, STR_COM_DATA_BITS_7},
                                                          {8, STR_COM_DATA_BITS_8}};
// The values are the UEFI parity codes, which reserve 0 for the device default; that code has no
// row, so row 0 is value 1, no parity.
const BmmAttributeRow kParityRows[kParityRowCount] = {
    {1, STR_COM_NONE}, {2, STR_COM_EVEN}, {3, STR_COM_ODD}, {4, STR_COM_MARK}, {5, STR_COM_SPACE}};
// The values are UEFI codes, not bit counts: 2 means one and a half stop bits and 3 means two.
const BmmAttributeRow kStopBitsRows[kStopBitsRowCount] = {
    {1, STR_COM_ONE}, {2, STR_COM_ONE_HALF}, {3, STR_COM_TWO}};
const BmmFlowControlRow kFlowControlRows[kFlowControlRowCount] = {{0, STR_COM_NONE},
                                                                  {1, STR_COM_HARDWARE}};
// The row number is the terminal type kept in TerminalType, and the same rows serve to recognise a
// terminal node and to create one. Reordering them changes the meaning of type numbers already
// held.
const BmmTerminalTypeRow kTerminalTypeRows[kTerminalTypeRowCount] = {
    {EFI_PC_ANSI_GUID, STR_COM_TYPE_PC_ANSI},
    {EFI_VT_100_GUID, STR_COM_TYPE_VT_100},
    {EFI_VT_100_PLUS_GUID, STR_COM_TYPE_VT_100_PLUS},
    {EFI_VT_UTF8_GUID, STR_COM_TYPE_VT_UTF8},
    {{0x7d916d80, 0x5bb1, 0x458c, {0xa4, 0x8f, 0xe2, 0x5f, 0xdd, 0x51, 0xef, 0x94}},
     STR_COM_TYPE_TTY_TERM},
    {{0xe4364a7f, 0xf825, 0x430e, {0x9d, 0x3a, 0x9c, 0x9b, 0xe6, 0x81, 0x7c, 0xa5}},
     STR_COM_TYPE_LINUX},
    {{0xfbfca56b, 0xbb36, 0x4b78, {0xaa, 0xab, 0xbe, 0x1b, 0x97, 0xec, 0x7c, 0xcb}},
     STR_COM_TYPE_XTERM_R6},
    {{0x8e46dddd, 0x3d49, 0x4a9d, {0xb8, 0x75, 0x3c, 0x08, 0x6f, 0x6a, 0xa2, 0xbd}},
     STR_COM_TYPE_VT_400},
    {{0xfc7dd6e0, 0x813c, 0x434d, {0xb4, 0xda, 0x3b, 0xd6, 0x49, 0xe9, 0xe1, 0x5a}},
     STR_COM_TYPE_SCO}};

namespace {

// A compressed EISA identifier: the low half 0x41D0 encodes the letters PNP and the high half is
// the product number 0x0501.
constexpr UINT32 kIsaSerialHid = 0x050141D0; // PNP0501
constexpr UINT8 kFlagCallback = EFI_IFR_FLAG_CALLBACK;

ListLink *HeadOf(BmmList *Menu) {
  return StaticListHead(&Menu->Head);
}

BOOLEAN IsUartNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return GetNodeType(Node) == MESSAGING_DEVICE_PATH && GetNodeSubType(Node) == MSG_UART_DP;
}

// An ACPI node has a 4-byte header, the HID at 4 and the UID at 8. Call this after
// IsIsaSerialPortNode has accepted the node, since that test guarantees the 12 bytes. Nodes follow
// one another without padding, hence the unaligned load.
UINT32 UidOfNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return LoadUnaligned32(reinterpret_cast<const UINT8 *>(Node) + 8);
}

// The UART node's fields: u64 BaudRate at 8, u8 DataBits, Parity and StopBits at 16, 17, 18.
VOID StoreUartAttributes(EFI_DEVICE_PATH_PROTOCOL *Node, const BmmTerminalContext *Terminal) {
  auto *Bytes = reinterpret_cast<UINT8 *>(Node);
  StoreUnaligned64(Bytes + 8, Terminal->BaudRate);
  Bytes[16] = Terminal->DataBits;
  Bytes[17] = Terminal->Parity;
  Bytes[18] = Terminal->StopBits;
}

VOID LoadUartAttributes(const EFI_DEVICE_PATH_PROTOCOL *Node, BmmTerminalContext *Terminal) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Node);
  Terminal->BaudRate = LoadUnaligned64(Bytes + 8);
  Terminal->DataBits = Bytes[16];
  Terminal->Parity = Bytes[17];
  Terminal->StopBits = Bytes[18];
}

// The first UART node after the first node of Path; NULL when there is none.
EFI_DEVICE_PATH_PROTOCOL *FirstUartAfterFirstNode(EFI_DEVICE_PATH_PROTOCOL *Path) {
  // An empty path has to be caught here, because the loop starts by stepping over the first node
  // and would otherwise step past the end node.
  if (Path == nullptr || IsEndOfPath(Path)) {
    return nullptr;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Node = StepToNextNode(Path); !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (IsUartNode(Node)) {
      return Node;
    }
  }
  return nullptr;
}

// The node before the first UART node of Path, or its last node without one; NULL for an empty
// path.
const EFI_DEVICE_PATH_PROTOCOL *NodeBeforeFirstUart(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Stays NULL if the very first node is a UART node; IsIsaSerialPortNode accepts NULL and answers
  // FALSE, so callers can pass the result straight on.
  const EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (IsUartNode(Node)) {
      return Previous;
    }
    Previous = Node;
  }
  return Previous;
}

// Walks Variable from its second node: an ISA serial port node sets the current UID, a UART node
// hands its attributes to the terminal of that UID (and to the UART node of the terminal's own
// path). A UID with no terminal ends the walk.
VOID TakeAttributesFromVariable(const CHAR16 *Name) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(Name, &Value, &Size))) {
    return;
  }
  // Takes ownership right after the read, so the early returns below release the buffer too.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Owned(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value));
  auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Value);
  // The size must cover one node header before the path can be validated, and the path must have a
  // first node to step over.
  if (Size < sizeof(EFI_DEVICE_PATH_PROTOCOL) || !TestDevicePathValid(Path, Size) ||
      IsEndOfPath(Path)) {
    return;
  }
  // A UART node met before any ISA serial port node counts as belonging to UID 0.
  UINT32 Uid = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = StepToNextNode(Path); !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (IsIsaSerialPortNode(Node)) {
      Uid = UidOfNode(Node);
    } else if (IsUartNode(Node)) {
      BmmTerminalContext *Terminal = TerminalAt(Uid);
      if (Terminal == nullptr) {
        return;
      }
      LoadUartAttributes(Node, Terminal);
      // The terminal's own path follows the record, so that paths later built from it carry the
      // settings found in the variable.
      if (EFI_DEVICE_PATH_PROTOCOL *Own = FirstUartAfterFirstNode(Terminal->DevicePath)) {
        StoreUartAttributes(Own, Terminal);
      }
    }
  }
}

// *Which is set and TerminalType = Type when the terminal's path with that type's node is an
// instance of Variable (a NULL variable matches nothing).
VOID MatchTerminalType(const EFI_DEVICE_PATH_PROTOCOL *Variable,
                       const EFI_DEVICE_PATH_PROTOCOL *WithType, BmmTerminalContext *Terminal,
                       BOOLEAN BmmTerminalContext::*Which, UINT8 Type) {
  // A later match overwrites the type but leaves earlier flags set. With type 0 in ConOut and type
  // 3 in ConIn, both flags end up TRUE and TerminalType is 3.
  if (Variable != nullptr && IsPathInstancePresent(Variable, WithType)) {
    Terminal->*Which = TRUE;
    Terminal->TerminalType = Type;
  }
}

// Sorts Handles by port UID, ascending; a handle without a UID is never moved forward.
VOID SortByPortUid(EFI_HANDLE *Handles, UINTN Count) {
  // A selection sort in which handles without a UID keep their slots and the others are ordered
  // around them. UIDs 2, none, 0 become 0, none, 2; AppendTerminal then drops the middle one, so
  // it takes up no menu position.
  for (UINTN I = 0; I < Count; ++I) {
    UINT32 Uid = 0;
    if (!GetSerialPortUid(Handles[I], &Uid)) {
      continue;
    }
    UINTN Smallest = I;
    UINT32 SmallestUid = Uid;
    for (UINTN J = I + 1; J < Count; ++J) {
      UINT32 Other = 0;
      if (GetSerialPortUid(Handles[J], &Other) && Other < SmallestUid) {
        Smallest = J;
        SmallestUid = Other;
      }
    }
    // Only a later port with a smaller UID changes places.
    if (Smallest != I) {
      EFI_HANDLE Swap = Handles[I];
      Handles[I] = Handles[Smallest];
      Handles[Smallest] = Swap;
    }
  }
}

// The terminal entry of a serial I/O handle; FALSE when it is no ISA serial port, with *Status
// EFI_OUT_OF_RESOURCES when memory ran out.
BOOLEAN AppendTerminal(EFI_HANDLE Handle, EFI_STATUS *Status) {
  UINT32 Uid = 0;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
  // A handle that fails here is passed over, not treated as an error: *Status stays as it was and
  // BuildTerminalMenu goes on with the next handle.
  if (!GetSerialPortUid(Handle, &Uid) ||
      EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Path))) ||
      EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_SERIAL_IO_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Serial)))) {
    return FALSE;
  }
  BmmListItem *Item = NewBmmListItem(BmmContextTerminal);
  if (Item == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }
  auto *Terminal = static_cast<BmmTerminalContext *>(Item->Context);
  Item->OptionNumber = Uid;
  // The record gets its own copy because its UART node is rewritten later, while the path from
  // HandleProtocol belongs to the handle.
  Terminal->DevicePath = CloneDevicePath(Path);
  // A failed clone also leaves the string NULL, so the single test below covers both allocations.
  Item->DisplayString = Terminal->DevicePath != nullptr ? DevicePathToText(Path) : nullptr;
  if (Item->DisplayString == nullptr) {
    FreeBmmListItem(Item);
    *Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }
  RegisterBmmItemStrings(Item);
  // The port's current mode supplies the starting settings; console variables that name the port
  // replace them later in BuildTerminalMenu. The mode's 32-bit fields are narrowed to the single
  // bytes a UART node uses.
  const SERIAL_IO_MODE *Mode = Serial->Mode;
  Terminal->BaudRate = Mode->BaudRate;
  Terminal->DataBits = static_cast<UINT8>(Mode->DataBits);
  Terminal->Parity = static_cast<UINT8>(Mode->Parity);
  Terminal->StopBits = static_cast<UINT8>(Mode->StopBits);
  // Appending comes last, so an item that failed halfway never enters the menu. The position is
  // simply the order of the calls, which is why the handles are sorted beforehand.
  AppendBmmListItem(&gTerminalMenu, Item);
  return TRUE;
}

// The one-of of one attribute table (Values is the first row's value field, Stride the size of a
// row) with the default on row Default.
VOID AppendAttributeOneOf(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, UINT16 Offset,
                          EFI_STRING_ID Prompt, const EFI_STRING_ID *StringIds, UINTN Count,
                          UINTN Default) {
  // The options are collected in a stream of their own, which is passed to the one-of and then
  // destroyed here. If it can't be created, the question is left out of the form.
  IfrOpStream *Options = CreateIfrOpStream();
  if (Options == nullptr) {
    return;
  }
  for (UINTN Row = 0; Row < Count; ++Row) {
    // The option's value is the row number, so choosing 9600 baud stores 4, not 9600. The stored
    // field is one byte wide.
    AppendOneOfOptionOp(Options, StringIds[Row], Row == Default ? EFI_IFR_OPTION_DEFAULT : 0,
                        EFI_IFR_TYPE_NUM_SIZE_8, Row);
  }
  AppendOneOfOp(Ops, QuestionId, kBmmVarStoreId, Offset, Prompt, Prompt, kFlagCallback,
                EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
  DestroyIfrOpStream(Options);
}

// A template because the tables have different row types. The target always has the size of the
// largest table, so one array can be reused; entries past Count keep what the previous table left,
// and the caller must pass the matching row count along.
template <typename Row, UINTN Count>
VOID StringIdsOf(const Row (&Rows)[Count], EFI_STRING_ID (&Ids)[kBaudRateRowCount]) {
  static_assert(Count <= kBaudRateRowCount);
  for (UINTN I = 0; I < Count; ++I) {
    Ids[I] = static_cast<EFI_STRING_ID>(Rows[I].StringId);
  }
}

} // namespace

// The length test comes before the HID is read and also covers the UID at 8 to 11, which UidOfNode
// reads afterwards.
BOOLEAN IsIsaSerialPortNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node != nullptr && GetNodeType(Node) == ACPI_DEVICE_PATH &&
         GetNodeSubType(Node) == ACPI_DP && GetNodeLength(Node) >= 12 &&
         LoadUnaligned32(reinterpret_cast<const UINT8 *>(Node) + 4) == kIsaSerialHid;
}

BOOLEAN GetSerialPortUid(EFI_HANDLE Handle, UINT32 *Uid) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Path))) ||
      Path == nullptr) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = NodeBeforeFirstUart(Path);
  if (!IsIsaSerialPortNode(Node)) {
    return FALSE;
  }
  // A caller that just wants the yes or no may pass NULL; on a FALSE return *Uid is left
  // untouched.
  if (Uid != nullptr) {
    *Uid = UidOfNode(Node);
  }
  return TRUE;
}

BOOLEAN IsTerminalDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 *TerminalType,
                             UINT32 *Uid) {
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *LastUart = nullptr;
  // One pass remembers the last node and whether a UART node was seen. The UART node needn't be
  // directly before the terminal node.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsEndTypeNode(Node);
       Node = StepToNextNode(Node)) {
    LastUart = IsUartNode(Node) ? Node : LastUart;
    Last = Node;
  }
  // The exact length means a header and a GUID with no vendor data after it; a longer messaging
  // vendor node isn't taken for a terminal.
  if (Last == nullptr || LastUart == nullptr || GetNodeType(Last) != MESSAGING_DEVICE_PATH ||
      GetNodeSubType(Last) != MSG_VENDOR_DP || GetNodeLength(Last) != sizeof(VENDOR_DEVICE_PATH)) {
    return FALSE;
  }
  // The node may lie anywhere in the path: its GUID is compared as bytes.
  const UINT8 *Guid = reinterpret_cast<const UINT8 *>(Last) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN Row = 0; Row < kTerminalTypeRowCount; ++Row) {
    if (CompareBytes(Guid, &kTerminalTypeRows[Row].Guid, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    // The port is looked up once the GUID has matched, and both outputs are written together on
    // success. A path with port UID 1, a UART node and the VT-UTF8 node gives type 3 and UID 1.
    const EFI_DEVICE_PATH_PROTOCOL *Port = NodeBeforeFirstUart(Path);
    if (!IsIsaSerialPortNode(Port)) {
      return FALSE;
    }
    *TerminalType = static_cast<UINT8>(Row);
    *Uid = UidOfNode(Port);
    return TRUE;
  }
  return FALSE;
}

// Positions count from 0. Callers that pass a UID rely on the sorted order and must handle NULL,
// since a path can name a port that has no record.
BmmTerminalContext *TerminalAt(UINTN Position) {
  BmmListItem *Item = GetBmmListItem(&gTerminalMenu, Position);
  return Item != nullptr ? static_cast<BmmTerminalContext *>(Item->Context) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *AppendTerminalNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type) {
  // Type indexes the table unchecked and must be below kTerminalTypeRowCount. The node length is
  // stored as a low and a high byte, here 20 and 0.
  VENDOR_DEVICE_PATH Node = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof Node, 0}},
                             kTerminalTypeRows[Type].Guid};
  return AppendNodeToPath(Path, &Node.Header);
}

EFI_STATUS BuildTerminalMenu() {
  // Dropping the old records first lets the menu be rebuilt without duplicates; pointers from
  // earlier TerminalAt calls are no longer valid after this.
  FreeBmmList(&gTerminalMenu);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // On failure the menu stays empty, as it has just been cleared.
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_SERIAL_IO_PROTOCOL_GUID,
                                                       nullptr, &Count, &Handles))) {
    return EFI_UNSUPPORTED;
  }
  PoolPointer<EFI_HANDLE> OwnedHandles(Handles);
  SortByPortUid(Handles, Count);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < Count; ++I) {
    // The result is ignored because FALSE also covers handles that are no ISA serial port; *Status
    // singles out lack of memory. In that case the records appended so far remain in the menu.
    AppendTerminal(Handles[I], &Status);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // This must follow the appending, as it looks records up, and precede the type matching, which
  // compares paths built from the terminals' updated own paths. If the variables disagree about a
  // port, the last one read wins: ErrOut over ConIn over ConOut.
  TakeAttributesFromVariable(u"ConOut");
  TakeAttributesFromVariable(u"ConIn");
  TakeAttributesFromVariable(u"ErrOut");
  VOID *ConOut = nullptr;
  VOID *ConIn = nullptr;
  VOID *ErrOut = nullptr;
  // The results aren't checked: a variable that doesn't exist leaves its pointer NULL, and
  // MatchTerminalType treats that as no match.
  ReadGlobalVariableIntoPool(u"ConOut", &ConOut, nullptr);
  ReadGlobalVariableIntoPool(u"ConIn", &ConIn, nullptr);
  ReadGlobalVariableIntoPool(u"ErrOut", &ErrOut, nullptr);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> OwnedConOut(
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ConOut));
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> OwnedConIn(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ConIn));
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> OwnedErrOut(
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ErrOut));
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    auto *Terminal = static_cast<BmmTerminalContext *>(Item.Context);
    Terminal->IsConIn = FALSE;
    Terminal->IsConOut = FALSE;
    Terminal->IsStdErr = FALSE;
    // Type 0 is also a real row, PC-ANSI, so it doesn't show whether the terminal is in use; the
    // three flags do.
    Terminal->TerminalType = 0;
    for (UINT8 Type = 0; Type < kTerminalTypeRowCount; ++Type) {
      PoolPointer<EFI_DEVICE_PATH_PROTOCOL> WithType(
          AppendTerminalNode(Terminal->DevicePath, Type));
      // A type whose path can't be allocated counts as unmatched, and the remaining types are
      // still tried.
      if (WithType.Get() == nullptr) {
        continue;
      }
      // The types run upwards, so a terminal listed under several types keeps the highest matching
      // row.
      MatchTerminalType(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ConOut), WithType.Get(), Terminal,
                        &BmmTerminalContext::IsConOut, Type);
      MatchTerminalType(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ConIn), WithType.Get(), Terminal,
                        &BmmTerminalContext::IsConIn, Type);
      MatchTerminalType(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ErrOut), WithType.Get(), Terminal,
                        &BmmTerminalContext::IsStdErr, Type);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ApplyTerminalToPath(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN AlsoTerminalPath) {
  if (Path == nullptr || IsEndOfPath(Path)) {
    return EFI_SUCCESS;
  }
  UINT32 Uid = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = StepToNextNode(Path); !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (IsIsaSerialPortNode(Node)) {
      Uid = UidOfNode(Node);
    } else if (IsUartNode(Node)) {
      BmmTerminalContext *Terminal = TerminalAt(Uid);
      if (Terminal == nullptr) {
        // Unlike TakeAttributesFromVariable, an unknown UID doesn't end the walk, so later ports
        // in the path still get their settings.
        continue;
      }
      StoreUartAttributes(Node, Terminal);
      if (AlsoTerminalPath) {
        if (EFI_DEVICE_PATH_PROTOCOL *Own = FirstUartAfterFirstNode(Terminal->DevicePath)) {
          StoreUartAttributes(Own, Terminal);
        }
        // In this mode the first UART node with a known terminal is the last one written; without
        // AlsoTerminalPath the walk updates the later ones too.
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

VOID AppendComAttributeQuestions(IfrOpStream *Ops, UINTN T) {
  EFI_STRING_ID Ids[kBaudRateRowCount] = {};
  // Each terminal has its own question id and its own byte in the row arrays: T = 2 gives the
  // third id after the base and the third element.
  const auto At = [T](UINT16 Base) { return static_cast<UINT16>(Base + T); };
  StringIdsOf(kBaudRateRows, Ids);
  // Ids is refilled before each question, so a refill and its question must stay together. The
  // last argument is the default row; here row 0 is 115200 baud.
  AppendAttributeOneOf(Ops, At(kBmmComBaudId), At(BMM_OFFSET(TermBaudRow)), STR_COM_BAUD_RATE, Ids,
                       kBaudRateRowCount, 0);
  StringIdsOf(kDataBitsRows, Ids);
  // Row 3 is 8 data bits. With row 0 for parity and stop bits below, the defaults come to 115200
  // baud, 8 data bits, no parity and one stop bit.
  AppendAttributeOneOf(Ops, At(kBmmComDataBitsId), At(BMM_OFFSET(TermDataBitsRow)),
                       STR_COM_DATA_BITS, Ids, kDataBitsRowCount, 3);
  StringIdsOf(kParityRows, Ids);
  AppendAttributeOneOf(Ops, At(kBmmComParityId), At(BMM_OFFSET(TermParityRow)), STR_COM_PARITY, Ids,
                       kParityRowCount, 0);
  StringIdsOf(kStopBitsRows, Ids);
  AppendAttributeOneOf(Ops, At(kBmmComStopBitsId), At(BMM_OFFSET(TermStopBitsRow)),
                       STR_COM_STOP_BITS, Ids, kStopBitsRowCount, 0);
  StringIdsOf(kTerminalTypeRows, Ids);
  AppendAttributeOneOf(Ops, At(kBmmComTypeId), At(BMM_OFFSET(TermTypeRow)), STR_COM_TERMI_TYPE, Ids,
                       kTerminalTypeRowCount, 0);
  StringIdsOf(kFlowControlRows, Ids);
  AppendAttributeOneOf(Ops, At(kBmmComFlowId), At(BMM_OFFSET(TermFlowControl)),
                       STR_COM_FLOW_CONTROL, Ids, kFlowControlRowCount, 0);
}
