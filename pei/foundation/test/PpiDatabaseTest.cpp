// The PPI database: install, reinstall, locate and notify sequences and the order in which
// callback and dispatch notifications see them; growth of the three arrays and the roll-back of
// a list that cannot be taken whole.
#include "pei/foundation/test/FoundationFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// Shared by all notification functions here. It outlives a single test, so each test that compares
// it clears it first.
std::string gLog;

struct NamedNotify {
  // Must stay the first member: Record gets only the descriptor's address and casts it back to the
  // whole NamedNotify.
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
  std::string Name;
  const EFI_PEI_PPI_DESCRIPTOR *InstallOnCall = nullptr;
};

EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor,
                         VOID *Ppi) {
  // Valid only for a descriptor inside a NamedNotify. The tests that pass Record with bare
  // descriptors never let it be called.
  auto *N = reinterpret_cast<NamedNotify *>(Descriptor);
  if (!gLog.empty()) {
    gLog += " ";
  }
  gLog += N->Name + ":" + static_cast<const char *>(Ppi);
  // The entry is logged before the nested install, so an outer callback appears ahead of the ones
  // it sets off, as in "nA:A1 cB:B1".
  if (N->InstallOnCall != nullptr) {
    InstallPpi(const_cast<const EFI_PEI_SERVICES **>(PeiServices), N->InstallOnCall);
  }
  return EFI_SUCCESS;
}

// The GUIDs differ in their last byte only, so a comparison that stopped early would mix up the
// letters.
EFI_GUID GuidFor(char Letter) {
  return {0x5ee0c0de, 0x1234, 0x4abc, {0x80, 0, 0, 0, 0, 0, 0, static_cast<UINT8>(Letter)}};
}

// Runs a sequence of steps: "iA1" installs PPI A1 (GUID A), "cA"/"dA" register a callback or
// dispatch notification on GUID A, "nA" a callback on A that installs B1, "rA12" reinstalls A1's
// descriptor as A2, "D" runs the dispatch notifications. Returns the notifications' log.
std::string RunSequence(const std::string &Steps) {
  // Declared before the containers and so destroyed after them.
  FoundationFixture F;
  gLog.clear();
  std::map<std::string, EFI_GUID> Guids;
  std::map<std::string, EFI_PEI_PPI_DESCRIPTOR> Ppis;
  std::map<std::string, std::string> Tags;
  // The database keeps pointers to descriptors, so their addresses must not change as more are
  // added. A deque keeps its elements in place on emplace_back, and so do the map nodes above; a
  // vector would move them.
  std::deque<NamedNotify> Notifies;
  // Creates a descriptor on first use and returns the same one afterwards. "rA12" relies on this,
  // since the reinstall must name the very descriptor that "iA1" installed.
  auto Ppi = [&](char Letter, char Number) -> EFI_PEI_PPI_DESCRIPTOR * {
    std::string Name = {Letter, Number};
    if (!Guids.count({Letter})) {
      Guids[{Letter}] = GuidFor(Letter);
    }
    if (!Ppis.count(Name)) {
      Tags[Name] = Name;
      Ppis[Name] = {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                    .Guid = &Guids[{Letter}],
                    .Ppi = Tags[Name].data()};
    }
    return &Ppis[Name];
  };
  size_t At = 0;
  while (At < Steps.size()) {
    size_t End = Steps.find(' ', At);
    std::string S = Steps.substr(At, End == std::string::npos ? std::string::npos : End - At);
    // Steps past the single space, or to the end of the string after the last step, which ends the
    // loop.
    At = End == std::string::npos ? Steps.size() : End + 1;
    if (S == "D") {
      RunDispatchNotifies(F.State);
    } else if (S[0] == 'i') {
      EXPECT_EQ(InstallPpi(F.Services(), Ppi(S[1], S[2])), EFI_SUCCESS) << S;
    } else if (S[0] == 'r') {
      // For "rA12", S[2] is the number to replace and S[3] the new one.
      EXPECT_EQ(ReInstallPpi(F.Services(), Ppi(S[1], S[2]), Ppi(S[1], S[3])), EFI_SUCCESS) << S;
    } else {
      // Called only for its side effect of creating the GUID entry; nothing is installed. Without
      // it "cA iA1" would register a null GUID here, because the indexing below would insert a
      // zeroed one.
      Ppi(S[1], '1');
      NamedNotify &N = Notifies.emplace_back();
      N.Name = S;
      N.Descriptor = {.Flags = (S[0] == 'd' ? EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH
                                            : EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) |
                               EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                      .Guid = &Guids[{S[1]}],
                      .Notify = Record};
      // Has to be set before NotifyPpi, which runs the callback at once if the PPI is already
      // installed.
      if (S[0] == 'n') {
        N.InstallOnCall = Ppi('B', '1');
      }
      EXPECT_EQ(NotifyPpi(F.Services(), &N.Descriptor), EFI_SUCCESS) << S;
    }
  }
  return gLog;
}

// Name also becomes the test's name, so it must stay unique once its punctuation has been
// replaced.
struct SequenceCase {
  const char *Name;
  const char *Steps;
  const char *Log;
};

// In "iA1 D dA iA2 D" the first D finds no notification; the second one runs dA for A1 and then
// for A2. In "cA dA iA1 D rA12 D" the reinstall calls cA with A2 at once, while the last D adds
// nothing.
const SequenceCase kSequences[] = {
    {"a callback registered before its PPI runs inside InstallPpi", "cA iA1", "cA:A1"},
    {"a callback registered after its PPI runs inside NotifyPpi", "iA1 cA", "cA:A1"},
    {"a callback sees every instance of its GUID, in order", "iA1 iA2 cA", "cA:A1 cA:A2"},
    {"a notification of another GUID stays silent", "iB1 cA dA D", ""},
    {"a dispatch notification waits for the dispatcher", "iA1 dA", ""},
    {"a dispatch notification runs once at the next dispatch", "iA1 dA D D", "dA:A1"},
    {"new notifications see old PPIs first, then all see new PPIs", "iA1 D dA iA2 D",
     "dA:A1 dA:A2"},
    {"a reinstall calls callbacks again but not dispatch notifications", "cA dA iA1 D rA12 D",
     "cA:A1 dA:A1 cA:A2"},
    {"a callback that installs a PPI notifies that PPI's callbacks inside it", "cB nA iA1",
     "nA:A1 cB:B1"},
};

class PpiSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(PpiSequences, NotificationsRunInTheirOrder) {
  // The whole log is compared, so a missing, repeated or misplaced call fails the case.
  EXPECT_EQ(RunSequence(GetParam().Steps), GetParam().Log);
}

INSTANTIATE_TEST_SUITE_P(Table, PpiSequences, ::testing::ValuesIn(kSequences),
                         [](const auto &Info) {
                           std::string N;
                           for (const char *C = Info.param.Name; *C; ++C) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name. The cast matters because isalnum is undefined for negative
                             // char values.
                             N += isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
                           }
                           return N;
                         });

constexpr EFI_GUID kA = {0x11111111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kB = {0x22222222, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
// Only the addresses count in most checks: each stands for a different PPI.
char gPpiA1, gPpiA2, gPpiA3, gPpiB;

// By default the descriptor ends its list. Entries with a successor must pass FALSE, or the ones
// behind them are never reached.
EFI_PEI_PPI_DESCRIPTOR Descriptor(const EFI_GUID *Guid, VOID *Ppi, BOOLEAN Last = TRUE) {
  return {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0),
          .Guid = Guid,
          .Ppi = Ppi};
}

TEST(PpiDatabase, LocateFindsInstancesInInstallOrderAndReinstallKeepsThePosition) {
  FoundationFixture F;
  EFI_PEI_PPI_DESCRIPTOR List[] = {Descriptor(&kA, &gPpiA1, FALSE), Descriptor(&kB, &gPpiB, FALSE),
                                   Descriptor(&kA, &gPpiA2)};
  ASSERT_EQ(InstallPpi(F.Services(), List), EFI_SUCCESS);
  VOID *Ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *Found = nullptr;
  // Instances count only entries of the same GUID: kB in between is skipped, so instance 1 is
  // List[2].
  ASSERT_EQ(LocatePpi(F.Services(), &kA, 1, &Found, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &gPpiA2);
  // The result points into the caller's array, so the database holds the descriptors by reference
  // and the caller must keep them alive.
  EXPECT_EQ(Found, &List[2]);
  EXPECT_EQ(LocatePpi(F.Services(), &kA, 2, nullptr, &Ppi), EFI_NOT_FOUND);
  EFI_PEI_PPI_DESCRIPTOR Replacement = Descriptor(&kA, &gPpiA3);
  ASSERT_EQ(ReInstallPpi(F.Services(), &List[0], &Replacement), EFI_SUCCESS);
  // Instance 0 is now the replacement, so it took over the old slot instead of going to the end
  // behind gPpiA2.
  ASSERT_EQ(LocatePpi(F.Services(), &kA, 0, nullptr, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &gPpiA3);
  // List[0] was replaced above and is no longer in the database.
  EXPECT_EQ(ReInstallPpi(F.Services(), &List[0], &Replacement), EFI_NOT_FOUND);
  EFI_PEI_PPI_DESCRIPTOR NotAPpi = Replacement;
  NotAPpi.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
  // Replacement is installed, so the refusal comes from the new descriptor's flags and not from a
  // failed search.
  EXPECT_EQ(ReInstallPpi(F.Services(), &Replacement, &NotAPpi), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReInstallPpi(F.Services(), nullptr, &Replacement), EFI_INVALID_PARAMETER);
}

TEST(PpiDatabase, ArraysGrowByTheirStepsAtThe65th33rdAnd9thEntry) {
  FoundationFixture F;
  // Each element ends its own list, so every install adds exactly one entry.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis(65, Descriptor(&kA, &gPpiA1));
  for (size_t I = 0; I < Ppis.size(); ++I) {
    ASSERT_EQ(InstallPpi(F.Services(), &Ppis[I]), EFI_SUCCESS);
    // Index 63 fills the last of the 64 slots; index 64, the 65th entry, is the first to need
    // more.
    EXPECT_EQ(F.State.Ppis.Capacity, I < 64 ? 64u : 128u);
  }
  // No PPI with kB is installed, so these notifications are counted but never called.
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Callbacks(
      33, {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kB,
           Record});
  for (size_t I = 0; I < Callbacks.size(); ++I) {
    ASSERT_EQ(NotifyPpi(F.Services(), &Callbacks[I]), EFI_SUCCESS);
    EXPECT_EQ(F.State.CallbackNotifies.Capacity, I < 32 ? 32u : 64u);
  }
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Dispatch(
      9, {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kB,
          Record});
  for (size_t I = 0; I < Dispatch.size(); ++I) {
    ASSERT_EQ(NotifyPpi(F.Services(), &Dispatch[I]), EFI_SUCCESS);
    EXPECT_EQ(F.State.DispatchNotifies.Capacity, I < 8 ? 8u : 16u);
  }
  VOID *Ppi = nullptr;
  // The last entry was added after the growth. Finding it as instance 64 shows that the 64 older
  // ones came along to the larger array.
  EXPECT_EQ(LocatePpi(F.Services(), &kA, 64, nullptr, &Ppi), EFI_SUCCESS);
}

EFI_STATUS EFIAPI NoPool(const EFI_PEI_SERVICES **, UINTN, VOID **Buffer) {
  *Buffer = nullptr;
  return EFI_OUT_OF_RESOURCES;
}

TEST(PpiDatabase, AListThatCannotBeTakenWholeLeavesNoneOfItInstalled) {
  FoundationFixture F;
  gLog.clear();
  // Registered first, so that a first descriptor announced too early would leave a trace in gLog.
  NamedNotify Callback{
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kA, Record},
      "cA"};
  ASSERT_EQ(NotifyPpi(F.Services(), &Callback.Descriptor), EFI_SUCCESS);
  // A bad second descriptor: the first does not stay and its callback does not run.
  EFI_PEI_PPI_DESCRIPTOR Bad[] = {Descriptor(&kA, &gPpiA1, FALSE), Descriptor(&kA, &gPpiA2)};
  // Leaves neither the PPI flag nor a notify flag, so the entry is of no known kind.
  Bad[1].Flags = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  EXPECT_EQ(InstallPpi(F.Services(), Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F.State.Ppis.Count, 0u);
  EXPECT_EQ(gLog, "");
  // The first entry is valid by itself and is dropped again when the second, a PPI in a notify
  // list, is refused.
  EFI_PEI_NOTIFY_DESCRIPTOR BadNotify[] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &kA, Record},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kA, Record}};
  EXPECT_EQ(NotifyPpi(F.Services(), BadNotify), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F.State.DispatchNotifies.Count, 0u);
  // Only the failing list is undone; the callback registered earlier stays.
  EXPECT_EQ(F.State.CallbackNotifies.Count, 1u);
  EXPECT_EQ(InstallPpi(F.Services(), nullptr), EFI_INVALID_PARAMETER);

  // Pool exhausted when the array must grow: EFI_OUT_OF_RESOURCES and nothing installed.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Full(64, Descriptor(&kB, &gPpiB, FALSE));
  Full.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  ASSERT_EQ(InstallPpi(F.Services(), Full.data()), EFI_SUCCESS);
  // Replaced only after the array is full, because from here on no storage can be obtained through
  // the table.
  F.State.ServicesTable.AllocatePool = NoPool;
  EFI_PEI_PPI_DESCRIPTOR More[] = {Descriptor(&kA, &gPpiA1)};
  EXPECT_EQ(InstallPpi(F.Services(), More), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(F.State.Ppis.Count, 64u);
  EXPECT_EQ(gLog, "");
  // Nine entries are one more than this array's first 8 slots, and a count of 0 shows that none of
  // those ahead of the failure stay.
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Notifies(
      9, {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &kA, Record});
  Notifies.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  EXPECT_EQ(NotifyPpi(F.Services(), Notifies.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(F.State.DispatchNotifies.Count, 0u);
}

TEST(PpiDatabase, ARecordNotSignedIsAbsentForLocateAndTrapsForInstall) {
  FoundationFixture F;
  EFI_PEI_PPI_DESCRIPTOR A = Descriptor(&kA, &gPpiA1);
  ASSERT_EQ(InstallPpi(F.Services(), &A), EFI_SUCCESS);
  F.State.Signature = 0;
  VOID *Ppi = nullptr;
  EXPECT_EQ(LocatePpi(F.Services(), &kA, 0, nullptr, &Ppi), EFI_NOT_FOUND);
  // The descriptor is installed, so only the missing signature can explain the result.
  EXPECT_EQ(ReInstallPpi(F.Services(), &A, &A), EFI_NOT_FOUND);
  EXPECT_DEATH(InstallPpi(F.Services(), &A), "");
  F.State.Signature = PEI_FOUNDATION_SIGNATURE;
}

// Separate from Record because the import test passes a bare descriptor; Record's cast would read
// a name and a pointer that are not there.
EFI_STATUS EFIAPI RecordSec(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  gLog += std::string("cA:") + static_cast<const char *>(Ppi);
  return EFI_SUCCESS;
}

struct SecHobs {
  // First member, so that GetSecHobs can get from This back to the whole object and its blocks.
  EFI_SEC_HOB_DATA_PPI Ppi;
  alignas(8) UINT8 Hobs[48];
};

EFI_STATUS EFIAPI GetSecHobs(const EFI_SEC_HOB_DATA_PPI *This, EFI_HOB_GENERIC_HEADER **HobList) {
  *HobList = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(
      const_cast<SecHobs *>(reinterpret_cast<const SecHobs *>(This))->Hobs);
  return EFI_SUCCESS;
}

TEST(PpiDatabase, SecsListIsImportedOneByOneWithItsHandOffBlocks) {
  FoundationFixture F;
  gLog.clear();
  SecHobs Sec = {};
  Sec.Ppi.GetHobs = GetSecHobs;
  auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Sec.Hobs);
  // 8 bytes of header, 16 of name and 16 of data make 40. The data starts at offset 24, and the
  // end marker at 40 fills the 48-byte array.
  Guid->Header = {EFI_HOB_TYPE_GUID_EXTENSION, 40, 0};
  Guid->Name = kB;
  std::memset(Sec.Hobs + 24, 0x5A, 16);
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Sec.Hobs + 40) = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  static char Tag[] = "sec";
  // A callback first, then PPIs; a notify descriptor in the list is registered, not installed.
  EFI_PEI_PPI_DESCRIPTOR List[3];
  const EFI_PEI_NOTIFY_DESCRIPTOR Callback = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kA,
                                              RecordSec};
  // Copied as raw bytes because the array is typed for PPIs. The flags carry no terminate bit, so
  // the import goes on to the next entry.
  std::memcpy(&List[0], &Callback, sizeof(List[0]));
  // Comes after the callback in the list, so importing it one by one already finds the callback
  // and logs "cA:sec".
  List[1] = Descriptor(&kA, Tag, FALSE);
  List[2] = Descriptor(&EFI_SEC_HOB_DATA_PPI_GUID, &Sec.Ppi);
  ImportSecPpiList(F.Services(), List);
  EXPECT_EQ(gLog, "cA:sec");
  EXPECT_EQ(F.State.Ppis.Count, 2u);
  EXPECT_EQ(F.State.CallbackNotifies.Count, 1u);
  std::vector<UINT16> Types;
  ForEachTestHob(F.Handoff(), [&](EFI_HOB_GENERIC_HEADER *H) { Types.push_back(H->HobType); });
  ASSERT_FALSE(Types.empty());
  // The end marker of the imported blocks must not be taken over as a HOB; the last one has to be
  // the GUID block.
  EXPECT_EQ(Types.back(), EFI_HOB_TYPE_GUID_EXTENSION);
  // EfiEndOfHobList points at the end marker, so the last HOB, 40 bytes long, starts 40 bytes
  // before it.
  auto *Copied = reinterpret_cast<UINT8 *>(F.Handoff()->EfiEndOfHobList) - 40;
  EXPECT_EQ(std::memcmp(Copied, Sec.Hobs, 40), 0);
}

} // namespace
