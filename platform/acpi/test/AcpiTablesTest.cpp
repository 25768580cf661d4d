// The ACPI tables and their protocols: what is installed shows in the XSDT (or, for the FACS and
// the DSDT, in the FADT), what is removed goes, and every checksum is right after each change.
#include "platform/acpi/AcpiTables.h"
#include "platform/core/Misc.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Checks the tables as an operating system would find them, from the configuration table down.
// Each test starts on a new platform and uses the two protocols looked up in SetUp. After a change
// it calls ReadBack, which follows the RSDP to the RSDT and XSDT, compares their entries and sums
// each table, so every test that reads back also checks the checksums. Sum returns 0 for a range
// whose checksum is right.
uint8_t Sum(const void *Data, size_t Size) {
  uint8_t S = 0;
  for (size_t I = 0; I < Size; ++I) {
    S = uint8_t(S + static_cast<const uint8_t *>(Data)[I]);
  }
  return S;
}

// Holds pointers into the live tables, not copies, so a test reads back again after an install or
// uninstall.
struct Published {
  // Stays null when the XSDT lists no FADT.
  const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE *Fadt = nullptr;
  std::vector<const EFI_ACPI_DESCRIPTION_HEADER *> Listed; // the XSDT's entries
};

// Reads the tables from the configuration table, checking every checksum on the way.
Published ReadBack() {
  Published Out;
  auto *R = static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *>(
      platform::FindConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  // The ASSERT macros return without a value, which a function with a result cannot do, so the
  // check is followed by a plain return.
  EXPECT_NE(R, nullptr);
  if (R == nullptr) {
    return Out;
  }
  EXPECT_EQ(std::memcmp(R->Signature, "RSD PTR ", 8), 0);
  EXPECT_EQ(R->Revision, 2);
  // The RSDP carries two checksums: one over its first 20 bytes, which ACPI 1.0 readers check, and
  // one over its full length.
  EXPECT_EQ(Sum(R, 20), 0);
  EXPECT_EQ(Sum(R, R->Length), 0);
  auto *X = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(R->XsdtAddress);
  EXPECT_EQ(X->Signature, ACPI_XSDT_SIGNATURE);
  EXPECT_EQ(Sum(X, X->Length), 0);
  // The RSDT lists the same tables by 32-bit addresses.
  auto *Rsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(uint64_t(R->RsdtAddress));
  EXPECT_NE(Rsdt, nullptr);
  if (Rsdt == nullptr) {
    return Out;
  }
  EXPECT_EQ(Rsdt->Signature, ACPI_RSDT_SIGNATURE);
  EXPECT_EQ(Sum(Rsdt, Rsdt->Length), 0);
  // Entry counts, not lengths, must agree: with two tables the RSDT has 44 bytes and the XSDT 52,
  // and both give 2.
  EXPECT_EQ((Rsdt->Length - sizeof *Rsdt) / 4, (X->Length - sizeof *X) / 8);
  auto *Entries = reinterpret_cast<const uint8_t *>(X + 1);
  auto *Entries32 = reinterpret_cast<const uint8_t *>(Rsdt + 1);
  for (size_t I = 0; I < (X->Length - sizeof *X) / 8; ++I) {
    uint64_t Address = 0;
    uint32_t Address32 = 0;
    // The entries begin 36 bytes into a page, which is no multiple of 8, so they are copied out
    // instead of being read in place.
    std::memcpy(&Address, Entries + I * 8, 8);
    std::memcpy(&Address32, Entries32 + I * 4, 4);
    EXPECT_EQ(Address, Address32);
    EXPECT_LT(Address, uint64_t(1) << 32);
    auto *T = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(Address);
    EXPECT_EQ(Sum(T, T->Length), 0) << std::string(reinterpret_cast<const char *>(T), 4);
    EXPECT_NE(T->Signature, ACPI_FACS_SIGNATURE);
    EXPECT_NE(T->Signature, ACPI_DSDT_SIGNATURE);
    Out.Listed.push_back(T);
    // Found through the list, as the RSDP has no direct pointer to it; the DSDT and FACS are then
    // reached from it.
    if (T->Signature == ACPI_FADT_SIGNATURE) {
      Out.Fadt = reinterpret_cast<const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE *>(T);
    }
  }
  return Out;
}

// An SSDT whose header says Length; the buffer always holds the whole header.
std::vector<uint8_t> Ssdt(uint32_t Length = 40) {
  EFI_ACPI_DESCRIPTION_HEADER H{};
  // Ssdt(20) still allocates the full 36 bytes, so copying the header stays in bounds while Length
  // claims less.
  std::vector<uint8_t> T(std::max<size_t>(Length, sizeof H), 0);
  H.Signature = AcpiSignature('S', 'S', 'D', 'T');
  H.Length = Length;
  H.Revision = 2;
  H.Checksum = 0x55; // wrong on purpose: the firmware sets it
  std::memcpy(T.data(), &H, sizeof H);
  return T;
}

// Global because the callback is a plain function that receives no context of its own.
std::vector<UINTN> gNotified;
EFI_STATUS EFIAPI RecordInstall(EFI_ACPI_SDT_HEADER *, EFI_ACPI_TABLE_VERSION, UINTN Key) {
  gNotified.push_back(Key);
  return EFI_SUCCESS;
}

struct AcpiTest : ::testing::Test {
  EFI_ACPI_TABLE_PROTOCOL *Acpi = nullptr;
  EFI_ACPI_SDT_PROTOCOL *Sdt = nullptr;
  void SetUp() override {
    // A platform of its own for each test, so that tables removed or replaced by one are back for
    // the next. The protocols are then looked up by GUID, as a driver would do it.
    platform::Platform &P = platform::CreatePlatform();
    VOID *Found = nullptr;
    ASSERT_EQ(P.BootServices.LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &Found),
              EFI_SUCCESS);
    Acpi = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(Found);
    ASSERT_EQ(P.BootServices.LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, &Found),
              EFI_SUCCESS);
    Sdt = static_cast<EFI_ACPI_SDT_PROTOCOL *>(Found);
  }
};

TEST_F(AcpiTest, ThePlatformsTablesAreLinkedFromTheRsdp) {
  Published P = ReadBack();
  ASSERT_NE(P.Fadt, nullptr);
  bool HasMadt = false;
  for (const auto *T : P.Listed) {
    HasMadt = HasMadt || T->Signature == ACPI_MADT_SIGNATURE;
  }
  EXPECT_TRUE(HasMadt);
  auto *Dsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(P.Fadt->XDsdt);
  ASSERT_NE(Dsdt, nullptr);
  EXPECT_EQ(Dsdt->Signature, ACPI_DSDT_SIGNATURE);
  EXPECT_EQ(Sum(Dsdt, Dsdt->Length), 0);
  // The DSDT address appears in both widths, unlike the FACS address, which is expected in the
  // 64-bit field alone.
  EXPECT_EQ(uint64_t(P.Fadt->Dsdt), uint64_t(P.Fadt->XDsdt));
  auto *Facs =
      reinterpret_cast<const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *>(P.Fadt->XFirmwareCtrl);
  ASSERT_NE(Facs, nullptr);
  EXPECT_EQ(Facs->Signature, ACPI_FACS_SIGNATURE);
  // The standard wants the FACS on a 64-byte boundary; a table that starts its own page meets
  // that.
  EXPECT_EQ(uint64_t(P.Fadt->XFirmwareCtrl) % 64, 0u);
  EXPECT_EQ(uint32_t(P.Fadt->FirmwareCtrl), 0u) << "the 64-bit address alone";
}

TEST_F(AcpiTest, InstalledTablesAreListedFoundAndRemovedWithChecksumsKept) {
  ASSERT_EQ(Sdt->RegisterNotify(TRUE, RecordInstall), EFI_SUCCESS);
  // The vector outlives a test, so keys from earlier runs are dropped before the install.
  gNotified.clear();
  std::vector<uint8_t> T = Ssdt(64);
  UINTN Key = 0;
  ASSERT_EQ(Acpi->InstallAcpiTable(Acpi, T.data(), T.size(), &Key), EFI_SUCCESS);
  // Exactly one call with the new key: the relinking of the FADT does not count as an install.
  EXPECT_EQ(gNotified, std::vector<UINTN>{Key});
  Published P = ReadBack();
  const EFI_ACPI_DESCRIPTION_HEADER *Copy = nullptr;
  for (const auto *H : P.Listed) {
    Copy = H->Signature == AcpiSignature('S', 'S', 'D', 'T') ? H : Copy;
  }
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(static_cast<const void *>(Copy), T.data()) << "a copy";
  EXPECT_EQ(Copy->Length, 64u);

  // The SDT protocol finds it by index, with its key.
  bool Found = false;
  EFI_ACPI_SDT_HEADER *Table = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN TableKey = 0;
  // Walks the indexes until the call fails, so it covers the FACS and DSDT too, which ReadBack
  // does not list.
  for (UINTN I = 0; Sdt->GetAcpiTable(I, &Table, &Version, &TableKey) == EFI_SUCCESS; ++I) {
    Found = Found || (TableKey == Key && Table == Copy);
    EXPECT_NE(Version & EFI_ACPI_TABLE_VERSION_2_0, 0u);
  }
  EXPECT_TRUE(Found);

  ASSERT_EQ(Acpi->UninstallAcpiTable(Acpi, Key), EFI_SUCCESS);
  // The key is used up by the first call and names no other table.
  EXPECT_EQ(Acpi->UninstallAcpiTable(Acpi, Key), EFI_NOT_FOUND);
  P = ReadBack();
  for (const auto *H : P.Listed) {
    EXPECT_NE(H->Signature, AcpiSignature('S', 'S', 'D', 'T'));
  }
  ASSERT_EQ(Sdt->RegisterNotify(FALSE, RecordInstall), EFI_SUCCESS);
  // The second removal fails, which shows that the first one took the callback out.
  EXPECT_EQ(Sdt->RegisterNotify(FALSE, RecordInstall), EFI_INVALID_PARAMETER);
}

TEST_F(AcpiTest, ReplacingTheDsdtRelinksTheFadt) {
  EFI_ACPI_SDT_HEADER *Table = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  // Zero serves as not found, since keys start at 1.
  UINTN Key = 0, DsdtKey = 0;
  for (UINTN I = 0; Sdt->GetAcpiTable(I, &Table, &Version, &Key) == EFI_SUCCESS; ++I) {
    DsdtKey = Table->Signature == ACPI_DSDT_SIGNATURE ? Key : DsdtKey;
  }
  ASSERT_NE(DsdtKey, 0u);
  std::vector<uint8_t> Second = Ssdt();
  // Only the signature is changed; that alone makes the 40-byte table a DSDT to the firmware.
  reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Second.data())->Signature = ACPI_DSDT_SIGNATURE;
  UINTN NewKey = 0;
  EXPECT_EQ(Acpi->InstallAcpiTable(Acpi, Second.data(), Second.size(), &NewKey), EFI_ACCESS_DENIED)
      << "one DSDT at a time";
  // Removal comes first because a second DSDT is refused while one is installed. In between, the
  // FADT must hold zero in both fields and not the address of freed pages.
  ASSERT_EQ(Acpi->UninstallAcpiTable(Acpi, DsdtKey), EFI_SUCCESS);
  Published P = ReadBack();
  ASSERT_NE(P.Fadt, nullptr);
  EXPECT_EQ(uint64_t(P.Fadt->XDsdt), 0u);
  EXPECT_EQ(uint32_t(P.Fadt->Dsdt), 0u);
  ASSERT_EQ(Acpi->InstallAcpiTable(Acpi, Second.data(), Second.size(), &NewKey), EFI_SUCCESS);
  P = ReadBack();
  auto *Dsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(P.Fadt->XDsdt);
  ASSERT_NE(Dsdt, nullptr);
  // The length tells the replacement, 40 bytes long, from a pointer still leading to the old
  // table.
  EXPECT_EQ(Dsdt->Length, Second.size());
  EXPECT_EQ(Sum(Dsdt, Dsdt->Length), 0);
}

TEST_F(AcpiTest, BadTablesAreRefused) {
  std::vector<uint8_t> T = Ssdt();
  UINTN Key = 0;
  struct Case {
    const char *Name;
    std::vector<uint8_t> Table;
    UINTN Size;
    EFI_STATUS Status;
  };
  // The altered tables differ from a valid SSDT in their signature alone, so the refusal can only
  // come from that. In the size cases, 39 fails against a stated length of 40, while 20 matches
  // its header and fails as shorter than the 36-byte minimum.
  std::vector<uint8_t> Xsdt = T;
  reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Xsdt.data())->Signature = ACPI_XSDT_SIGNATURE;
  std::vector<uint8_t> Fadt = T;
  reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Fadt.data())->Signature = ACPI_FADT_SIGNATURE;
  const Case Cases[] = {
      {"size differs from the header's length", T, T.size() - 1, EFI_INVALID_PARAMETER},
      {"shorter than a header", Ssdt(20), 20, EFI_INVALID_PARAMETER},
      {"the firmware's own XSDT", Xsdt, Xsdt.size(), EFI_ACCESS_DENIED},
      {"a second FADT", Fadt, Fadt.size(), EFI_ACCESS_DENIED},
  };
  for (const Case &C : Cases) {
    // The protocol takes a non-const buffer, and the cases are const.
    std::vector<uint8_t> Copy = C.Table;
    EXPECT_EQ(Acpi->InstallAcpiTable(Acpi, Copy.data(), C.Size, &Key), C.Status) << C.Name;
  }
  // Table and size are otherwise valid, so each of these two calls tests one null argument alone.
  EXPECT_EQ(Acpi->InstallAcpiTable(Acpi, nullptr, T.size(), &Key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Acpi->InstallAcpiTable(Acpi, T.data(), T.size(), nullptr), EFI_INVALID_PARAMETER);
  EFI_ACPI_HANDLE Handle = nullptr;
  EXPECT_EQ(Sdt->OpenSdt(1, &Handle), EFI_UNSUPPORTED) << "the AML walk is not built";
}

} // namespace
