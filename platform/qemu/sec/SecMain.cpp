// The SEC stand-in of the test machine, in 64-bit mode on the stack at the top of temporary RAM.
// The flash holds one boot volume with a compressed section of two volume images; SecStartup
// checks the boot volume, decodes that section with the common decoder and copies the PEI volume
// to 0x820000 and the DXE volume to 0x900000 (where the platform's memory map expects them),
// then finds the PEI Foundation in the PEI volume and calls it with the hand-off data and the
// SEC PPIs: temporary RAM support, temporary RAM done and the Foundation's volume location. An
// interrupt table on this stack, with eight writable bytes below it for the PEI services
// pointer, reports any processor exception and ends the machine. Every failure ends the machine
// with its own exit code, so a broken image never hangs.
#include "commonlib/decompress/Decompress.h"
#include "pi/FirmwareVolumeFormat.h"
#include "pi/SecPpis.h"
#include "platform/qemu/ffs/VolumeWalk.h"
#include "platform/qemu/report/MachineReport.h"

#include <stddef.h>

extern "C" EFI_STATUS EFIAPI SecTemporaryRamMigration(const EFI_PEI_SERVICES **PeiServices,
                                                      EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                      EFI_PHYSICAL_ADDRESS PermanentMemoryBase,
                                                      UINTN CopySize);
extern "C" UINT8 SecExceptionStubs[];
extern "C" void SecStartup();
extern "C" void SecReportException(UINT64 Vector);

// What the compiler may call for copies and fills.
extern "C" void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *D = Destination;
  __asm__ volatile("rep movsb" : "+D"(D), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}
extern "C" void *memset(void *Buffer, int Value, size_t Length) {
  void *D = Buffer;
  __asm__ volatile("rep stosb" : "+D"(D), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

namespace {

// The flash layout flashimage.py writes.
constexpr UINT64 FlashSize = 0x400000;
constexpr UINT64 FlashBase = 0x100000000ULL - FlashSize;
constexpr UINT64 SecRegionSize = 0x20000;
// The memory layout of the PEI phase.
constexpr UINT64 TemporaryRamBase = 0x810000;
constexpr UINT64 TemporaryRamSize = 0x10000;
constexpr UINT64 PeiVolumeBase = 0x820000;
constexpr UINT64 PeiVolumeSize = 0xE0000;
constexpr UINT64 DxeVolumeBase = 0x900000;
constexpr UINT64 DxeVolumeSize = 0xB00000;
constexpr UINT64 UnpackBase = 0x1400000; // above the DXE volume, below the 128 MiB minimum
constexpr UINT64 UnpackLimit = 0x4000000;

VOID Say(const CHAR8 *Text) {
  WriteSerialText("SEC: ");
  WriteSerialText(Text);
  WriteSerialText("\r\n");
}

[[noreturn]] VOID Fail(MachineExit Code, const CHAR8 *Text) {
  WriteSerialText("SEC: error: ");
  WriteSerialText(Text);
  WriteSerialText("\r\n");
  ExitMachine(Code);
}

// Decodes the boot volume's compressed section of volume images and copies the PEI and DXE
// volumes to their places in memory.
VOID UnpackVolumes() {
  if (!VolumeValid(FlashBase, FlashSize - SecRegionSize)) {
    Fail(MachineExit::BadBootVolume, "the flash's boot volume header is not valid");
  }
  const UINT8 *Stream = nullptr;
  UINT64 StreamLength = 0;
  UINT64 DataSize = 0;
  for (const EFI_FFS_FILE_HEADER *F = NextFile(FlashBase, nullptr, &DataSize); F != nullptr;
       F = NextFile(FlashBase, F, &DataSize)) {
    const UINT8 *Body = nullptr;
    UINT64 BodyLength = 0;
    if (FindSection(FileData(F), DataSize, EFI_SECTION_COMPRESSION, 0, &Body, &BodyLength) &&
        BodyLength > sizeof(EFI_COMPRESSION_SECTION_FIELDS) &&
        reinterpret_cast<const EFI_COMPRESSION_SECTION_FIELDS *>(Body)->CompressionType ==
            EFI_STANDARD_COMPRESSION) {
      Stream = Body + sizeof(EFI_COMPRESSION_SECTION_FIELDS);
      StreamLength = BodyLength - sizeof(EFI_COMPRESSION_SECTION_FIELDS);
      break;
    }
  }
  if (Stream == nullptr || StreamLength > 0xFFFFFFFFULL) {
    Fail(MachineExit::NoCompressedImage, "no compressed section of volumes in the boot volume");
  }
  UINT32 OutSize = 0;
  UINT32 ScratchSize = 0;
  auto Length32 = static_cast<UINT32>(StreamLength);
  if (DecompressGetInfo(Stream, Length32, &OutSize, &ScratchSize) != EFI_SUCCESS ||
      UnpackBase + OutSize + 0x1000 + ScratchSize > UnpackLimit) {
    Fail(MachineExit::DecompressFailed, "the compressed section's header is not valid");
  }
  auto *Out = reinterpret_cast<UINT8 *>(UnpackBase);
  auto *Scratch = reinterpret_cast<UINT8 *>((UnpackBase + OutSize + 0xFFF) & ~0xFFFULL);
  if (DecompressStream(Stream, Length32, Out, OutSize, Scratch, ScratchSize) != EFI_SUCCESS) {
    Fail(MachineExit::DecompressFailed, "the compressed section does not decode");
  }
  const UINT8 *Pei = nullptr;
  UINT64 PeiLength = 0;
  if (!FindSection(Out, OutSize, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, 0, &Pei, &PeiLength) ||
      PeiLength > PeiVolumeSize) {
    Fail(MachineExit::BadPeiVolume, "no PEI volume image that fits its region");
  }
  memcpy(reinterpret_cast<VOID *>(PeiVolumeBase), Pei, PeiLength);
  const UINT8 *Dxe = nullptr;
  UINT64 DxeLength = 0;
  if (FindSection(Out, OutSize, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, 1, &Dxe, &DxeLength) &&
      DxeLength <= DxeVolumeSize) {
    memcpy(reinterpret_cast<VOID *>(DxeVolumeBase), Dxe, DxeLength);
  }
  if (!VolumeValid(PeiVolumeBase, PeiVolumeSize)) {
    Fail(MachineExit::BadPeiVolume, "the PEI volume header is not valid");
  }
}

// The entry point of the PEI Foundation (the PEI volume's PEI_CORE file, a TE image rebased to
// run where it lies), or NULL.
EFI_PEI_CORE_ENTRY_POINT FindFoundation() {
  UINT64 DataSize = 0;
  for (const EFI_FFS_FILE_HEADER *F = NextFile(PeiVolumeBase, nullptr, &DataSize); F != nullptr;
       F = NextFile(PeiVolumeBase, F, &DataSize)) {
    if (F->Type != EFI_FV_FILETYPE_PEI_CORE) {
      continue;
    }
    const UINT8 *Image = nullptr;
    UINT64 Length = 0;
    if (!FindSection(FileData(F), DataSize, EFI_SECTION_TE, 0, &Image, &Length) ||
        Length < sizeof(EFI_TE_IMAGE_HEADER)) {
      return nullptr;
    }
    const auto *Te = reinterpret_cast<const EFI_TE_IMAGE_HEADER *>(Image);
    UINT64 Adjust = Te->StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
    if (Te->Signature != EFI_TE_IMAGE_HEADER_SIGNATURE || Te->Machine != 0x8664 ||
        Te->StrippedSize < sizeof(EFI_TE_IMAGE_HEADER) || Te->AddressOfEntryPoint < Adjust ||
        Te->AddressOfEntryPoint - Adjust >= Length ||
        Te->ImageBase + Adjust != reinterpret_cast<UINT64>(Image)) {
      return nullptr;
    }
    return reinterpret_cast<EFI_PEI_CORE_ENTRY_POINT>(reinterpret_cast<UINT64>(Image) +
                                                      Te->AddressOfEntryPoint - Adjust);
  }
  return nullptr;
}

EFI_STATUS EFIAPI TemporaryRamDone() {
  // Temporary RAM is ordinary RAM in the emulator: nothing to switch off.
  return EFI_SUCCESS;
}

const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI kRamSupport = {.TemporaryRamMigration =
                                                           SecTemporaryRamMigration};
const EFI_PEI_TEMPORARY_RAM_DONE_PPI kRamDone = {.TemporaryRamDone = TemporaryRamDone};
const EFI_PEI_CORE_FV_LOCATION_PPI kCoreLocation = {.PeiCoreFvLocation =
                                                        reinterpret_cast<VOID *>(PeiVolumeBase)};

const EFI_PEI_PPI_DESCRIPTOR kSecPpis[] = {
    {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI,
     .Guid = &EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID,
     .Ppi = const_cast<EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *>(&kRamSupport)},
    {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI,
     .Guid = &EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID,
     .Ppi = const_cast<EFI_PEI_TEMPORARY_RAM_DONE_PPI *>(&kRamDone)},
    {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     .Guid = &EFI_PEI_CORE_FV_LOCATION_PPI_GUID,
     .Ppi = const_cast<EFI_PEI_CORE_FV_LOCATION_PPI *>(&kCoreLocation)},
};

struct InterruptGate {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Ist;
  UINT8 Type;
  UINT16 OffsetMiddle;
  UINT32 OffsetHigh;
  UINT32 Reserved;
};
static_assert(sizeof(InterruptGate) == 16);

// The interrupt table with the PEI services pointer's slot right below it.
struct alignas(16) InterruptTable {
  UINT64 Padding;
  UINT64 ServicesPointer;
  InterruptGate Gates[32];
};
static_assert(offsetof(InterruptTable, Gates) == 16);

VOID LoadInterruptTable(InterruptTable &Table) {
  Table.ServicesPointer = 0;
  for (UINTN Vector = 0; Vector < 32; ++Vector) {
    UINT64 Handler = reinterpret_cast<UINT64>(SecExceptionStubs) + 16 * Vector;
    Table.Gates[Vector] = {.OffsetLow = static_cast<UINT16>(Handler),
                           .Selector = 0x18,
                           .Ist = 0,
                           .Type = 0x8E, // present 64-bit interrupt gate
                           .OffsetMiddle = static_cast<UINT16>(Handler >> 16),
                           .OffsetHigh = static_cast<UINT32>(Handler >> 32),
                           .Reserved = 0};
  }
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT64 Base;
  } Descriptor = {.Limit = sizeof(Table.Gates) - 1,
                  .Base = reinterpret_cast<UINT64>(&Table.Gates[0])};
  __asm__ volatile("lidt %0" : : "m"(Descriptor));
}

} // namespace

extern "C" void SecReportException(UINT64 Vector) {
  WriteSerialText("SEC: processor exception ");
  WriteSerialHex(Vector);
  WriteSerialText("\r\n");
  ExitMachine(static_cast<UINT8>(static_cast<UINT8>(MachineExit::Exception) + (Vector & 0x1F)));
}

extern "C" void SecStartup() {
  InitSerialPort();
  InterruptTable Table;
  LoadInterruptTable(Table);
  Say("64-bit mode, unpacking the volumes");
  UnpackVolumes();
  EFI_PEI_CORE_ENTRY_POINT Core = FindFoundation();
  if (Core == nullptr) {
    Fail(MachineExit::NoFoundation, "no PEI Foundation image in the PEI volume");
  }
  const auto *Pei = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(PeiVolumeBase);
  EFI_SEC_PEI_HAND_OFF HandOff = {
      .DataSize = sizeof(EFI_SEC_PEI_HAND_OFF),
      .BootFirmwareVolumeBase = reinterpret_cast<VOID *>(PeiVolumeBase),
      .BootFirmwareVolumeSize = Pei->FvLength,
      .TemporaryRamBase = reinterpret_cast<VOID *>(TemporaryRamBase),
      .TemporaryRamSize = TemporaryRamSize,
      .PeiTemporaryRamBase = reinterpret_cast<VOID *>(TemporaryRamBase),
      .PeiTemporaryRamSize = TemporaryRamSize / 2,
      .StackBase = reinterpret_cast<VOID *>(TemporaryRamBase + TemporaryRamSize / 2),
      .StackSize = TemporaryRamSize / 2,
  };
  Say("calling the PEI Foundation");
  Core(&HandOff, kSecPpis);
  Fail(MachineExit::FoundationReturned, "the PEI Foundation returned");
}
