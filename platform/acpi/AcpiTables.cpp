// The installed ACPI tables, the RSDP and XSDT that publish them, and the two protocols.
#include "platform/acpi/AcpiTables.h"

#include "platform/core/Memory.h"
#include "platform/core/Misc.h"
#include "platform/images/ImageServices.h"
#include "platform/ports/Hardware.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

// Keeps a list of installed ACPI tables and derives the root tables from it. InstallAcpiTables
// sets up the RSDP, RSDT and XSDT pages first, since each later change rewrites them. Install
// copies a caller's table into its own pages, adds it to the list, then has LinkFadt and Publish
// bring pointers, entries and checksums up to date before the callbacks run. UninstallAcpiTable
// takes the same steps in reverse and frees the pages last. The shared state is the one State
// object behind S().
extern const uint8_t kDsdtAml[];
extern const size_t kDsdtAmlSize;

namespace {

// Reported for every table, whatever its own revision.
constexpr EFI_ACPI_TABLE_VERSION kVersions =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
    EFI_ACPI_TABLE_VERSION_5_0;
constexpr char kOemId[6] = {'F', 'W', 'H', 'O', 'S', 'T'};
constexpr char kOemTableId[8] = {'H', 'O', 'S', 'T', 'E', 'D', 'V', 'M'};
// The XSDT's page holds this many entries (the RSDT's as many); a table past them is refused.
constexpr size_t kMaxXsdtEntries = (EFI_PAGE_SIZE - sizeof(EFI_ACPI_DESCRIPTION_HEADER)) / 8;
constexpr size_t kMaxNotifications = 16;

// One installed table. The entry stands for the ownership of its pages: they are freed through it
// on uninstall.
struct Table {
  UINTN Key;
  EFI_PHYSICAL_ADDRESS Address;
  UINTN Pages;
  UINT32 Signature;
};

struct State {
  EFI_ACPI_TABLE_PROTOCOL TableProtocol{};
  EFI_ACPI_SDT_PROTOCOL SdtProtocol{};
  EFI_HANDLE Handle = nullptr;
  std::vector<Table> Tables; // in the order they were installed
  std::vector<EFI_ACPI_NOTIFICATION_FN> Notifications;
  // Counts up and is not wound back by an uninstall, so an old key does not come to name a newer
  // table. It starts at 1, which leaves 0 free to mean no table.
  UINTN NextKey = 1;
  EFI_PHYSICAL_ADDRESS Rsdp = 0;
  EFI_PHYSICAL_ADDRESS Rsdt = 0;
  EFI_PHYSICAL_ADDRESS Xsdt = 0;
};

// Allocated once and never deleted, so the protocol structures inside keep their address and
// outlive static destructors.
State &S() {
  static State *Instance = new State;
  return *Instance;
}

// The byte that brings the sum of the range to zero modulo 256: a sum of 0x34 gives 0xCC, and a
// sum of 0 gives 0x100, cut to 0.
UINT8 Checksum(const void *Data, size_t Size) {
  UINT8 Sum = 0;
  for (size_t I = 0; I < Size; ++I) {
    Sum = UINT8(Sum + static_cast<const UINT8 *>(Data)[I]);
  }
  return UINT8(0x100 - Sum);
}

EFI_ACPI_DESCRIPTION_HEADER *HeaderAt(EFI_PHYSICAL_ADDRESS Address) {
  return reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Address);
}

// The old checksum is cleared first, or it would count in the new sum. Length must already be
// final, as it sets the range.
void FixChecksum(EFI_ACPI_DESCRIPTION_HEADER *Header) {
  Header->Checksum = 0;
  Header->Checksum = Checksum(Header, Header->Length);
}

// AllocateMaxAddress reads Address as the highest address allowed and writes back the one chosen.
// Returns 0 on failure. The pages are zeroed, so fields left unset and bytes behind a table read
// as zero.
EFI_PHYSICAL_ADDRESS PagesBelow4G(EFI_MEMORY_TYPE Type, UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFFull;
  if (EFI_ERROR(AllocatePages(AllocateMaxAddress, Type, Pages, &Address))) {
    return 0;
  }
  std::memset(reinterpret_cast<void *>(Address), 0, Pages * EFI_PAGE_SIZE);
  return Address;
}

// The result points into the vector, so it holds only until a table is added or removed.
const Table *FindBySignature(UINT32 Signature) {
  for (const Table &T : S().Tables) {
    if (T.Signature == Signature) {
      return &T;
    }
  }
  return nullptr;
}

// Points the FADT at the FACS and the DSDT there are now (or at none).
void LinkFadt() {
  const Table *Fadt = FindBySignature(ACPI_FADT_SIGNATURE);
  // The FACS and DSDT may come before the FADT; they are linked when it is installed, since
  // Install calls this again.
  if (Fadt == nullptr) {
    return;
  }
  const Table *Facs = FindBySignature(ACPI_FACS_SIGNATURE);
  const Table *Dsdt = FindBySignature(ACPI_DSDT_SIGNATURE);
  auto *F = reinterpret_cast<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE *>(Fadt->Address);
  // The length in the table decides which pointers exist. The 32-bit pair ends at offset 44 and
  // the 64-bit pair at 148, so a FADT of 116 bytes gets the first pair and a full-size one gets
  // both.
  UINT32 Length = F->Header.Length;
  // The 32-bit FACS address stays zero where the 64-bit one is there, as the standard asks.
  bool Wide = Length >= __builtin_offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XDsdt) + 8;
  // A table too short for the pointers keeps what it has (its pages go on past it).
  if (Length >= __builtin_offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Reserved0)) {
    // The condition reads as (Wide or no FACS): either one gives zero. The DSDT differs, with its
    // address in both fields when both exist.
    F->FirmwareCtrl = Wide || Facs == nullptr ? 0 : UINT32(Facs->Address);
    F->Dsdt = Dsdt == nullptr ? 0 : UINT32(Dsdt->Address);
  }
  if (Wide) {
    F->XFirmwareCtrl = Facs == nullptr ? 0 : Facs->Address;
    F->XDsdt = Dsdt == nullptr ? 0 : Dsdt->Address;
  }
  // The pointers lie in the summed range, so the checksum is redone even if only one of them
  // changed.
  FixChecksum(&F->Header);
}

// Rewrites the RSDT and XSDT from the installed tables and republishes the RSDP.
void Publish() {
  State &St = S();
  auto *X = HeaderAt(St.Xsdt);
  auto *R = HeaderAt(St.Rsdt);
  // The XSDT's 64-bit entries sit at offset 36, so they are written unaligned.
  auto *Entries = reinterpret_cast<UINT8 *>(St.Xsdt + sizeof(EFI_ACPI_DESCRIPTION_HEADER));
  auto *Entries32 = reinterpret_cast<UINT8 *>(St.Rsdt + sizeof(EFI_ACPI_DESCRIPTION_HEADER));
  // Counts listed tables only, so a skipped FACS or DSDT leaves no gap between the entries.
  size_t Count = 0;
  for (const Table &T : St.Tables) {
    if (T.Signature != ACPI_FACS_SIGNATURE && T.Signature != ACPI_DSDT_SIGNATURE) {
      auto Address32 = UINT32(T.Address); // every table lies below 4 GiB
      std::memcpy(Entries32 + Count * 4, &Address32, 4);
      std::memcpy(Entries + Count * 8, &T.Address, 8);
      ++Count;
    }
  }
  // Three listed tables give 36 + 24 = 60 here and 36 + 12 = 48 for the RSDT. Entries left over
  // from a longer list fall past Length and are no longer part of the table. Both lengths are set
  // before the checksums that depend on them.
  X->Length = UINT32(sizeof(EFI_ACPI_DESCRIPTION_HEADER) + Count * 8);
  R->Length = UINT32(sizeof(EFI_ACPI_DESCRIPTION_HEADER) + Count * 4);
  FixChecksum(X);
  FixChecksum(R);
  // The address is the same each time; the RSDP holds only the addresses of the two root tables,
  // so its own checksums stay right.
  InstallConfigurationTable(&EFI_ACPI_20_TABLE_GUID, reinterpret_cast<VOID *>(St.Rsdp));
}

EFI_STATUS Install(const VOID *Buffer, UINTN Size, UINTN *TableKey) {
  State &St = S();
  // Eight bytes are the signature and length, which are read before anything else is known of the
  // table.
  if (Buffer == nullptr || TableKey == nullptr || Size < 8) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Signature = 0;
  UINT32 Length = 0;
  std::memcpy(&Signature, Buffer, 4);
  std::memcpy(&Length, static_cast<const UINT8 *>(Buffer) + 4, 4);
  bool IsFacs = Signature == ACPI_FACS_SIGNATURE;
  // The FACS does not begin with the common header, only with the same signature and length, so it
  // has its own minimum. The stated length must equal the caller's size: later code trusts Length
  // for the checksum, and the pages are sized by Size.
  if (Length != Size || Size < (IsFacs ? sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE)
                                       : sizeof(EFI_ACPI_DESCRIPTION_HEADER))) {
    return EFI_INVALID_PARAMETER;
  }
  // The firmware's own root tables, and a second table of a kind a system has one of.
  if (Signature == ACPI_XSDT_SIGNATURE || Signature == ACPI_RSDT_SIGNATURE ||
      ((Signature == ACPI_FADT_SIGNATURE || IsFacs || Signature == ACPI_DSDT_SIGNATURE) &&
       FindBySignature(Signature) != nullptr)) {
    return EFI_ACCESS_DENIED;
  }
  // The FACS and DSDT take no root table entry, so they neither count towards the limit nor are
  // held to it. With 8-byte entries after a 36-byte header, a 4096-byte page has room for 507.
  size_t Listed = std::count_if(St.Tables.begin(), St.Tables.end(), [](const Table &T) {
    return T.Signature != ACPI_FACS_SIGNATURE && T.Signature != ACPI_DSDT_SIGNATURE;
  });
  if (!IsFacs && Signature != ACPI_DSDT_SIGNATURE && Listed >= kMaxXsdtEntries) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The FACS goes into NVS memory, which an operating system must leave alone, while the other
  // tables lie in memory it may reclaim after reading them.
  UINTN Pages = EFI_SIZE_TO_PAGES(Size);
  EFI_PHYSICAL_ADDRESS Address =
      PagesBelow4G(IsFacs ? EfiACPIMemoryNVS : EfiACPIReclaimMemory, Pages);
  if (Address == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(reinterpret_cast<void *>(Address), Buffer, Size);
  // The FACS has no checksum; the header's checksum offset falls inside its hardware signature,
  // which must not be altered.
  if (!IsFacs) {
    FixChecksum(HeaderAt(Address));
  }
  Table T{St.NextKey++, Address, Pages, Signature};
  St.Tables.push_back(T);
  LinkFadt();
  Publish();
  *TableKey = T.Key;
  // Runs over a copy, so a callback may register or unregister without upsetting the loop. By now
  // the table is linked and published, and a callback sees the finished state.
  for (EFI_ACPI_NOTIFICATION_FN Notify : std::vector(St.Notifications)) {
    Notify(HeaderAt(Address), kVersions, T.Key);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *, VOID *AcpiTableBuffer,
                                   UINTN AcpiTableBufferSize, UINTN *TableKey) {
  return Install(AcpiTableBuffer, AcpiTableBufferSize, TableKey);
}

EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *, UINTN TableKey) {
  State &St = S();
  auto It = std::find_if(St.Tables.begin(), St.Tables.end(),
                         [TableKey](const Table &T) { return T.Key == TableKey; });
  if (It == St.Tables.end()) {
    return EFI_NOT_FOUND;
  }
  // Copied out because erase ends the life of the entry, yet its address and page count are still
  // needed.
  Table Gone = *It;
  St.Tables.erase(It);
  LinkFadt();
  Publish();
  // Freed only after the FADT and root tables have stopped pointing at these pages.
  FreePages(Gone.Address, Gone.Pages);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                               EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey) {
  if (Table == nullptr || Version == nullptr || TableKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An index is a place in the list and shifts when an earlier table is removed; the key does not.
  // Callers count up from 0 until EFI_NOT_FOUND.
  if (Index >= S().Tables.size()) {
    return EFI_NOT_FOUND;
  }
  // The parameter Table hides the type of that name, hence the word struct.
  const struct Table &T = S().Tables[Index];
  *Table = HeaderAt(T.Address);
  *Version = kVersions;
  *TableKey = T.Key;
  return EFI_SUCCESS;
}

// Registering the same function twice keeps one entry and succeeds; unregistering one that is not
// in the list is an invalid parameter.
EFI_STATUS EFIAPI RegisterNotify(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification) {
  if (Notification == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &List = S().Notifications;
  auto It = std::find(List.begin(), List.end(), Notification);
  if (!Register) {
    if (It == List.end()) {
      return EFI_INVALID_PARAMETER;
    }
    List.erase(It);
    return EFI_SUCCESS;
  }
  // Tested before the limit, so a repeat succeeds even when the list is full.
  if (It != List.end()) {
    return EFI_SUCCESS;
  }
  if (List.size() >= kMaxNotifications) {
    return EFI_OUT_OF_RESOURCES;
  }
  List.push_back(Notification);
  return EFI_SUCCESS;
}

// The AML namespace walk is not built.
EFI_STATUS EFIAPI Open(VOID *, EFI_ACPI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI OpenSdt(UINTN, EFI_ACPI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Close(EFI_ACPI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetChild(EFI_ACPI_HANDLE, EFI_ACPI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetOption(EFI_ACPI_HANDLE, UINTN, EFI_ACPI_DATA_TYPE *, const VOID **, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetOption(EFI_ACPI_HANDLE, UINTN, const VOID *, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FindPath(EFI_ACPI_HANDLE, VOID *, EFI_ACPI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

// Leaves the checksum alone; Install or Publish sets it once the contents are final.
void FillHeader(EFI_ACPI_DESCRIPTION_HEADER &H, UINT32 Signature, UINT32 Length, UINT8 Revision) {
  H.Signature = Signature;
  H.Length = Length;
  H.Revision = Revision;
  std::memcpy(H.OemId, kOemId, sizeof kOemId);
  std::memcpy(&H.OemTableId, kOemTableId, sizeof kOemTableId);
  H.OemRevision = 1;
  H.CreatorId = AcpiSignature('F', 'W', 'P', 'L');
  H.CreatorRevision = 1;
}

// Address space 1 is system I/O. The access size is a code, not a byte count: 1, 2 and 4 bytes
// become 1, 2 and 3, so a 4-byte register has width 32 and access size 3.
EFI_ACPI_GENERIC_ADDRESS_STRUCTURE IoRegister(UINT16 Port, UINT8 Bytes) {
  return {.AddressSpaceId = 1,
          .RegisterBitWidth = UINT8(Bytes * 8),
          .RegisterBitOffset = 0,
          .AccessSize = UINT8(Bytes == 1   ? 1
                              : Bytes == 2 ? 2
                                           : 3),
          .Address = Port};
}

// The power management blocks of the FADT: the usual ports of a PC's chipset. The timer runs
// (platform/ports); the event and control blocks read as a floating bus.
constexpr UINT16 kPmBase = kAcpiPmBase;

// Goes through Install like any caller's table. The FADT's pointers to the FACS and DSDT are left
// zero here, as LinkFadt fills them from the list.
void InstallPlatformTables() {
  UINTN Key = 0;
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE Facs{};
  Facs.Signature = ACPI_FACS_SIGNATURE;
  Facs.Length = sizeof Facs;
  Facs.Version = 2;
  Install(&Facs, sizeof Facs, &Key);

  Install(kDsdtAml, kDsdtAmlSize, &Key);

  EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE Fadt{};
  FillHeader(Fadt.Header, ACPI_FADT_SIGNATURE, sizeof Fadt, 6);
  Fadt.MinorVersion = 3;
  Fadt.PreferredPmProfile = 0; // unspecified
  Fadt.SciInt = 9;
  Fadt.Pm1aEvtBlk = kPmBase;
  Fadt.Pm1aCntBlk = kPmBase + 4;
  Fadt.PmTmrBlk = kAcpiPmTimerPort;
  Fadt.Gpe0Blk = kPmBase + 0x20;
  Fadt.Pm1EvtLen = 4;
  Fadt.Pm1CntLen = 2;
  Fadt.PmTmrLen = 4;
  Fadt.Gpe0BlkLen = 16;
  Fadt.PLvl2Lat = 101;        // above 100: no C2
  Fadt.PLvl3Lat = 1001;       // above 1000: no C3
  Fadt.Century = 0x32;        // the CMOS clock's century register
  Fadt.IaPcBootArch = 0x0003; // legacy devices, an 8042
  // WBINVD, C1 on every processor, the timer's 32 bits, the reset register.
  Fadt.Flags = (1u << 0) | (1u << 2) | (1u << 8) | (1u << 10);
  Fadt.ResetReg = IoRegister(0xCF9, 1);
  Fadt.ResetValue = 0x06;
  Fadt.XPm1aEvtBlk = IoRegister(kPmBase, 4);
  Fadt.XPm1aCntBlk = IoRegister(kPmBase + 4, 2);
  Fadt.XPmTmrBlk = IoRegister(kAcpiPmTimerPort, 4);
  Fadt.XGpe0Blk = IoRegister(kPmBase + 0x20, 1);
  // The block is 16 bytes, or 128 bits, but is accessed a byte at a time, so only the width is
  // replaced. It has to agree with Gpe0BlkLen.
  Fadt.XGpe0Blk.RegisterBitWidth = 16 * 8;
  Install(&Fadt, sizeof Fadt, &Key);

  // One processor, one I/O APIC, the timer's interrupt routed to GSI 2, LINT1 as NMI.
  struct Madt {
    EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER Header;
    EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE Cpu;
    EFI_ACPI_IO_APIC_STRUCTURE IoApic;
    EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE Timer;
    EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE Sci;
    EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE Nmi;
  } __attribute__((packed)) M{};
  // The structure is packed because readers step from entry to entry by each one's Length, and
  // padding would throw them off. sizeof M thus covers the header and all five entries.
  FillHeader(M.Header.Header, ACPI_MADT_SIGNATURE, sizeof M, 5);
  M.Header.LocalApicAddress = 0xFEE00000u;
  M.Header.Flags = 1;
  M.Cpu = {.Type = 0, .Length = sizeof M.Cpu, .AcpiProcessorUid = 0, .ApicId = 0, .Flags = 1};
  M.IoApic = {.Type = 1,
              .Length = sizeof M.IoApic,
              .IoApicId = 1,
              .Reserved = 0,
              .IoApicAddress = 0xFEC00000u,
              .GlobalSystemInterruptBase = 0};
  M.Timer = {.Type = 2,
             .Length = sizeof M.Timer,
             .Bus = 0,
             .Source = 0,
             .GlobalSystemInterrupt = 2,
             .Flags = 0};
  // The SCI: level-triggered, active high.
  M.Sci = {.Type = 2,
           .Length = sizeof M.Sci,
           .Bus = 0,
           .Source = 9,
           .GlobalSystemInterrupt = 9,
           .Flags = 0x000D};
  // The processor UID 0xFF stands for all processors.
  M.Nmi = {
      .Type = 4, .Length = sizeof M.Nmi, .AcpiProcessorUid = 0xFF, .Flags = 0, .LocalApicLint = 1};
  Install(&M, sizeof M, &Key);
}

} // namespace

// The protocols are installed last, so whoever finds them finds complete root tables. If a root
// page cannot be had, the function returns with nothing published and neither protocol installed.
void InstallAcpiTables(Platform &P) {
  State &St = S();
  St.Tables.clear(); // the previous platform's memory went with it
  St.Notifications.clear();
  St.NextKey = 1;
  St.TableProtocol = EFI_ACPI_TABLE_PROTOCOL{
      .InstallAcpiTable = InstallAcpiTable,
      .UninstallAcpiTable = UninstallAcpiTable,
  };
  St.SdtProtocol = EFI_ACPI_SDT_PROTOCOL{
      .AcpiVersion = kVersions,
      .GetAcpiTable = GetAcpiTable,
      .RegisterNotify = RegisterNotify,
      .Open = Open,
      .OpenSdt = OpenSdt,
      .Close = Close,
      .GetChild = GetChild,
      .GetOption = GetOption,
      .SetOption = SetOption,
      .FindPath = FindPath,
  };
  St.Rsdp = PagesBelow4G(EfiACPIReclaimMemory, 1);
  St.Rsdt = PagesBelow4G(EfiACPIReclaimMemory, 1);
  St.Xsdt = PagesBelow4G(EfiACPIReclaimMemory, 1);
  if (St.Rsdp == 0 || St.Rsdt == 0 || St.Xsdt == 0) {
    return;
  }
  FillHeader(*HeaderAt(St.Rsdt), ACPI_RSDT_SIGNATURE, sizeof(EFI_ACPI_DESCRIPTION_HEADER), 1);
  FillHeader(*HeaderAt(St.Xsdt), ACPI_XSDT_SIGNATURE, sizeof(EFI_ACPI_DESCRIPTION_HEADER), 1);
  auto *R = reinterpret_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *>(St.Rsdp);
  std::memcpy(R->Signature, "RSD PTR ", 8);
  std::memcpy(R->OemId, kOemId, sizeof kOemId);
  R->Revision = 2;
  // Fits in 32 bits because PagesBelow4G chose the address.
  R->RsdtAddress = UINT32(St.Rsdt);
  R->Length = sizeof *R;
  R->XsdtAddress = St.Xsdt;
  // The first checksum covers the 20 bytes of the ACPI 1.0 part, the second the whole structure
  // including the first checksum, so this order matters. Both fields are still zero from the page
  // fill when their sums are taken.
  R->Checksum = Checksum(R, 20);
  R->ExtendedChecksum = Checksum(R, sizeof *R);
  // Publishes empty root tables of 36 bytes each; every successful Install that follows rewrites
  // them.
  Publish();
  InstallPlatformTables();
  // On the platform's own handle: the firmware that produces the tables.
  St.Handle = PlatformImageHandle();
  P.BootServices.InstallMultipleProtocolInterfaces(&St.Handle, &EFI_ACPI_TABLE_PROTOCOL_GUID,
                                                   &St.TableProtocol, &EFI_ACPI_SDT_PROTOCOL_GUID,
                                                   &St.SdtProtocol, nullptr);
}

EFI_ACPI_TABLE_PROTOCOL *AcpiTableProtocol() {
  return &S().TableProtocol;
}

EFI_ACPI_SDT_PROTOCOL *AcpiSdtProtocol() {
  return &S().SdtProtocol;
}

} // namespace platform
