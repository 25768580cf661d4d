// dmem: dumps system memory or memory-mapped I/O as hex; for the EFI system table it also lists
// the services and the configuration tables it knows, and with -verbose decodes three of them.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "uefi/protocol/PciRootBridgeIo.h"

namespace {

// Prints a hex dump of a memory range, read straight from memory or, with -mmio, through a PCI
// root bridge. DmemCommand checks the arguments and settles address and size, and without
// arguments the range starts at the system table. When the dumped address is that of the system
// table, it goes on to collect configuration table pointers into an array indexed by TableSlot and
// prints them. With -verbose, three of those pointers go to decoders that run one after another,
// each starting only if the one before returned SHELL_SUCCESS.
const OptionDefinition kDmemOptions[] = {
    {u"-mmio", OptionKind::Flag}, {u"-verbose", OptionKind::Flag}, {nullptr, OptionKind::Flag}};

// The values index the Tables array in DmemCommand, so they must run from zero without gaps.
// TableSlots stays last because it gives that array its length.
enum TableSlot : UINTN {
  AcpiTable,
  Acpi20Table,
  MpsTable,
  SmbiosTable,
  MemoryAttributeTable,
  RtPropertiesTable,
  SystemResourceTable,
  DebugImageInfoTable,
  ImageExecutionInfoTable,
  JsonConfigDataTable,
  JsonCapsuleDataTable,
  JsonCapsuleResultsTable,
  HiiDatabaseExportBuffer,
  ConformanceProfileTable,
  TableSlots
};

struct KnownTable {
  EFI_GUID Guid;
  TableSlot Slot;
};

// Maps a vendor GUID to the slot that holds its pointer. Several GUIDs may share a slot: two lead
// to SmbiosTable, and if a system has both, the one later in its configuration table is shown.
const KnownTable kKnownTables[] = {
    {{0xeb9d2d30, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}}, AcpiTable},
    {{0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}}, Acpi20Table},
    {{0xeb9d2d2f, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}}, MpsTable},
    {{0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}}, SmbiosTable},
    {{0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}}, SmbiosTable},
    {{0xdcfa911d, 0x26eb, 0x469f, {0xa2, 0x20, 0x38, 0xb7, 0xdc, 0x46, 0x12, 0x20}},
     MemoryAttributeTable},
    {{0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}},
     RtPropertiesTable},
    {{0xb122a263, 0x3661, 0x4f68, {0x99, 0x29, 0x78, 0xf8, 0xb0, 0xd6, 0x21, 0x80}},
     SystemResourceTable},
    {{0x49152e77, 0x1ada, 0x4764, {0xb7, 0xa2, 0x7a, 0xfe, 0xfe, 0xd9, 0x5e, 0x8b}},
     DebugImageInfoTable},
    {{0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}},
     ImageExecutionInfoTable},
    {{0x87367f87, 0x1119, 0x41ce, {0xaa, 0xec, 0x8b, 0xe0, 0x11, 0x1f, 0x55, 0x8a}},
     JsonConfigDataTable},
    {{0x35e7a725, 0x8dd2, 0x4cac, {0x80, 0x11, 0x33, 0xcd, 0xa8, 0x10, 0x90, 0x56}},
     JsonCapsuleDataTable},
    {{0xdbc461c3, 0xb3de, 0x422a, {0xb9, 0xb4, 0x98, 0x86, 0xfd, 0x49, 0xa1, 0xe5}},
     JsonCapsuleResultsTable},
    {{0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}},
     HiiDatabaseExportBuffer},
    {{0x36122546, 0xf7e7, 0x4c8f, {0xbd, 0x9b, 0xeb, 0x85, 0x25, 0xb5, 0x0c, 0x0b}},
     ConformanceProfileTable},
};

// Serves twice in DecodeConformanceProfiles: to recognise an entry, and as the row printed when
// the system has no such table.
constexpr EFI_GUID kUefiProfileGuid = {
    0x523c91af, 0xa195, 0x4382, {0x81, 0x8d, 0x29, 0x5f, 0xe4, 0x00, 0x64, 0x65}};
constexpr EFI_GUID kEbbr21Guid = {
    0xcce33c35, 0x74ac, 0x4087, {0xbc, 0xe7, 0x8b, 0x29, 0xb0, 0x2e, 0xeb, 0x27}};
constexpr EFI_GUID kEbbr22Guid = {
    0x9073eed4, 0xe50d, 0x11ee, {0xb8, 0xb0, 0x8b, 0x68, 0xda, 0x62, 0xfc, 0x80}};

// Compares byte by byte, which is exact because an EFI_GUID is 16 bytes with no padding between
// its fields.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const auto *X = reinterpret_cast<const UINT8 *>(&A);
  const auto *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
    if (X[I] != Y[I]) {
      return false;
    }
  }
  return true;
}

// Builds a little-endian value from single bytes, so the source needs no alignment: 78 56 34 12
// gives 0x12345678.
UINT32 ReadU32(const UINT8 *Bytes) {
  return UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
}

// A missing table is reported yet counts as success, so the decoders after this one still run.
// Only a failed print returns SHELL_ABORTED and ends the chain.
SHELL_STATUS DecodeRtProperties(const VOID *Table) {
  if (Table == nullptr) {
    PrintDebug1(STR_DMEM_ERR_NOT_FOUND, u"RtPropertiesTable");
    return SHELL_SUCCESS;
  }
  // The mask sits behind two 16-bit fields, version and length, hence offset 4.
  UINT32 Supported = ReadU32(static_cast<const UINT8 *>(Table) + 4);
  UINTN B[14];
  for (UINTN I = 0; I < 14; ++I) {
    // Spreads the low 14 bits into one 0 or 1 each, for example 0x0005 gives B[0]=1, B[1]=0,
    // B[2]=1 and zeros after that.
    B[I] = (Supported >> I) & 1;
  }
  if (EFI_ERROR(PrintDebug1(STR_DMEM_RT_PROPERTIES, UINTN(1), B[0], B[1], B[2], B[3], B[4], B[5],
                            B[6], B[7], B[8], B[9], B[10], B[11], B[12], B[13]))) {
    PrintDebug1(STR_DMEM_ERR_GET_FAIL, u"RtPropertiesTable");
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

const CHAR16 *ActionText(UINT32 Action) {
  constexpr const CHAR16 *kActions[] = {
      u"AUTH_UNTESTED",      u"AUTH_SIG_FAILED", u"AUTH_SIG_PASSED",
      u"AUTH_SIG_NOT_FOUND", u"AUTH_SIG_FOUND",  u"POLICY_FAILED",
      u"invalid action",     u"AUTHENTICATION",  u"INITIALIZED"};
  // The index is checked against the last entry, 8, before use. Value 6 lies inside the range but
  // has no action, so its entry repeats the text used for values above 8.
  return Action <= 8 ? kActions[Action] : u"invalid action";
}

SHELL_STATUS DecodeImageExecution(const VOID *Table) {
  if (Table == nullptr) {
    PrintDebug1(STR_DMEM_ERR_NOT_FOUND, u"ImageExecutionTable");
    return SHELL_SUCCESS;
  }
  if (EFI_ERROR(PrintDebug1(STR_DMEM_IMG_EXE_TABLE))) {
    PrintDebug1(STR_DMEM_ERR_GET_FAIL, u"ImageExecutionTable");
    return SHELL_ABORTED;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Table);
  // The table starts with a UINTN count, and the entries follow directly. Each begins with a
  // 32-bit action and a 32-bit size, then a null-terminated name at offset 8.
  UINTN Count = *reinterpret_cast<const UINTN *>(Bytes);
  const UINT8 *Entry = Bytes + sizeof(UINTN);
  for (UINTN I = 0; I < Count; ++I) {
    UINT32 Size = ReadU32(Entry + 4);
    const auto *Name = reinterpret_cast<const CHAR16 *>(Entry + 8);
    const CHAR16 *Last = Name;
    for (const CHAR16 *C = Name; *C != 0; ++C) {
      if (*C == u'\\') {
        // Moves past each backslash, so Last ends on the file name: \EFI\BOOT\a.efi prints as
        // a.efi. A name without a backslash prints whole.
        Last = C + 1;
      }
    }
    PrintDebug1(STR_DMEM_IMG_EXE_ENTRY, Last, ActionText(ReadU32(Entry)));
    if (Size < 8) {
      break; // an entry that does not cover its own header cannot lead to the next
    }
    // Size counts from the start of the entry, header included, so an entry of 0x50 bytes puts the
    // next one 0x50 bytes further on.
    Entry += Size;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DecodeConformanceProfiles(const VOID *Table) {
  // The heading comes before the null check because a missing table still gets a row below it.
  if (EFI_ERROR(PrintDebug1(STR_DMEM_CONF_PRO_TABLE))) {
    PrintDebug1(STR_DMEM_ERR_GET_FAIL, u"ComformanceProfilesTable");
    return SHELL_ABORTED;
  }
  // Under the UEFI specification, a system without this table is taken to conform to the
  // specification itself, so that one profile is listed instead of an error.
  if (Table == nullptr) {
    PrintDebug1(STR_DMEM_CONF_PRO_ROW, u"EFI_CONFORMANCE_PROFILES_UEFI_SPEC_GUID",
                &kUefiProfileGuid);
    return SHELL_SUCCESS;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Table);
  // Bytes 2 and 3 hold the number of profiles, low byte first. The 16-byte GUIDs start at offset
  // 4, so the one with I = 2 is at offset 36.
  UINTN Count = UINTN(Bytes[2] | Bytes[3] << 8);
  for (UINTN I = 0; I < Count; ++I) {
    const auto *Guid = reinterpret_cast<const EFI_GUID *>(Bytes + 4 + 16 * I);
    const CHAR16 *Name = SameGuid(*Guid, kUefiProfileGuid)
                             ? u"EFI_CONFORMANCE_PROFILE_UEFI_SPEC_GUID"
                         : SameGuid(*Guid, kEbbr21Guid) ? u"EBBR_2.1"
                         : SameGuid(*Guid, kEbbr22Guid) ? u"EBBR_2.2"
                                                        : u"Unknown_Profile";
    // The GUID is printed beside the name, so a profile shown as Unknown_Profile can still be told
    // apart.
    PrintDebug1(STR_DMEM_CONF_PRO_ROW, Name, Guid);
  }
  return SHELL_SUCCESS;
}

// Names the bad argument on screen itself, so a caller that gets FALSE only has to return its
// status.
BOOLEAN ReadHexArgument(const CHAR16 *Text, UINT64 *Value) {
  if (!IsNumberArgument(Text, TRUE, FALSE) || EFI_ERROR(ParseNumber(Text, Value, TRUE, FALSE))) {
    PrintDebug1(STR_GEN_PARAM_INV, u"dmem", Text);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS DumpMmio(UINT64 Address, UINT64 Size) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
  // LocateProtocol hands back a single instance, and the whole range is read through that one
  // bridge.
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr,
                                                   reinterpret_cast<VOID **>(&Bridge)))) {
    PrintDebug1(STR_GEN_NO_ROOT_BRIDGE, u"dmem");
    return SHELL_NOT_FOUND;
  }
  // The extra byte keeps the request above zero when Size is 0.
  PoolPointer<UINT8> Buffer(static_cast<UINT8 *>(ObtainZeroedPool(UINTN(Size) + 1)));
  if (!Buffer) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // With EfiPciWidthUint8 the count is in bytes, and both the device address and the buffer
  // position advance after each one.
  if (EFI_ERROR(Bridge->Mem.Read(Bridge, EfiPciWidthUint8, Address, UINTN(Size), Buffer.Get()))) {
    PrintDebug1(STR_DMEM_MMIO_FAILED, u"dmem");
    return SHELL_NOT_FOUND;
  }
  PrintDebug1(STR_DMEM_MMIO_HEADER_ROW, Address, UINTN(Size));
  // The data now lies in Buffer, so the device address is passed separately. In the plain memory
  // dump both are the same location.
  PrintHexDump(2, Address, UINTN(Size), Buffer.Get());
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI DmemCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"dmem", kDmemOptions, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  // The count includes the command name at position 0, so 3 stands for a name, an address and a
  // size.
  if (Count > 3) {
    PrintDebug1(STR_GEN_TOO_MANY, u"dmem");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SYSTEM_TABLE *System = ModuleSystemTable;
  UINT64 Address = UINT64(reinterpret_cast<UINTN>(System));
  UINT64 Size = 0x78;
  if (Count > 1) {
    // Given an address, the default length becomes 0x200 bytes. A second argument replaces it.
    Size = 0x200;
    BOOLEAN Valid = ReadHexArgument(Arguments.Positional(1), &Address);
    // The size is checked even if the address was bad, so one run reports both mistakes.
    if (Count > 2 && !ReadHexArgument(Arguments.Positional(2), &Size)) {
      Valid = FALSE;
    }
    if (!Valid) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Returns before the table listing, so -mmio gives a dump only, even at the default address.
  if (Arguments.Has(u"-mmio")) {
    return DumpMmio(Address, Size);
  }
  PrintDebug1(STR_DMEM_HEADER_ROW, Address, UINTN(Size));
  PrintHexDump(2, Address, UINTN(Size), reinterpret_cast<const VOID *>(UINTN(Address)));
  // Compares addresses rather than argument counts, so typing the system table's address also
  // brings up the listing.
  if (Address != UINT64(reinterpret_cast<UINTN>(System))) {
    return SHELL_SUCCESS;
  }
  // Starts with null in each slot. A table that is not found then prints as 0, and the decoders
  // recognise it by that null.
  const VOID *Tables[TableSlots] = {};
  for (UINTN I = 0; I < System->NumberOfTableEntries; ++I) {
    const EFI_CONFIGURATION_TABLE &Entry = System->ConfigurationTable[I];
    for (const KnownTable &Known : kKnownTables) {
      if (SameGuid(Entry.VendorGuid, Known.Guid)) {
        Tables[Known.Slot] = Entry.VendorTable;
      }
    }
  }
  auto At = [&Tables](TableSlot Slot) { return UINT64(reinterpret_cast<UINTN>(Tables[Slot])); };
  auto Pointer = [](const VOID *P) { return UINT64(reinterpret_cast<UINTN>(P)); };
  // The values are matched to the message by position, so their order is fixed. Each is widened to
  // UINT64 or UINTN for the variable argument list, and UINT64(0) fills the positions that have no
  // slot here.
  PrintDebug1(STR_DMEM_SYSTEM_TABLE, Address, UINTN(System->Hdr.HeaderSize),
              UINTN(System->Hdr.Revision), Pointer(System->ConIn), Pointer(System->ConOut),
              Pointer(System->StdErr), Pointer(System->RuntimeServices),
              Pointer(System->BootServices), UINT64(0), At(AcpiTable), At(Acpi20Table),
              At(MpsTable), At(SmbiosTable), UINT64(0), At(MemoryAttributeTable),
              At(RtPropertiesTable), At(SystemResourceTable), At(DebugImageInfoTable),
              At(ImageExecutionInfoTable), At(JsonConfigDataTable), At(JsonCapsuleDataTable),
              At(JsonCapsuleResultsTable), UINT64(0), At(HiiDatabaseExportBuffer),
              At(ConformanceProfileTable));
  if (!Arguments.Has(u"-verbose")) {
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Status = DecodeRtProperties(Tables[RtPropertiesTable]);
  if (Status == SHELL_SUCCESS) {
    Status = DecodeImageExecution(Tables[ImageExecutionInfoTable]);
  }
  if (Status == SHELL_SUCCESS) {
    Status = DecodeConformanceProfiles(Tables[ConformanceProfileTable]);
  }
  return Status;
}
