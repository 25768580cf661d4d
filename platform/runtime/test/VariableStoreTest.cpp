// The variable store: probing, deletion, append, attribute rules, enumeration across volatile and
// non-volatile variables, size limits, and the efivarfs files behind it.
#include "platform/runtime/VariableStore.h"
#include "platform/runtime/test/StoreDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace platform {
namespace {

// The same GUID as kVendorText, which spells it in lower-case text: the bytes 0x9d, 0x01 form its
// fourth group and the last six bytes its fifth. The two must change together, because tests build
// file names from the text and look the variables up through this value.
constexpr EFI_GUID kVendor = {
    0x3f0ad1b2, 0x55c4, 0x4e8a, {0x9d, 0x01, 0x6b, 0x2e, 0x7a, 0x10, 0xc3, 0x5f}};
// The three bits are 1, 2 and 4, so the value is 7. That is the 0x07 which opens the variable
// files the tests below write and compare.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Value 2, without the non-volatile bit: a variable created with it lives in memory only and is
// gone after Reopen.
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
const std::string kVendorText = "3f0ad1b2-55c4-4e8a-9d01-6b2e7a10c35f";

// Gives each test its own empty directory and a store opened on it. Tests act through Store and
// check the result from both sides: Value reads back what the store holds, while Dir shows the
// files beneath it. Files written straight through Dir become visible to Store only after another
// Reopen.
class VariableStoreTest : public ::testing::Test {
protected:
  void SetUp() override { Reopen(); }

  // Plays the part of a reset by opening the same Store object on the same directory again:
  // file-backed variables are read back, volatile ones are dropped. Limits are not remembered
  // between calls, so a test that set its own must pass them again or it continues with the
  // defaults. It returns void because ASSERT_TRUE can only be used in such a function.
  void Reopen(const VariableLimits &Limits = {}) {
    std::string Error;
    ASSERT_TRUE(Store.Open(Dir.Path, Limits, Error)) << Error;
  }

  // The size comes from the string, so "" passes size zero with a non-null pointer. That means a
  // delete, or an append of nothing when the append bit is set.
  EFI_STATUS Set(const CHAR16 *Name, UINT32 Attributes, const std::string &Data) {
    return Store.Set(Name, &kVendor, Attributes, Data.size(), Data.data());
  }

  // The variable's data, or "<missing>".
  std::string Value(const CHAR16 *Name, UINT32 *Attributes = nullptr) {
    // Values used with this helper must fit in 256 bytes. A longer one makes Get fail, and it
    // would then read as "<missing>" although it exists.
    char Buffer[256];
    UINTN Size = sizeof(Buffer);
    if (Store.Get(Name, &kVendor, Attributes, &Size, Buffer) != EFI_SUCCESS) {
      return "<missing>";
    }
    // Get has replaced Size with the data's length. The bytes carry no terminator, so the length
    // has to be given.
    return std::string(Buffer, Size);
  }

  // Declared before Store so that it is destroyed after it: the directory is removed only once the
  // store is gone.
  StoreDirectory Dir;
  VariableStore Store;
};

TEST_F(VariableStoreTest, ProbingReportsSizeAndAttributesBeforeCopying) {
  ASSERT_EQ(Set(u"Probe", kNvBsRt, "12345"), EFI_SUCCESS);

  UINT32 Attributes = 0;
  UINTN Size = 0;
  // A size of zero with no buffer is the probe: the call fails, yet it fills in both the needed
  // size and the attributes.
  EXPECT_EQ(Store.Get(u"Probe", &kVendor, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, kNvBsRt);

  char Small[4] = {'x', 'x', 'x', 'x'};
  // Four bytes for a five-byte value, one short, so that even a partial copy would overwrite the x
  // marks.
  Size = sizeof(Small);
  EXPECT_EQ(Store.Get(u"Probe", &kVendor, nullptr, &Size, Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(std::string(Small, 4), "xxxx") << "a too-small buffer is left alone";

  // Big enough but no buffer: refused rather than written through NULL.
  Size = 5;
  EXPECT_EQ(Store.Get(u"Probe", &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);

  char Big[16];
  Size = sizeof(Big);
  // Cleared so that the check below proves the successful read sets it, rather than seeing what
  // the probe left.
  Attributes = 0;
  ASSERT_EQ(Store.Get(u"Probe", &kVendor, &Attributes, &Size, Big), EFI_SUCCESS);
  EXPECT_EQ(std::string(Big, Size), "12345");
  EXPECT_EQ(Attributes, kNvBsRt);

  EXPECT_EQ(Store.Get(u"Absent", &kVendor, nullptr, &Size, Big), EFI_NOT_FOUND);
  EXPECT_EQ(Store.Get(nullptr, &kVendor, nullptr, &Size, Big), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Get(u"Probe", nullptr, nullptr, &Size, Big), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Get(u"Probe", &kVendor, nullptr, nullptr, Big), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, NamesThatArePrefixesOfEachOtherOrShareANameAcrossVendorsStayApart) {
  // Differs from kVendor in the last byte only (0x60 against 0x5f), so a comparison that stops
  // short of the full GUID would mix the two up.
  constexpr EFI_GUID kOther = {
      0x3f0ad1b2, 0x55c4, 0x4e8a, {0x9d, 0x01, 0x6b, 0x2e, 0x7a, 0x10, 0xc3, 0x60}};
  ASSERT_EQ(Set(u"Boot", kBs, "short"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Boot0001", kBs, "long"), EFI_SUCCESS);
  ASSERT_EQ(Store.Set(u"Boot", &kOther, kBs, 5, "other"), EFI_SUCCESS);
  EXPECT_EQ(Value(u"Boot"), "short");
  EXPECT_EQ(Value(u"Boot0001"), "long");
  // One character shorter than "Boot0001", and the next name is one longer. Both must miss, as
  // must "boot", since names are case-sensitive.
  EXPECT_EQ(Value(u"Boot000"), "<missing>");
  EXPECT_EQ(Value(u"Boot00011"), "<missing>");
  EXPECT_EQ(Value(u"boot"), "<missing>");
  char Buffer[8];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(Store.Get(u"Boot", &kOther, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "other");
  // Deletes by name and GUID together: the longer name and the other vendor's "Boot" have to
  // survive it.
  ASSERT_EQ(Set(u"Boot", 0, ""), EFI_SUCCESS);
  EXPECT_EQ(Value(u"Boot"), "<missing>");
  EXPECT_EQ(Value(u"Boot0001"), "long");
  // The earlier Get lowered Size to 5, so the full capacity is restored before the buffer is used
  // again.
  Size = sizeof(Buffer);
  EXPECT_EQ(Store.Get(u"Boot", &kOther, nullptr, &Size, Buffer), EFI_SUCCESS);
}

TEST_F(VariableStoreTest, NonVolatileVariablesAreEfivarfsFilesAndSurviveAReset) {
  ASSERT_EQ(Set(u"Kept", kNvBsRt, "ab"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Gone", kBs, "cd"), EFI_SUCCESS);

  EXPECT_EQ(Dir.Names(), std::vector<std::string>{"Kept-" + kVendorText})
      << "volatile variables never reach the directory";
  // The file layout is the attributes as four little-endian bytes, here 7, followed directly by
  // the data.
  EXPECT_EQ(Dir.Read("Kept-" + kVendorText),
            (std::vector<unsigned char>{0x07, 0x00, 0x00, 0x00, 'a', 'b'}));

  Reopen();
  UINT32 Attributes = 0;
  EXPECT_EQ(Value(u"Kept", &Attributes), "ab");
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(Value(u"Gone"), "<missing>");
}

TEST_F(VariableStoreTest, ReadsWhatOtherToolsLeftAndIgnoresWhatIsNotAVariable) {
  // Upper-case GUID text, a non-ASCII name, a temporary of a writer that no longer exists,
  // a file too short to be a variable and a stray file without a GUID.
  Dir.Write("Caf\xc3\xa9-3F0AD1B2-55C4-4E8A-9D01-6B2E7A10C35F", {0x07, 0, 0, 0, 'z'});
  Dir.Write(".tmp-999999999-1", {0x07, 0, 0, 0, 'y'});
  // Four bytes hold the attributes and leave no data, and a variable without data does not exist.
  Dir.Write("Short-" + kVendorText, {0x07, 0, 0, 0});
  Dir.Write("README", {'h', 'i'});
  // The files were placed behind the store's back, so it has to load the directory again to see
  // them.
  Reopen();

  // The bytes c3 a9 in the file name are UTF-8 for U+00E9, and the upper-case GUID text matches
  // kVendor all the same.
  EXPECT_EQ(Value(u"Caf\u00e9"), "z");
  EXPECT_EQ(Value(u"Short"), "<missing>");
  // Written without the non-volatile bit, yet a file: rewriting it keeps it one.
  Dir.Write("Loose-" + kVendorText, {0x02, 0, 0, 0, 'o'});
  Reopen();
  // The attributes must equal the stored 0x02, or the write would be refused as a change of
  // attributes. The file keeps 0x02 too: the non-volatile bit is not added to it.
  ASSERT_EQ(Set(u"Loose", kBs, "new"), EFI_SUCCESS);
  EXPECT_EQ(Dir.Read("Loose-" + kVendorText),
            (std::vector<unsigned char>{0x02, 0, 0, 0, 'n', 'e', 'w'}));
  // Removed so that the enumeration below has just one variable left to find.
  ASSERT_EQ(Set(u"Loose", 0, ""), EFI_SUCCESS);
  auto Names = Dir.Names();
  EXPECT_EQ(std::count(Names.begin(), Names.end(), ".tmp-999999999-1"), 0)
      << "a dead writer's temporary is cleaned up";

  CHAR16 Name[64] = {0};
  EFI_GUID Guid{};
  UINTN Size = sizeof(Name);
  // An empty name asks for the first variable. Getting this one and then EFI_NOT_FOUND shows that
  // none of the other files was taken for a variable.
  ASSERT_EQ(Store.GetNextName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Caf\u00e9");
  // On success Size becomes the byte length of the returned name with its terminator, here 10, so
  // it is set back to the whole buffer before the next step.
  Size = sizeof(Name);
  EXPECT_EQ(Store.GetNextName(&Size, Name, &Guid), EFI_NOT_FOUND);
}

TEST_F(VariableStoreTest, AFifoInTheFolderIsSkippedWithAWarningInsteadOfBlockingTheStart) {
  Dir.Write("Kept-" + kVendorText, {0x07, 0, 0, 0, 'k'});
  // Named exactly like a variable file, so the name alone cannot rule it out. Opening a FIFO for
  // reading normally waits for a writer, and none ever comes here.
  std::string Fifo = Dir.Path + "/Pipe-" + kVendorText;
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0);
  alarm(20); // a read that blocks ends the test instead of hanging it
  ::testing::internal::CaptureStderr();
  Reopen();
  std::string Warned = ::testing::internal::GetCapturedStderr();
  // Cancels the pending alarm, which would otherwise end the whole test process during a later
  // test.
  alarm(0);
  EXPECT_NE(Warned.find("Pipe-" + kVendorText + " is not a regular file"), std::string::npos)
      << Warned;
  // The odd entry must not stop the load: the regular file beside it is still read.
  EXPECT_EQ(Value(u"Kept"), "k");
  EXPECT_EQ(Value(u"Pipe"), "<missing>");
}

TEST_F(VariableStoreTest, SizeZeroOrAttributesZeroDelete) {
  // One way of deleting: the variable is created with CreateAttributes, then set again with
  // DeleteAttributes, with or without data. StillThere tells whether it should outlive that second
  // call.
  struct Case {
    const char *What;
    UINT32 CreateAttributes;
    UINT32 DeleteAttributes;
    bool WithData;
    EFI_STATUS Expected;
    bool StillThere;
  };
  const Case Cases[] = {
      {"attributes zero, with data, non-volatile", kNvBsRt, 0, true, EFI_SUCCESS, false},
      {"attributes zero, no data, volatile", kBs, 0, false, EFI_SUCCESS, false},
      {"size zero with the same attributes", kNvBsRt, kNvBsRt, false, EFI_SUCCESS, false},
      {"size zero with other attributes is refused", kNvBsRt, kBs, false, EFI_INVALID_PARAMETER,
       true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_EQ(Set(u"Doomed", C.CreateAttributes, "data"), EFI_SUCCESS);
    std::string Data = C.WithData ? "other" : "";
    EXPECT_EQ(Set(u"Doomed", C.DeleteAttributes, Data), C.Expected);
    EXPECT_EQ(Value(u"Doomed") != "<missing>", C.StillThere);
    // A file is expected only while a non-volatile variable still exists, which is the refused
    // last case. In the others the directory must be empty.
    EXPECT_EQ(Dir.Names().empty(),
              !(C.StillThere && (C.CreateAttributes & EFI_VARIABLE_NON_VOLATILE)));
    // Clears what a refused delete left, so the next case starts from nothing. The status is
    // ignored because after a successful delete there is nothing to remove.
    Set(u"Doomed", 0, "");
  }
  // Both forms of delete report a variable that does not exist instead of succeeding silently.
  EXPECT_EQ(Set(u"Never", 0, ""), EFI_NOT_FOUND);
  EXPECT_EQ(Set(u"Never", kNvBsRt, ""), EFI_NOT_FOUND);
}

TEST_F(VariableStoreTest, AppendAddsToTheEndAndAnEmptyAppendChangesNothing) {
  const UINT32 Append = kNvBsRt | EFI_VARIABLE_APPEND_WRITE;
  ASSERT_EQ(Set(u"Log", Append, "one"), EFI_SUCCESS) << "appending creates a missing variable";
  ASSERT_EQ(Set(u"Log", Append, "-two"), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Value(u"Log", &Attributes), "one-two");
  EXPECT_EQ(Attributes, kNvBsRt) << "the append flag is not stored";
  // Without the append bit, size zero with these same attributes would delete the variable.
  EXPECT_EQ(Set(u"Log", Append, ""), EFI_SUCCESS);
  EXPECT_EQ(Value(u"Log"), "one-two");

  Reopen();
  // Read back from the file, which shows that the appends reached the disk and not just memory.
  EXPECT_EQ(Value(u"Log"), "one-two");
  // An append has to match the stored attributes as well, leaving the append bit aside; kBs lacks
  // two of the three.
  EXPECT_EQ(Set(u"Log", kBs | EFI_VARIABLE_APPEND_WRITE, "x"), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, AttributeRulesRefuseWithoutChangingTheStore) {
  ASSERT_EQ(Set(u"Existing", kNvBsRt, "old"), EFI_SUCCESS);
  struct Case {
    const char *What;
    const CHAR16 *Name;
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  // Most rows share the name "New", so a single one wrongly accepted shows up in the checks after
  // the loop. Malformed attribute combinations give EFI_INVALID_PARAMETER, while defined bits the
  // store does not offer give EFI_UNSUPPORTED. The last two names are refused because a
  // non-volatile name must become a file name: one contains '/', the other has no valid UTF-8
  // form.
  const Case Cases[] = {
      {"runtime access without boot-service access", u"New",
       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {"non-volatile alone", u"New", EFI_VARIABLE_NON_VOLATILE, EFI_INVALID_PARAMETER},
      {"undefined attribute bit", u"New", kNvBsRt | 0x100, EFI_INVALID_PARAMETER},
      {"authenticated write (deprecated)", u"New",
       kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {"time-based authenticated write", u"New",
       kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {"enhanced authenticated access", u"New",
       kNvBsRt | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, EFI_UNSUPPORTED},
      {"hardware error record", u"HwErrRec0001", kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD,
       EFI_UNSUPPORTED},
      {"changing the attributes of an existing variable", u"Existing", kBs, EFI_INVALID_PARAMETER},
      {"dropping runtime access of an existing variable", u"Existing",
       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, EFI_INVALID_PARAMETER},
      {"empty name", u"", kNvBsRt, EFI_INVALID_PARAMETER},
      {"name that would leave the directory", u"../../escape", kNvBsRt, EFI_INVALID_PARAMETER},
      {"unpaired surrogate in a stored name", u"Bad\xd800", kNvBsRt, EFI_INVALID_PARAMETER},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Set(C.Name, C.Attributes, "new"), C.Expected);
  }
  EXPECT_EQ(Value(u"Existing"), "old");
  EXPECT_EQ(Value(u"New"), "<missing>");
  EXPECT_EQ(Dir.Names(), std::vector<std::string>{"Existing-" + kVendorText});

  // A size of four with no data pointer must be refused, not read through.
  EXPECT_EQ(Store.Set(u"NoData", &kVendor, kBs, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Set(nullptr, &kVendor, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Set(u"NoGuid", nullptr, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  // A name with '/' is fine while it stays in memory.
  EXPECT_EQ(Set(u"a/b", kBs, "v"), EFI_SUCCESS);
}

TEST_F(VariableStoreTest, EnumerationVisitsVolatileAndNonVolatileVariablesOnce) {
  // Has its own Data1 because Seen records just that field of the GUID; with an equal Data1 the
  // two "NvOne" entries would look like one visited twice.
  constexpr EFI_GUID kOther = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  ASSERT_EQ(Set(u"NvOne", kNvBsRt, "1"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"VolOne", kBs, "2"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"AVeryLongVariableNameIndeed", kNvBsRt, "3"), EFI_SUCCESS);
  ASSERT_EQ(Store.Set(u"NvOne", &kOther, kBs, 1, "4"), EFI_SUCCESS) << "same name, other GUID";

  std::set<std::pair<std::u16string, uint32_t>> Seen;
  std::vector<CHAR16> Name(1, 0); // starts as the empty name in a 2-byte buffer
  EFI_GUID Guid{};
  // Four variables need at most nine calls: one resize and one success each, then the final
  // EFI_NOT_FOUND. The bound of 20 leaves room and still ends the loop if enumeration goes round
  // in circles.
  for (int Guard = 0; Guard < 20; ++Guard) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    // Name and Guid are input and output at once: they carry the variable last returned and
    // receive the one after it, so they must stay untouched between calls.
    EFI_STATUS Status = Store.GetNextName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      EXPECT_GT(Size, Name.size() * sizeof(CHAR16));
      EXPECT_EQ(Size % 2, 0u);
      // Size now holds the bytes needed, for example 12 for "NvOne" and its terminator, which
      // makes six characters. The retry continues from the same position.
      Name.resize(Size / sizeof(CHAR16)); // the previous name stays at the front
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Size, (std::u16string(Name.data()).size() + 1) * 2);
    EXPECT_TRUE(Seen.insert({Name.data(), Guid.Data1}).second) << "visited twice";
  }
  // The loop catches repeats; comparing the whole set catches a variable that was left out. No
  // order is assumed.
  EXPECT_EQ(Seen, (std::set<std::pair<std::u16string, uint32_t>>{
                      {u"NvOne", kVendor.Data1},
                      {u"VolOne", kVendor.Data1},
                      {u"AVeryLongVariableNameIndeed", kVendor.Data1},
                      {u"NvOne", kOther.Data1}}));
}

TEST_F(VariableStoreTest, EnumerationRefusesWhatIsNotAVariableOrNotTerminated) {
  ASSERT_EQ(Set(u"Only", kBs, "1"), EFI_SUCCESS);
  // Correctly terminated, but no variable has this name, so there is no position to continue from.
  CHAR16 Name[16] = u"Nothing";
  EFI_GUID Guid = kVendor;
  UINTN Size = sizeof(Name);
  EXPECT_EQ(Store.GetNextName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);

  CHAR16 Known[16] = u"Only";
  // The name exists but not under this GUID; a position needs both to match.
  EFI_GUID WrongGuid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  Size = sizeof(Known);
  EXPECT_EQ(Store.GetNextName(&Size, Known, &WrongGuid), EFI_INVALID_PARAMETER);

  // "Only" without its terminator inside the stated size.
  Size = 4 * sizeof(CHAR16);
  // Four characters take in "Only" itself, and the terminator is the fifth, just outside the
  // stated size.
  EXPECT_EQ(Store.GetNextName(&Size, Known, &Guid), EFI_INVALID_PARAMETER);

  Size = sizeof(Known);
  EXPECT_EQ(Store.GetNextName(&Size, Known, &Guid), EFI_NOT_FOUND) << "Only is the last";
  EXPECT_EQ(Store.GetNextName(nullptr, Known, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetNextName(&Size, nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetNextName(&Size, Known, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, AFullStoreRefusesTheWriteAndKeepsTheOldValue) {
  VariableLimits Limits;
  // Counts name and data together, as the "Vol" writes below show.
  Limits.MaxVariableSize = 64;
  Limits.NonVolatileStoreSize = 100; // "Var" costs 8 bytes of name
  Limits.VolatileStoreSize = 100;
  Reopen(Limits);

  // Costs 8 bytes of name and 40 of data. With "Two" the same, 96 of the 100 bytes are in use and
  // 4 remain.
  ASSERT_EQ(Set(u"Var", kNvBsRt, std::string(40, 'a')), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Two", kNvBsRt, std::string(40, 'b')), EFI_SUCCESS);
  UINT64 Max = 0, Remaining = 0, MaxVar = 0;
  ASSERT_EQ(Store.QueryInfo(kNvBsRt, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  EXPECT_EQ(Max, 100u);
  EXPECT_EQ(Remaining, 4u);
  EXPECT_EQ(MaxVar, 64u);

  // Replacing counts the new size against the space the old value frees.
  EXPECT_EQ(Set(u"Var", kNvBsRt, std::string(44, 'c')), EFI_SUCCESS);
  // "Two" holds 48 bytes and the name "Var" 8, which leaves exactly 44 for data. 45 is one too
  // many, and so is appending one byte to the 44.
  EXPECT_EQ(Set(u"Var", kNvBsRt, std::string(45, 'd')), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"Var", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, "e"), EFI_OUT_OF_RESOURCES);
  // The store is now exactly full, and a new variable would need 12 bytes for its name and 1 for
  // its data.
  EXPECT_EQ(Set(u"Three", kNvBsRt, "f"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value(u"Var"), std::string(44, 'c'));
  Reopen(Limits);
  EXPECT_EQ(Value(u"Var"), std::string(44, 'c'));
  EXPECT_EQ(Value(u"Three"), "<missing>");

  // The volatile store is counted on its own; one variable over the maximum size is refused.
  EXPECT_EQ(Set(u"Vol", kBs, std::string(56, 'g')), EFI_SUCCESS);
  // The name takes 10 bytes, so this comes to 65, one over the maximum, where "Vol" was exactly
  // 64. It would not fit in the 36 free bytes either, so the status also shows that the size limit
  // takes precedence over the space left.
  EXPECT_EQ(Set(u"Vol2", kBs, std::string(55, 'h')), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Store.QueryInfo(kBs, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  EXPECT_EQ(Remaining, 100u - 64u);

  // Deleting frees the space again.
  ASSERT_EQ(Set(u"Two", 0, ""), EFI_SUCCESS);
  // "Two" gave back 48 bytes and this takes 13, so 35 remain.
  EXPECT_EQ(Set(u"Three", kNvBsRt, "f"), EFI_SUCCESS);

  // The space in use follows appends, deletes and a reload exactly.
  ASSERT_EQ(Store.QueryInfo(kNvBsRt, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  UINT64 Free = Remaining;
  ASSERT_EQ(Set(u"Three", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, "gg"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Var", 0, ""), EFI_SUCCESS);
  ASSERT_EQ(Store.QueryInfo(kNvBsRt, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  // The append took 2 bytes and deleting "Var" returned its 8 of name and 44 of data: 35 - 2 + 52
  // = 85.
  EXPECT_EQ(Remaining, Free - 2 + 8 + 44);
  Reopen(Limits);
  ASSERT_EQ(Store.QueryInfo(kNvBsRt, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  // The total counted afresh from the files must equal the one kept up to date write by write.
  EXPECT_EQ(Remaining, Free - 2 + 8 + 44);
}

TEST_F(VariableStoreTest, QueryInfoChecksItsArguments) {
  // Left unset because every call below is refused and the values are never read.
  UINT64 A, B, C;
  EXPECT_EQ(Store.QueryInfo(0, &A, &B, &C), EFI_INVALID_PARAMETER);
  // Runtime access needs boot-service access here just as it does in Set.
  EXPECT_EQ(Store.QueryInfo(EFI_VARIABLE_RUNTIME_ACCESS, &A, &B, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryInfo(kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, &A, &B, &C),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Store.QueryInfo(kNvBsRt, nullptr, &B, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryInfo(kNvBsRt, &A, nullptr, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryInfo(kNvBsRt, &A, &B, nullptr), EFI_INVALID_PARAMETER);
}

// Exercises the two name functions without a store or a directory, first as a round trip and then
// at the edges of what each accepts.
TEST(VariableFileNames, MapNamesToEfivarfsFilesAndBack) {
  constexpr EFI_GUID kGlobal = EFI_GLOBAL_VARIABLE;
  std::string File;
  ASSERT_TRUE(VariableFileName(u"Boot0001", kGlobal, File));
  EXPECT_EQ(File, "Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  std::u16string Name;
  EFI_GUID Guid{};
  ASSERT_TRUE(ParseVariableFileName(File, Name, Guid));
  EXPECT_EQ(Name, u"Boot0001");
  EXPECT_TRUE(Guid == kGlobal);

  // The hyphen and GUID text add 37 characters, so 218 makes a file name of 255 bytes, the usual
  // Linux limit, and 219 goes one over.
  EXPECT_FALSE(VariableFileName(std::u16string(219, u'x'), kGlobal, File)) << "too long";
  EXPECT_TRUE(VariableFileName(std::u16string(218, u'x'), kGlobal, File));
  // Each of these four breaks one part of the form: an empty name, a GUID one digit short, an
  // underscore in place of the separating hyphen, and a last digit that is not hexadecimal.
  EXPECT_FALSE(ParseVariableFileName("-8be4df61-93ca-11d2-aa0d-00e098032b8c", Name, Guid));
  EXPECT_FALSE(ParseVariableFileName("Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8", Name, Guid));
  EXPECT_FALSE(ParseVariableFileName("Boot0001_8be4df61-93ca-11d2-aa0d-00e098032b8c", Name, Guid));
  EXPECT_FALSE(ParseVariableFileName("Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8g", Name, Guid));
}

} // namespace
} // namespace platform
