// Test driver: the driver health protocol answering from a table held in the variable
// "HealthTable", one controller ("Test disk N") per row, so that the boot manager's driver health
// pass meets every status a driver can answer. A row is a kind and its count, with flags:
//
//   healthy             always healthy
//   repair N            repair required until repaired; the repair reports N steps
//   stuck               repair required for ever; each repair reports 1 of 1
//   repairfail          the first repair fails (1 of 2 reported), the second mends it
//   repairconfig        repair required, then configuration required until the form is opened
//   config N            configuration required until the form has been opened N times
//   reconnect N         reconnect required until the driver was started N more times
//   nodisconnect        reconnect required, and Stop refuses
//   reboot              reboot required
//   failed              failed, with two message lines
//   +child              the controller gets a healthy child when the driver starts on it
//   +quiet              an empty message list
//
// Other lines: "driver KIND" (healthy, failed or repair) fixes the answer about the driver as a
// whole (by default healthy exactly when every row is); "names 2", "names 1" or "names 0" picks
// which component name protocols the driver has (both forms by default; 1: only the ISO 639-2
// one). Messages come from the driver's own string package (en-US and fr-FR), the form from its
// own formset of the configuration-required GUID. Starts, refused stops and form openings are
// printed, so that a test sees what the pass did.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/BoundedCopy.h"
#include "tests/driverhealth/driver/HealthDriverForms.h"
#include "tests/driverhealth/driver/HealthDriverStrings.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverHealth.h"
#include "uefi/protocol/HiiConfigAccess.h"

namespace {

// One GUID in two roles: the namespace of the "HealthTable" variable, which whoever writes the
// table must use as well, and the vendor GUID of the form's device path.
constexpr EFI_GUID kTableGuid = {
    0x5d2c8e41, 0x7a3b, 0x4c9d, {0x9e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d, 0x6e, 0x7f}};
// Shared by the paths of the rows and of their children, so DiskPath.Number alone keeps those
// paths apart.
constexpr EFI_GUID kDiskGuid = {
    0x9f4e3d2c, 0x1b0a, 0x4f8e, {0x8d, 0x7c, 0x6b, 0x5a, 0x49, 0x38, 0x27, 0x16}};
// The size of gRows. ParseLine adds no row beyond it, so row numbers run from 1 to 8.
constexpr UINTN kMaxRows = 8;

enum class Kind {
  Healthy,
  Repair,
  Stuck,
  RepairFail,
  RepairConfig,
  Config,
  Reconnect,
  NoDisconnect,
  Reboot,
  Failed
};

#pragma pack(push, 1)
// Packed because a device path is walked by the byte lengths in its node headers: Number must
// directly follow the vendor node as its data, and End must directly follow Number.
struct DiskPath {
  VENDOR_DEVICE_PATH Vendor;
  UINT32 Number; // the row (1-based), the child's with 0x100 added
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The state of one test controller. ImageMain and Start install addresses inside the row as
// protocol interfaces, so a row must keep its place in memory while its handles exist.
struct Row {
  Kind What;
  // Its meaning depends on What: repair steps for Repair, form openings for Config and
  // RepairConfig, further starts for Reconnect. The other kinds are answered without it.
  UINT32 Count;
  BOOLEAN WithChild;
  BOOLEAN Quiet;
  // Set by the first successful repair, except for Stuck. It is not cleared again, so Repair and
  // RepairFail rows then stay healthy, while a RepairConfig row moves on to needing the form.
  BOOLEAN Repaired;
  // Counts the repairs tried while the row needed one, the failing one included; this is how
  // RepairFail tells its first attempt from its second.
  UINT32 Repairs;
  // Includes the very first start, which is why StatusOf compares it with Count by ">" and not
  // ">=".
  UINT32 Starts;
  UINT32 Openings; // of the form, counted from the row's own need for it
  // Null until ImageMain installs the row's path and marker, and the key by which FindRow
  // recognises the row afterwards.
  EFI_HANDLE Controller;
  // Null while the row has no child: Start fills it in and Stop clears it.
  EFI_HANDLE Child;
  DiskPath Path;
  DiskPath ChildPath;
  // The value is not read. Its address serves as the interface installed under kMarkerGuid, as
  // ChildMarker's does under kChildMarkerGuid.
  UINT32 Marker;
  UINT32 ChildMarker;
  CHAR16 Name[32];
  CHAR16 FrenchName[40];
  CHAR16 ChildName[40];
  CHAR16 FrenchChildName[48];
};

// Static storage starts zeroed, and ParseLine depends on that: it ORs the flags in and leaves
// handles and counters alone.
Row gRows[kMaxRows];
UINTN gRowCount = 0;
// TRUE once a "driver" line was read; gDriverLevel then replaces the answer computed from the
// rows.
BOOLEAN gDriverLevelFixed = FALSE;
EFI_DRIVER_HEALTH_STATUS gDriverLevel = EfiDriverHealthStatusHealthy;
UINTN gNameForms = 2;
// One counter for the whole driver, because all rows share one form. A row measures its own
// openings as the difference from the value it noted in Openings.
UINT32 gFormOpenings = 0;
EFI_HANDLE gImage = nullptr;
EFI_HANDLE gFormHandle = nullptr;
EFI_HII_HANDLE gHii = nullptr;

// Marks the driver's own controllers and children; the driver binding tests for it.
constexpr EFI_GUID kMarkerGuid = {
    0x0e7d6c5b, 0x4a39, 0x4281, {0x90, 0xaf, 0xbe, 0xcd, 0xdc, 0xeb, 0xfa, 0x09}};
// Differs from kMarkerGuid so that Supported fails on a child handle and the driver does not bind
// to its own children.
constexpr EFI_GUID kChildMarkerGuid = {
    0x1f8e7d6c, 0x5b4a, 0x4392, {0xa1, 0xb0, 0xcf, 0xde, 0xed, 0xfc, 0x0b, 0x1a}};

#pragma pack(push, 1)
struct FormPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
// The length is stored low byte first. The vendor node takes 20 bytes, so the high byte is 0.
FormPath gFormPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kTableGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Table parsing ----------------------------------------------------------------------------------

BOOLEAN SameWord(const CHAR8 *Word, const CHAR8 *Literal) {
  // Stops at the first difference or at the end of Word. Both must then stand at their terminator,
  // so "repair" does not match "repairfail": six letters agree, but then 0 meets 'f'.
  while (*Word != 0 && *Word == *Literal) {
    ++Word;
    ++Literal;
  }
  return *Word == 0 && *Literal == 0;
}

// A missing word or one that does not start with a digit gives Default. So "repair +quiet", where
// the flag stands in the count's place, still gets one step. Reading ends at the first non-digit.
UINT32 ParseCount(const CHAR8 *Word, UINT32 Default) {
  if (Word == nullptr || *Word < '0' || *Word > '9') {
    return Default;
  }
  UINT32 Value = 0;
  for (; *Word >= '0' && *Word <= '9'; ++Word) {
    Value = Value * 10 + UINT32(*Word - '0');
  }
  return Value;
}

struct KindName {
  const CHAR8 *Word;
  Kind What;
  UINT32 DefaultCount;
};
// The last column is the count used when the row names none. The order of entries does not matter,
// since SameWord compares whole words.
constexpr KindName kKinds[] = {
    {"healthy", Kind::Healthy, 0},
    {"repair", Kind::Repair, 1},
    {"stuck", Kind::Stuck, 1},
    {"repairfail", Kind::RepairFail, 1},
    {"repairconfig", Kind::RepairConfig, 1},
    {"config", Kind::Config, 1},
    {"reconnect", Kind::Reconnect, 1},
    {"nodisconnect", Kind::NoDisconnect, 0},
    {"reboot", Kind::Reboot, 0},
    {"failed", Kind::Failed, 0},
};

// Splits Line into blank-separated words in place.
UINTN SplitWords(CHAR8 *Line, CHAR8 **Words, UINTN Max) {
  UINTN N = 0;
  while (*Line != 0) {
    // Overwriting the blanks with 0 also terminates the word before them, so the stored pointers
    // become separate strings inside Line.
    while (*Line == ' ' || *Line == '\t') {
      *Line++ = 0;
    }
    // Blanks at the end of a line lead here; without the check an empty word would be stored.
    if (*Line == 0) {
      break;
    }
    // Words beyond Max are walked over but not stored, so the result never exceeds the size of the
    // caller's array.
    if (N < Max) {
      Words[N++] = Line;
    }
    while (*Line != 0 && *Line != ' ' && *Line != '\t') {
      ++Line;
    }
  }
  return N;
}

// Writes the last two decimal digits at most: 7 gives "7" and 12 gives "12". Row numbers end at
// kMaxRows, so nothing is cut off.
VOID AppendNumber(CHAR16 *Text, UINTN Max, UINT32 Number) {
  CHAR16 Digits[4] = {CHAR16(u'0' + Number % 10), 0, 0, 0};
  if (Number >= 10) {
    Digits[0] = CHAR16(u'0' + Number / 10 % 10);
    Digits[1] = CHAR16(u'0' + Number % 10);
  }
  AppendWideBounded(Text, Max, Digits);
}

// Name must be complete before ChildName is copied from it. Row 3 becomes "Test disk 3" with the
// child "Test disk 3 child", and in French "Disque de test 3" with "Enfant du disque de test 3".
VOID NameRow(Row &R, UINT32 Number) {
  CopyWideBounded(R.Name, 32, u"Test disk ");
  AppendNumber(R.Name, 32, Number);
  CopyWideBounded(R.FrenchName, 40, u"Disque de test ");
  AppendNumber(R.FrenchName, 40, Number);
  CopyWideBounded(R.ChildName, 40, R.Name);
  AppendWideBounded(R.ChildName, 40, u" child");
  CopyWideBounded(R.FrenchChildName, 48, u"Enfant du disque de test ");
  AppendNumber(R.FrenchChildName, 48, Number);
}

VOID BuildDiskPath(DiskPath &Path, UINT32 Number) {
  // The node's length covers the vendor node and the 4 bytes of Number: 20 + 4 = 24. Without the
  // 4, a reader would take Number for the next node's header.
  Path.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH) + 4, 0}};
  Path.Vendor.Guid = kDiskGuid;
  Path.Number = Number;
  Path.End = {
      END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
}

// Cuts Line up in place, so the words in W are valid only as long as the table buffer is.
VOID ParseLine(CHAR8 *Line) {
  CHAR8 *W[6] = {};
  UINTN N = SplitWords(Line, W, 6);
  // N is tested first because W[0] is null for a blank line.
  if (N == 0 || W[0][0] == '#') {
    return;
  }
  if (SameWord(W[0], "names")) {
    gNameForms = ParseCount(N > 1 ? W[1] : nullptr, 2);
    return;
  }
  if (SameWord(W[0], "driver") && N > 1) {
    gDriverLevelFixed = TRUE;
    // Words other than "failed" and "repair" select healthy.
    gDriverLevel = SameWord(W[1], "failed")   ? EfiDriverHealthStatusFailed
                   : SameWord(W[1], "repair") ? EfiDriverHealthStatusRepairRequired
                                              : EfiDriverHealthStatusHealthy;
    return;
  }
  for (const KindName &K : kKinds) {
    if (!SameWord(W[0], K.Word) || gRowCount == kMaxRows) {
      continue;
    }
    Row &R = gRows[gRowCount++];
    R.What = K.What;
    R.Count = ParseCount(N > 1 ? W[1] : nullptr, K.DefaultCount);
    // Starts at the word that may be the count, so flags work with or without one and in either
    // order. A count matches neither flag.
    for (UINTN I = 1; I < N; ++I) {
      R.WithChild |= SameWord(W[I], "+child");
      R.Quiet |= SameWord(W[I], "+quiet");
    }
    // gRowCount was already raised above, so it is the 1-based number of this row.
    NameRow(R, UINT32(gRowCount));
    BuildDiskPath(R.Path, UINT32(gRowCount));
    // Keeps the child's path distinct from every controller's: row 2 has Number 2 and its child
    // 0x102.
    BuildDiskPath(R.ChildPath, UINT32(gRowCount) + 0x100);
    return;
  }
  PrintToConsole(u"health driver: unknown row %a\r\n", W[0]);
}

VOID LoadTable() {
  static CHAR8 Table[2048];
  // Leaves one byte for the terminator written at Table[Size] below.
  UINTN Size = sizeof Table - 1;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ModuleRuntimeServices->GetVariable(u"HealthTable", &kTableGuid, &Attributes, &Size,
                                                   Table))) {
    // A variable that is absent or does not fit counts as an empty table: no rows, and a driver
    // that answers healthy.
    Size = 0;
  }
  Table[Size] = 0;
  CHAR8 *Line = Table;
  // Runs up to and including Size, so that the terminator ends a last line without a line break.
  // For "healthy\r\n" the row is parsed at index 7, and the empty lines found at 8 and 9 are
  // dropped by ParseLine.
  for (UINTN I = 0; I <= Size; ++I) {
    if (Table[I] == '\n' || Table[I] == '\r' || Table[I] == 0) {
      Table[I] = 0;
      ParseLine(Line);
      Line = Table + I + 1;
    }
  }
}

// Health answers -------------------------------------------------------------------------------

Row *FindRow(EFI_HANDLE Controller) {
  for (UINTN I = 0; I < gRowCount; ++I) {
    // The null test keeps a null Controller, which Repair passes on unchecked, from matching a row
    // whose handle is not installed yet.
    if (gRows[I].Controller != nullptr && gRows[I].Controller == Controller) {
      return &gRows[I];
    }
  }
  return nullptr;
}

// Openings of the form since the row began to need it.
BOOLEAN Configured(const Row &R) {
  // With "config 2", Openings is 0 and the second opening satisfies 2 - 0 >= 2. If the form had
  // been opened 3 times before a "repairconfig" row was repaired, Openings is 3 and the fourth
  // opening is the one that counts.
  return gFormOpenings - R.Openings >= R.Count;
}

// Works the status out from the counters and changes nothing, so it can be asked repeatedly; only
// Start, Repair and Callback move a row on.
EFI_DRIVER_HEALTH_STATUS StatusOf(Row &R) {
  switch (R.What) {
  case Kind::Healthy:
    return EfiDriverHealthStatusHealthy;
  case Kind::Repair:
  case Kind::RepairFail:
    return R.Repaired ? EfiDriverHealthStatusHealthy : EfiDriverHealthStatusRepairRequired;
  case Kind::Stuck:
    return EfiDriverHealthStatusRepairRequired;
  case Kind::RepairConfig:
    if (!R.Repaired) {
      return EfiDriverHealthStatusRepairRequired;
    }
    return Configured(R) ? EfiDriverHealthStatusHealthy
                         : EfiDriverHealthStatusConfigurationRequired;
  case Kind::Config:
    return Configured(R) ? EfiDriverHealthStatusHealthy
                         : EfiDriverHealthStatusConfigurationRequired;
  case Kind::Reconnect:
    // For "reconnect 1" the first start gives 1 > 1, still reconnect required; the second gives 2
    // > 1, healthy.
    return R.Starts > R.Count ? EfiDriverHealthStatusHealthy
                              : EfiDriverHealthStatusReconnectRequired;
  case Kind::NoDisconnect:
    return EfiDriverHealthStatusReconnectRequired;
  case Kind::Reboot:
    return EfiDriverHealthStatusRebootRequired;
  case Kind::Failed:
    return EfiDriverHealthStatusFailed;
  }
  // Every enumerator returns above; this covers a value outside the enumeration.
  return EfiDriverHealthStatusFailed;
}

// A pool message list for the answer; NULL for a healthy one.
EFI_DRIVER_HEALTH_HII_MESSAGE *MessagesFor(const Row &R, EFI_DRIVER_HEALTH_STATUS Status) {
  EFI_STRING_ID First = 0;
  EFI_STRING_ID Second = 0;
  switch (Status) {
  case EfiDriverHealthStatusHealthy:
    return nullptr;
  case EfiDriverHealthStatusRepairRequired:
    First = STR_REPAIR;
    break;
  case EfiDriverHealthStatusConfigurationRequired:
    First = STR_CONFIG;
    break;
  case EfiDriverHealthStatusReconnectRequired:
    First = STR_RECONNECT;
    break;
  case EfiDriverHealthStatusRebootRequired:
    First = STR_REBOOT;
    break;
  case EfiDriverHealthStatusFailed:
    First = STR_FAILED;
    Second = STR_FAILED_DETAIL;
    break;
  }
  // Room for two messages at most and the all-zero entry that ends the list. The pool memory
  // passes to the caller of GetHealthStatus.
  auto *List = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(
      ObtainZeroedPool(3 * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE)));
  // A quiet row returns the zeroed list, whose first entry is already the end mark: an empty list,
  // which differs from the null a healthy row gives.
  if (List == nullptr || R.Quiet) {
    return List;
  }
  // The message code holds the line in its upper part and the status in its lower part. Failed is
  // 3 in the UEFI enumeration, so its two lines carry 0x103 and 0x203.
  List[0] = {gHii, First, 0x100 + UINT64(Status)};
  if (Second != 0) {
    List[1] = {gHii, Second, 0x200 + UINT64(Status)};
  }
  return List;
}

EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE Controller,
                                  EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                  EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                  EFI_HII_HANDLE *FormHiiHandle) {
  if (HealthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Controller == nullptr) {
    // A child can only be named together with its controller.
    if (Child != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The answer about the whole driver. One row that is not healthy, whatever its status, makes
    // it repair required, unless a "driver" line fixed the answer.
    EFI_DRIVER_HEALTH_STATUS Whole = EfiDriverHealthStatusHealthy;
    for (UINTN I = 0; I < gRowCount; ++I) {
      if (StatusOf(gRows[I]) != EfiDriverHealthStatusHealthy) {
        Whole = EfiDriverHealthStatusRepairRequired;
      }
    }
    *HealthStatus = gDriverLevelFixed ? gDriverLevel : Whole;
    return EFI_SUCCESS;
  }
  Row *R = FindRow(Controller);
  if (R == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
  // Only the child the row has at present is known. It reports healthy and without messages even
  // while its controller does not.
  if (Child != nullptr) {
    if (Child != R->Child) {
      return EFI_UNSUPPORTED;
    }
  } else {
    Status = StatusOf(*R);
  }
  *HealthStatus = Status;
  if (MessageList != nullptr) {
    *MessageList = Child != nullptr ? nullptr : MessagesFor(*R, Status);
  }
  // The form is offered for configuration required only; for any other status the caller gets
  // null.
  if (FormHiiHandle != nullptr) {
    *FormHiiHandle = Status == EfiDriverHealthStatusConfigurationRequired ? gHii : nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE Child,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
  Row *R = FindRow(Controller);
  if (R == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // A child, or a row that needs no repair, succeeds before any counter changes, so repeating the
  // call on a repaired row has no effect.
  if (Child != nullptr || StatusOf(*R) != EfiDriverHealthStatusRepairRequired) {
    return EFI_SUCCESS;
  }
  ++R->Repairs;
  // Repaired stays FALSE here, so the row goes on asking for repair, and the next call, with
  // Repairs at 2, gets past this test.
  if (R->What == Kind::RepairFail && R->Repairs == 1) {
    if (Notify != nullptr) {
      Notify(1, 2);
    }
    return EFI_DEVICE_ERROR;
  }
  const UINT32 Steps = R->What == Kind::Repair ? R->Count : 1;
  // "repair 3" reports 1 of 3, 2 of 3 and 3 of 3. Without a Notify the loop is skipped and the
  // repair still takes effect.
  for (UINT32 Step = 1; Step <= Steps && Notify != nullptr; ++Step) {
    Notify(Step, Steps);
  }
  if (R->What != Kind::Stuck) {
    R->Repaired = TRUE;
    // From here on only new openings of the form count for a RepairConfig row.
    R->Openings = gFormOpenings;
  }
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL gHealth = {.GetHealthStatus = GetHealthStatus, .Repair = Repair};

// Driver binding ----------------------------------------------------------------------------------

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  // Opening BY_DRIVER tests two things at once: that the handle carries the marker and that no
  // driver holds it yet. The open is undone at once, or Start could not make it for itself.
  VOID *Marker = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    ModuleBootServices->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle,
                                      Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *) {
  Row *R = FindRow(Controller);
  if (R == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // This open is what binds the driver to the controller; it lasts until Stop is called without
  // children.
  VOID *Marker = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Counted only after the open succeeded, so a refused start does not bring a Reconnect row
  // closer to healthy.
  ++R->Starts;
  PrintToConsole(u"health driver: start %s (%d)\r\n", R->Name, R->Starts);
  if (R->WithChild) {
    // A null handle makes the install create a new one, so each start gives the row a new child.
    R->Child = nullptr;
    Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
        &R->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, &R->ChildPath, &kChildMarkerGuid,
        &R->ChildMarker, nullptr);
    if (!EFI_ERROR(Status)) {
      // Records the child as one of this controller's. The firmware finds it through this record
      // when disconnecting and hands it to Stop.
      ModuleBootServices->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle,
                                       R->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                       UINTN NumberOfChildren, EFI_HANDLE *) {
  Row *R = FindRow(Controller);
  if (R == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Refuses before anything is closed, with or without children, so the binding stays whole and
  // the row keeps asking for a reconnect.
  if (R->What == Kind::NoDisconnect) {
    PrintToConsole(u"health driver: stop refused for %s\r\n", R->Name);
    return EFI_DEVICE_ERROR;
  }
  // UEFI stops a bus driver in two calls, first with the child handles and then with none. This
  // part only removes the child; the controller stays open for the second call.
  if (NumberOfChildren != 0) {
    if (R->Child != nullptr) {
      // The child's record must go while its handle still exists, since the handle vanishes with
      // its last protocol.
      ModuleBootServices->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle,
                                        R->Child);
      ModuleBootServices->UninstallMultipleProtocolInterfaces(
          R->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, &R->ChildPath, &kChildMarkerGuid,
          &R->ChildMarker, nullptr);
      // Stops GetHealthStatus and NameOf from accepting the old handle.
      R->Child = nullptr;
    }
    return EFI_SUCCESS;
  }
  return ModuleBootServices->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle,
                                           Controller);
}

// ImageMain must fill in the image and binding handles before this is installed; Supported, Start
// and Stop open and close protocols in the name of DriverBindingHandle.
EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    .Supported = Supported, .Start = Start, .Stop = Stop, .Version = 0x10};

// Component names -------------------------------------------------------------------------------

EFI_STATUS NameOf(EFI_HANDLE Controller, EFI_HANDLE Child, BOOLEAN French, CHAR16 **Name) {
  Row *R = FindRow(Controller);
  // The names handed out below point into the row, so callers may only read them and must not free
  // them.
  if (R == nullptr || (Child != nullptr && Child != R->Child)) {
    return EFI_UNSUPPORTED;
  }
  if (Child != nullptr) {
    *Name = French ? R->FrenchChildName : R->ChildName;
  } else {
    *Name = French ? R->FrenchName : R->Name;
  }
  return EFI_SUCCESS;
}

BOOLEAN IsLanguage(const CHAR8 *Language, const CHAR8 *Tag) {
  return Language != nullptr && SameWord(Language, Tag);
}

EFI_STATUS EFIAPI DriverName2(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *, CHAR16 **Name) {
  *Name = const_cast<CHAR16 *>(u"Driver health test driver");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller,
                                  EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
  // Tags must match exactly, including case; a null language is refused as well.
  if (!IsLanguage(Language, "en-US") && !IsLanguage(Language, "fr-FR")) {
    return EFI_UNSUPPORTED;
  }
  return NameOf(Controller, Child, IsLanguage(Language, "fr-FR"), Name);
}
EFI_STATUS EFIAPI DriverName1(EFI_COMPONENT_NAME_PROTOCOL *, const CHAR8 *, CHAR16 **Name) {
  *Name = const_cast<CHAR16 *>(u"Driver health test driver");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ControllerName1(EFI_COMPONENT_NAME_PROTOCOL *, EFI_HANDLE Controller,
                                  EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
  if (!IsLanguage(Language, "eng") && !IsLanguage(Language, "fra")) {
    return EFI_UNSUPPORTED;
  }
  return NameOf(Controller, Child, IsLanguage(Language, "fra"), Name);
}

// The newer protocol separates its language tags by semicolons, while the older one below runs
// three-letter codes together.
EFI_COMPONENT_NAME2_PROTOCOL gNames2 = {DriverName2, ControllerName2, "en-US;fr-FR"};
EFI_COMPONENT_NAME_PROTOCOL gNames1 = {DriverName1, ControllerName1, "engfra"};

// The form's owner -----------------------------------------------------------------------------

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *) {
  // Pointing Progress at the start of the string says that none of it was processed; the form has
  // no settings to read or write.
  if (Progress != nullptr) {
    *Progress = Request;
  }
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Config,
                              EFI_STRING *Progress) {
  if (Progress != nullptr) {
    *Progress = Config;
  }
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *) {
  // Only the opening of a form counts as configuring; other browser actions succeed without
  // effect.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    ++gFormOpenings;
    PrintToConsole(u"health driver: configuration form opened (%d)\r\n", gFormOpenings);
  }
  return EFI_SUCCESS;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL gAccess = {
    .ExtractConfig = ExtractConfig, .RouteConfig = RouteConfig, .Callback = Callback};

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindHiiProtocols, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

// The order matters: the table comes first because it decides the rows, then the form and its
// strings, then the controllers, and the binding only when all it serves exists. Connecting comes
// last.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  gImage = ImageHandle;
  LoadTable();
  // The configuration access goes on the handle the package list is published for, which is how
  // the form browser finds Callback.
  EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gFormHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gFormPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHii = PublishHiiPackageList(&HealthDriverPackageListGuid, gFormHandle, HealthDriverFormsPackages,
                               HealthDriverStringPackages, nullptr);
  if (gHii == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < gRowCount; ++I) {
    Row &R = gRows[I];
    // R.Controller is still null, so every row gets a handle of its own; from here on FindRow
    // knows it.
    Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
        &R.Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &R.Path, &kMarkerGuid, &R.Marker, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gBinding,
      &EFI_DRIVER_HEALTH_PROTOCOL_GUID, &gHealth, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The name protocols go on the image handle, the same one that carries the binding, since that
  // is where they are looked up for a driver.
  EFI_HANDLE Handle = ImageHandle;
  if (gNameForms >= 2) {
    ModuleBootServices->InstallProtocolInterface(&Handle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
                                                 EFI_NATIVE_INTERFACE, &gNames2);
  }
  if (gNameForms >= 1) {
    ModuleBootServices->InstallProtocolInterface(&Handle, &EFI_COMPONENT_NAME_PROTOCOL_GUID,
                                                 EFI_NATIVE_INTERFACE, &gNames1);
  }
  // Gives each controller its first start, so a "reconnect 1" row has Starts at 1 afterwards and
  // still needs one more.
  for (UINTN I = 0; I < gRowCount; ++I) {
    ModuleBootServices->ConnectController(gRows[I].Controller, nullptr, nullptr, FALSE);
  }
  return EFI_SUCCESS;
}
