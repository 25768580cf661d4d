// Case-insensitive name sorting: through the collation protocol once it is found (located
// only once), and with ASCII case folding while it is absent.
#include "commonlib/memory/NameCompare.h"
#include "commonlib/memory/Sort.h"
#include "commonlib/pool/ServiceTables.h"
#include "uefi/protocol/UnicodeCollation.h"

#include <gtest/gtest.h>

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

EFI_UNICODE_COLLATION_PROTOCOL gCollation = {
    LengthFirstStriColl, nullptr, nullptr, nullptr, nullptr, nullptr, "en"};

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

} // namespace
