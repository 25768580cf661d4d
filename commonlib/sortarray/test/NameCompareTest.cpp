// Case-insensitive name and device path sorting: through the collation protocol once it is
// found (located only once), and with ASCII case folding while it is absent.
#include "commonlib/sortarray/NameCompare.h"
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/memory/Sort.h"
#include "commonlib/pool/ServiceTables.h"
#include "uefi/protocol/UnicodeCollation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int gLocateCalls;
int gStriCollCalls;
bool gInstalled;

// A collation that orders by length first, so that its use shows in the result.
INTN EFIAPI LengthFirstStriColl(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *A,
                                const CHAR16 *B) {
  ++gStriCollCalls;
  std::u16string Left(A), Right(B);
  if (Left.size() != Right.size()) {
    return Left.size() < Right.size() ? -1 : 1;
  }
  return Left.compare(Right);
}

EFI_UNICODE_COLLATION_PROTOCOL gCollation = {.StriColl = LengthFirstStriColl,
                                             .SupportedLanguages = "en"};

EFI_STATUS EFIAPI FakeLocateProtocol(const EFI_GUID *Protocol, VOID *, VOID **Interface) {
  ++gLocateCalls;
  if (!gInstalled || !(*Protocol == EFI_UNICODE_COLLATION_PROTOCOL2_GUID)) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = &gCollation;
  return EFI_SUCCESS;
}

std::u16string Sorted(std::initializer_list<const CHAR16 *> Names) {
  std::vector<const CHAR16 *> Slots(Names);
  const CHAR16 *Scratch;
  SortArrayWithScratch(Slots.data(), Slots.size(), sizeof(Slots[0]), CompareWideEntriesNoCase,
                       &Scratch);
  std::u16string Joined;
  for (auto *Name : Slots) {
    Joined += std::u16string(Name) + u",";
  }
  return Joined;
}

// One test, because the protocol once found stays in the module for the process.
TEST(CompareWideEntriesNoCase, FoldsAsciiCaseUntilTheCollationIsFoundThenUsesIt) {
  EFI_BOOT_SERVICES Services{};
  Services.LocateProtocol = FakeLocateProtocol;
  ModuleBootServices = &Services;

  gInstalled = false;
  EXPECT_EQ(Sorted({u"beta", u"Alpha", u"ALP", u"\x00E9t\x00E9", u"Gamma"}),
            u"ALP,Alpha,beta,Gamma,\x00E9t\x00E9,");
  EXPECT_GT(gLocateCalls, 0);
  EXPECT_EQ(gStriCollCalls, 0);

  gInstalled = true;
  gLocateCalls = 0;
  EXPECT_EQ(Sorted({u"ccc", u"a", u"bb", u"dddd"}), u"a,bb,ccc,dddd,");
  EXPECT_GT(gStriCollCalls, 0);
  EXPECT_EQ(gLocateCalls, 1);
  ModuleBootServices = nullptr;
}

// Device paths whose text the fake to-text protocol knows by address; others cannot render.
EFI_DEVICE_PATH_PROTOCOL gPathUsb, gPathPci, gPathBroken;
int gTextsMade;
int gTextsReleased;

CHAR16 *EFIAPI FakePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN, BOOLEAN) {
  const char16_t *Text = Path == &gPathUsb   ? u"PciRoot(0x0)/Pci(0x1,0x0)/USB(0x0,0x0)"
                         : Path == &gPathPci ? u"pciroot(0x0)/pci(0x1,0x0)"
                                             : nullptr;
  if (Text == nullptr) {
    return nullptr;
  }
  size_t Size = (std::u16string(Text).size() + 1) * sizeof(CHAR16);
  auto *Copy = static_cast<CHAR16 *>(std::malloc(Size));
  std::memcpy(Copy, Text, Size);
  ++gTextsMade;
  return Copy;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  ++gTextsReleased;
  std::free(Buffer);
  return EFI_SUCCESS;
}

TEST(CompareDevicePathsByText, PutsNullThenUnrenderableThenTextOrderAndReleasesTexts) {
  EFI_BOOT_SERVICES Services{};
  Services.LocateProtocol = FakeLocateProtocol;
  Services.FreePool = FakeFreePool;
  ModuleBootServices = &Services;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL ToText = {.ConvertDevicePathToText = FakePathToText};
  ModuleDevicePathToText = &ToText;
  gInstalled = false; // case folding: the longer text, equal up to case, sorts after

  const EFI_DEVICE_PATH_PROTOCOL *Paths[] = {&gPathUsb, nullptr, &gPathPci, &gPathBroken, nullptr};
  const EFI_DEVICE_PATH_PROTOCOL *Scratch;
  SortArrayWithScratch(Paths, 5, sizeof(Paths[0]), CompareDevicePathsByText, &Scratch);
  EXPECT_EQ(Paths[0], nullptr);
  EXPECT_EQ(Paths[1], nullptr);
  EXPECT_EQ(Paths[2], &gPathBroken);
  EXPECT_EQ(Paths[3], &gPathPci);
  EXPECT_EQ(Paths[4], &gPathUsb);
  EXPECT_GT(gTextsMade, 0);
  EXPECT_EQ(gTextsReleased, gTextsMade);

  const EFI_DEVICE_PATH_PROTOCOL *Broken = &gPathBroken, *Pci = &gPathPci;
  EXPECT_EQ(CompareDevicePathsByText(&Broken, &Pci), -1);
  EXPECT_EQ(CompareDevicePathsByText(&Pci, &Broken), 1);
  EXPECT_EQ(CompareDevicePathsByText(&Broken, &Broken), -1);
  ModuleDevicePathToText = nullptr;
  ModuleBootServices = nullptr;
}

} // namespace
