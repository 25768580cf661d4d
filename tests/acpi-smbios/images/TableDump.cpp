// Test image: finds the ACPI and SMBIOS tables through the system table's configuration table,
// as an operating system's loader does, and writes them to files on its own volume:
// rsdp.dat, rsdt.dat, xsdt.dat, every table the XSDT lists and the FADT's FACS and DSDT as
// <sig>.dat (lower case), and the SMBIOS tables as smbios3.bin and smbios2.bin in the table dump
// layout (the 3.0 or 2.1 entry point at offset 0, its table address 32, the structure table there).
// With "install" in its load options it first adds tables of its own through the protocols: an
// SSDT naming TEST (its checksum left for the firmware to set) and an OEM strings structure whose
// string it then changes to "changed by the image".
#include "commonlib/runtime/ImageEntry.h"
#include "pi/Smbios.h"
#include "tests/realprograms/images/OptionWords.h"
#include "uefi/Acpi.h"
#include "uefi/Smbios.h"
#include "uefi/protocol/AcpiTable.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

EFI_SYSTEM_TABLE *gSt;
EFI_FILE_PROTOCOL *gRoot;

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

VOID *ConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN I = 0; I < gSt->NumberOfTableEntries; ++I) {
    if (SameGuid(gSt->ConfigurationTable[I].VendorGuid, Guid)) {
      return gSt->ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

EFI_STATUS WriteFile(const CHAR16 *Name, const VOID *Data, UINTN Size) {
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = gRoot->Open(
      gRoot, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Written = Size;
  Status = File->Write(File, &Written, const_cast<VOID *>(Data));
  File->Close(File);
  return Status;
}

// Writes the table at Address as "<sig>.dat", its signature in lower case.
EFI_STATUS WriteAcpiTable(UINT64 Address) {
  const auto *T = reinterpret_cast<const UINT8 *>(Address);
  CHAR16 Name[] = u"xxxx.dat";
  for (int I = 0; I < 4; ++I) {
    CHAR16 C = T[I];
    Name[I] = C >= u'A' && C <= u'Z' ? CHAR16(C - u'A' + u'a') : C;
  }
  UINT32 Length = 0;
  gSt->BootServices->CopyMem(&Length, const_cast<UINT8 *>(T) + 4, 4);
  return WriteFile(Name, T, Length);
}

EFI_STATUS DumpAcpi() {
  auto *Rsdp = static_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *>(
      ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  if (Rsdp == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = WriteFile(u"rsdp.dat", Rsdp, Rsdp->Length);
  auto *Xsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Rsdp->XsdtAddress);
  if (!EFI_ERROR(Status)) {
    Status = WriteAcpiTable(Rsdp->XsdtAddress);
  }
  if (!EFI_ERROR(Status) && Rsdp->RsdtAddress != 0) {
    Status = WriteAcpiTable(Rsdp->RsdtAddress);
  }
  const auto *Entries = reinterpret_cast<const UINT8 *>(Xsdt + 1);
  for (UINTN I = 0; !EFI_ERROR(Status) && I < (Xsdt->Length - sizeof *Xsdt) / 8; ++I) {
    UINT64 Address = 0;
    gSt->BootServices->CopyMem(&Address, const_cast<UINT8 *>(Entries + I * 8), 8);
    Status = WriteAcpiTable(Address);
    auto *Header = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Address);
    if (!EFI_ERROR(Status) && Header->Signature == ACPI_FADT_SIGNATURE) {
      auto *Fadt = reinterpret_cast<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE *>(Address);
      Status = WriteAcpiTable(Fadt->XDsdt != 0 ? Fadt->XDsdt : Fadt->Dsdt);
      if (!EFI_ERROR(Status)) {
        Status =
            WriteAcpiTable(Fadt->XFirmwareCtrl != 0 ? Fadt->XFirmwareCtrl : Fadt->FirmwareCtrl);
      }
    }
  }
  return Status;
}

UINT8 Checksum(const UINT8 *Data, UINTN Size) {
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Size; ++I) {
    Sum = UINT8(Sum + Data[I]);
  }
  return UINT8(0x100 - Sum);
}

// A dump: Entry (EntryLength bytes, its table address moved to 32 and checksums redone by Fix),
// then the table at offset 32.
EFI_STATUS WriteSmbiosDump(const CHAR16 *Name, const VOID *Entry, UINTN EntryLength,
                           const VOID *Table, UINTN TableLength, bool Is30) {
  UINTN Size = 32 + TableLength;
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gSt->BootServices->AllocatePool(EfiLoaderData, Size, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Dump = static_cast<UINT8 *>(Buffer);
  gSt->BootServices->SetMem(Dump, 32, 0);
  gSt->BootServices->CopyMem(Dump, const_cast<VOID *>(Entry), EntryLength);
  gSt->BootServices->CopyMem(Dump + 32, const_cast<VOID *>(Table), TableLength);
  if (Is30) {
    auto *Ep = reinterpret_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(Dump);
    Ep->TableAddress = 32;
    Ep->EntryPointStructureChecksum = 0;
    Ep->EntryPointStructureChecksum = Checksum(Dump, Ep->EntryPointLength);
  } else {
    auto *Ep = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(Dump);
    Ep->TableAddress = 32;
    Ep->IntermediateChecksum = 0;
    Ep->IntermediateChecksum = Checksum(Ep->IntermediateAnchorString, 15);
    Ep->EntryPointStructureChecksum = 0;
    Ep->EntryPointStructureChecksum = Checksum(Dump, Ep->EntryPointLength);
  }
  EFI_STATUS Status = WriteFile(Name, Dump, Size);
  gSt->BootServices->FreePool(Buffer);
  return Status;
}

EFI_STATUS DumpSmbios() {
  auto *Ep30 = static_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(ConfigurationTable(SMBIOS3_TABLE_GUID));
  auto *Ep21 = static_cast<SMBIOS_TABLE_ENTRY_POINT *>(ConfigurationTable(SMBIOS_TABLE_GUID));
  if (Ep30 == nullptr || Ep21 == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status =
      WriteSmbiosDump(u"smbios3.bin", Ep30, Ep30->EntryPointLength,
                      reinterpret_cast<VOID *>(Ep30->TableAddress), Ep30->TableMaximumSize, true);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return WriteSmbiosDump(u"smbios2.bin", Ep21, Ep21->EntryPointLength,
                         reinterpret_cast<VOID *>(UINTN(Ep21->TableAddress)), Ep21->TableLength,
                         false);
}

EFI_STATUS InstallOwnTables() {
  EFI_ACPI_TABLE_PROTOCOL *Acpi = nullptr;
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  EFI_STATUS Status = gSt->BootServices->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr,
                                                        reinterpret_cast<VOID **>(&Acpi));
  if (!EFI_ERROR(Status)) {
    Status = gSt->BootServices->LocateProtocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr,
                                               reinterpret_cast<VOID **>(&Smbios));
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Name (TEST, 0x2A) after the header.
  struct {
    EFI_ACPI_DESCRIPTION_HEADER Header;
    UINT8 Aml[7];
  } __attribute__((packed)) Ssdt = {};
  const UINT8 Aml[7] = {0x08, 'T', 'E', 'S', 'T', 0x0A, 0x2A};
  Ssdt.Header.Signature = AcpiSignature('S', 'S', 'D', 'T');
  Ssdt.Header.Length = sizeof Ssdt;
  Ssdt.Header.Revision = 2;
  gSt->BootServices->CopyMem(Ssdt.Header.OemId, const_cast<char *>("PROBE "), 6);
  gSt->BootServices->CopyMem(Ssdt.Aml, const_cast<UINT8 *>(Aml), sizeof Aml);
  UINTN Key = 0;
  Status = Acpi->InstallAcpiTable(Acpi, &Ssdt, sizeof Ssdt, &Key);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // OEM strings (type 11): a count, then the strings.
  UINT8 Record[] = {11, 5, 0, 0, 1, 'f', 'i', 'r', 's', 't', 0, 0};
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  Status =
      Smbios->Add(Smbios, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Record));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Number = 1;
  CHAR8 Changed[] = "changed by the image";
  return Smbios->UpdateString(Smbios, &Handle, &Number, Changed);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(
      ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Image));
  if (!EFI_ERROR(Status)) {
    Status = SystemTable->BootServices->HandleProtocol(
        Image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Fs));
  }
  if (!EFI_ERROR(Status)) {
    Status = Fs->OpenVolume(Fs, &gRoot);
  }
  if (!EFI_ERROR(Status) && LoadOptionsContain(*Image, u"install")) {
    Status = InstallOwnTables();
  }
  if (!EFI_ERROR(Status)) {
    Status = DumpAcpi();
  }
  if (!EFI_ERROR(Status)) {
    Status = DumpSmbios();
  }
  return Status;
}
