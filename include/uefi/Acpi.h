// ACPI tables as a UEFI firmware publishes them: the configuration table GUIDs, the root system
// description pointer, the common table header, and the FADT, FACS and MADT layouts the platform
// fills (ACPI 6.3).
#pragma once

#include "uefi/SystemTable.h"

// Lays out the tables byte for byte, so that the firmware can fill them as structs and an
// operating system can read them from memory. The reader starts at a configuration table GUID,
// takes the root pointer from it, follows that to the RSDT or XSDT, and from there reaches the
// other tables by signature. The FADT in turn points to the FACS and the DSDT. Tables with the
// common header are filled first and checksummed last, since any later write spoils the sum.
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
// The GUID for the ACPI 1.0 form of the root pointer; the one above announces the 2.0 and later
// form with the XSDT.
inline constexpr EFI_GUID ACPI_TABLE_GUID = {
    0xeb9d2d30, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// Table signatures as the little-endian 32-bit values at the start of each table.
constexpr UINT32 AcpiSignature(char A, char B, char C, char D) {
  // The UINT8 casts stop a negative char from sign-extending over the other bytes. 'F', 'A', 'C',
  // 'P' give 0x50434146, stored as 46 41 43 50, which reads "FACP" in memory.
  return UINT32(UINT8(A)) | UINT32(UINT8(B)) << 8 | UINT32(UINT8(C)) << 16 | UINT32(UINT8(D)) << 24;
}
// The FADT is signed "FACP", not "FADT"; likewise the MADT below is signed "APIC".
inline constexpr UINT32 ACPI_FADT_SIGNATURE = AcpiSignature('F', 'A', 'C', 'P');
inline constexpr UINT32 ACPI_FACS_SIGNATURE = AcpiSignature('F', 'A', 'C', 'S');
inline constexpr UINT32 ACPI_DSDT_SIGNATURE = AcpiSignature('D', 'S', 'D', 'T');
inline constexpr UINT32 ACPI_XSDT_SIGNATURE = AcpiSignature('X', 'S', 'D', 'T');
inline constexpr UINT32 ACPI_RSDT_SIGNATURE = AcpiSignature('R', 'S', 'D', 'T');
inline constexpr UINT32 ACPI_MADT_SIGNATURE = AcpiSignature('A', 'P', 'I', 'C');

#pragma pack(push, 1)

// Checksum must be set before ExtendedChecksum, because the second sum covers the first one's
// byte. Each makes its range add up to zero modulo 256: if the other bytes sum to 0x1A3, the
// checksum is 0x5D.
struct EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT8 Signature[8]; // "RSD PTR "
  UINT8 Checksum;     // over the first 20 bytes
  UINT8 OemId[6];
  UINT8 Revision; // 2 from ACPI 2.0 on
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum; // over Length bytes
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);

struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  // Counts the whole table, this header included, so a reader finds the end of a variable-length
  // table here.
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum; // the whole table sums to zero
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);

// Address sits at offset 4, so without packing the struct would grow to 16 bytes and shift every
// field after it in the FADT.
struct EFI_ACPI_GENERIC_ADDRESS_STRUCTURE {
  UINT8 AddressSpaceId; // 0 memory, 1 system I/O
  UINT8 RegisterBitWidth;
  UINT8 RegisterBitOffset;
  UINT8 AccessSize; // 1 byte, 2 word, 3 dword, 4 qword
  UINT64 Address;
};
static_assert(sizeof(EFI_ACPI_GENERIC_ADDRESS_STRUCTURE) == 12);

struct EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  // Holds only addresses below 4 GiB, as does Dsdt; XFirmwareCtrl and XDsdt are the 64-bit
  // counterparts.
  UINT32 FirmwareCtrl;
  UINT32 Dsdt;
  UINT8 Reserved0;
  UINT8 PreferredPmProfile;
  UINT16 SciInt;
  UINT32 SmiCmd;
  // The value the operating system writes to the SmiCmd port to switch the machine to ACPI mode;
  // AcpiDisable switches it back.
  UINT8 AcpiEnable;
  UINT8 AcpiDisable;
  UINT8 S4BiosReq;
  UINT8 PstateCnt;
  UINT32 Pm1aEvtBlk;
  UINT32 Pm1bEvtBlk;
  UINT32 Pm1aCntBlk;
  UINT32 Pm1bCntBlk;
  UINT32 Pm2CntBlk;
  UINT32 PmTmrBlk;
  UINT32 Gpe0Blk;
  UINT32 Gpe1Blk;
  // The block lengths are in bytes, and an event block is split evenly into status registers
  // followed by enable registers.
  UINT8 Pm1EvtLen;
  UINT8 Pm1CntLen;
  UINT8 Pm2CntLen;
  UINT8 PmTmrLen;
  UINT8 Gpe0BlkLen;
  UINT8 Gpe1BlkLen;
  UINT8 Gpe1Base;
  UINT8 CstCnt;
  UINT16 PLvl2Lat;
  UINT16 PLvl3Lat;
  UINT16 FlushSize;
  UINT16 FlushStride;
  UINT8 DutyOffset;
  UINT8 DutyWidth;
  // This and the next two fields are indexes into the real-time clock's CMOS RAM, not dates; zero
  // means the feature is absent.
  UINT8 DayAlrm;
  UINT8 MonAlrm;
  UINT8 Century;
  // Lies at the odd offset 109, which only byte packing allows.
  UINT16 IaPcBootArch;
  UINT8 Reserved1;
  UINT32 Flags;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE ResetReg;
  UINT8 ResetValue;
  UINT16 ArmBootArch;
  UINT8 MinorVersion;
  UINT64 XFirmwareCtrl;
  UINT64 XDsdt;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1aEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1bEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1aCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1bCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm2CntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPmTmrBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XGpe0Blk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XGpe1Blk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE SleepControlReg;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE SleepStatusReg;
  UINT64 HypervisorVendorIdentity;
};
static_assert(sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE) == 276);
// The size check alone would miss two swapped fields of equal width, so these pin key offsets as
// well.
static_assert(__builtin_offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Flags) == 112);
static_assert(__builtin_offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XFirmwareCtrl) == 132);
static_assert(__builtin_offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XDsdt) == 140);

// Has no common header and no checksum, so code that walks or sums ordinary tables must treat it
// apart.
struct EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length; // 64
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version; // 2
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64);

// Controller structures follow from offset 44, and Header.Length covers them too. Four local
// APICs, one I/O APIC, one override and one NMI entry give 44 + 4 * 8 + 12 + 10 + 6 = 104.
struct EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 LocalApicAddress;
  UINT32 Flags; // bit 0: PC-AT compatible dual 8259s
};
static_assert(sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER) == 44);

// MADT interrupt controller structures.
struct EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE {
  UINT8 Type; // 0
  // A reader steps by this value to the next structure, which also lets it pass over types it does
  // not know; it must never be zero.
  UINT8 Length;
  UINT8 AcpiProcessorUid;
  UINT8 ApicId;
  UINT32 Flags; // bit 0: enabled
};
static_assert(sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE) == 8);

struct EFI_ACPI_IO_APIC_STRUCTURE {
  UINT8 Type; // 1
  UINT8 Length;
  UINT8 IoApicId;
  UINT8 Reserved;
  UINT32 IoApicAddress;
  // Input n of this I/O APIC is interrupt GlobalSystemInterruptBase + n, so the ranges of several
  // I/O APICs must not overlap.
  UINT32 GlobalSystemInterruptBase;
};
static_assert(sizeof(EFI_ACPI_IO_APIC_STRUCTURE) == 12);

// Needed where an ISA interrupt does not map to the same global number, such as Source 0 wired to
// global interrupt 2.
struct EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE {
  UINT8 Type; // 2
  UINT8 Length;
  UINT8 Bus;
  UINT8 Source;
  UINT32 GlobalSystemInterrupt;
  UINT16 Flags;
};
static_assert(sizeof(EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE) == 10);

struct EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE {
  UINT8 Type; // 4
  UINT8 Length;
  // 0xFF applies the entry to all processors.
  UINT8 AcpiProcessorUid;
  UINT16 Flags;
  UINT8 LocalApicLint;
};
static_assert(sizeof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE) == 6);

#pragma pack(pop)
