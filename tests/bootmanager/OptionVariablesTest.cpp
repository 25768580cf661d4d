// Load option variables through the test application, in both image forms: free numbers,
// order insertion and deletion, new options and the collections of each kind, checked with
// efibootmgr and efivar on the same variable folder.
#include "tests/bootmanager/BootManagerFixture.h"

#include <gtest/gtest.h>

namespace {

using bcfgtest::FilePathBytes;
using bcfgtest::Le16;
using bcfgtest::LoadOptionBytes;
using bootmanagertest::EfibootmgrLine;
using bootmanagertest::Has;
using bootmanagertest::RunApp;

// Seeds a new store with order lists and options, runs one list of commands on it, and compares
// both the printed status and the variables left behind. Orders are 16-bit little-endian numbers
// joined end to end. The commands name a kind by number: 0 is Driver, 2 is Boot and 3 is
// PlatformRecovery, while 4 is refused. The option built here names its file after its
// description, so a listing shows which data belongs to which number.
std::string Option(const std::string &Description) {
  return LoadOptionBytes(1, Description, FilePathBytes("\\" + Description + ".efi"));
}

bool HaveEfiTools() {
  return bcfgtest::HaveTools({"efibootmgr", "efivar"});
}

// The number handed out is the lowest one that is neither in the kind's order nor the number of an
// existing variable nor, for boot options, in BootNext.
TEST(BootManagerOptions, FreeNumbersSkipTheOrderBootNextAndExistingVariables) {
  if (!HaveEfiTools()) {
    GTEST_SKIP() << "efibootmgr or efivar missing";
  }
  // With 0, 1 and 3 in the order the gap is 2. BootNext = 2 closes it and 3 is listed, so 4
  // follows; the variables Boot0002 and Boot0004 push the result to 5. For drivers BootNext = 1 is
  // ignored, and 1 is free.
  struct Case {
    const char *Name;
    std::vector<std::pair<std::string, std::string>> Variables;
    const char *Kind;
    const char *Expect;
  } Cases[] = {
      {"the gap in the order", {{"BootOrder", Le16(0) + Le16(1) + Le16(3)}}, "2", "free 2\n"},
      {"BootNext takes the gap",
       {{"BootOrder", Le16(0) + Le16(1) + Le16(3)}, {"BootNext", Le16(2)}},
       "2",
       "free 4\n"},
      // An option no order lists is still in use: it is not overwritten.
      {"an orphan option variable",
       {{"BootOrder", Le16(0) + Le16(1) + Le16(3)},
        {"Boot0002", Option("orphan")},
        {"Boot0004", Option("other")}},
       "2",
       "free 5\n"},
      {"no order at all", {}, "2", "free 0\n"},
      {"BootNext counts for boot options only",
       {{"DriverOrder", Le16(0)}, {"BootNext", Le16(1)}},
       "0",
       "free 1\n"},
      {"a kind that does not exist", {}, "4", "free: Invalid Parameter\n"},
  };
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      // A new store for each case, so that no variable of one case takes a number in the next.
      bcfgtest::VariableStore Vars;
      for (const auto &[Name, Data] : C.Variables) {
        Vars.Write(Name, Data);
      }
      auto R = RunApp(App, Vars, {"free", C.Kind});
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      // The line end in the expected text keeps "free 2" from matching a longer number such as 20.
      EXPECT_TRUE(Has(R.Out, C.Expect)) << R.Out;
    }
  }
}

TEST(BootManagerOptions, InsertingAndDeletingKeepTheOrderConsistent) {
  if (!HaveEfiTools()) {
    GTEST_SKIP() << "efibootmgr or efivar missing";
  }
  // Inserting 1 at position 0 does not move it, because it is already listed. Position 99 is past
  // the three entries, so 9 goes last. 65536 cut to 16 bits would be 0, a listed number; the
  // unchanged order shows that it is refused instead.
  struct Case {
    const char *Name;
    std::vector<std::string> Commands;
    const char *Expect;
    const char *Order; // efibootmgr's BootOrder line afterwards
    // Boot0002 exists but is in no order; it goes only in the case that deletes number 2.
    bool Boot0002Remains;
  } Cases[] = {
      {"a number already there changes nothing",
       {"insert", "BootOrder", "1", "0"},
       "insert: Already started\n",
       "0000,0001,0003",
       true},
      {"a position past the end appends",
       {"insert", "BootOrder", "9", "99"},
       "insert: Success\n",
       "0000,0001,0003,0009",
       true},
      {"position 0 goes first",
       {"insert", "BootOrder", "7", "0"},
       "insert: Success\n",
       "0007,0000,0001,0003",
       true},
      {"deleting a listed option takes it out of the order",
       {"delete", "2", "1"},
       "delete: Success\n",
       "0000,0003",
       true},
      {"deleting an unlisted option still deletes its variable",
       {"delete", "2", "2"},
       "delete: Success\n",
       "0000,0001,0003",
       false},
      {"a number above 0xFFFF",
       {"delete", "2", "65536"},
       "delete: Invalid Parameter\n",
       "0000,0001,0003",
       true},
  };
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      bcfgtest::VariableStore Vars;
      // 0 and 3 are listed without variables of their own. Inserting and deleting must leave such
      // entries alone: after 1 is deleted, 0000,0003 remain.
      Vars.Write("BootOrder", Le16(0) + Le16(1) + Le16(3));
      Vars.Write("Boot0001", Option("one"));
      Vars.Write("Boot0002", Option("orphan"));
      auto R = RunApp(App, Vars, C.Commands);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      EXPECT_TRUE(Has(R.Out, C.Expect)) << R.Out;
      EXPECT_EQ(EfibootmgrLine(Vars, "BootOrder: "), C.Order);
      EXPECT_EQ(Vars.Has("Boot0002"), C.Boot0002Remains);
    }
  }
}

// Four stores in one run, each seeing what the earlier ones wrote. 0 is listed and 1 is an orphan,
// so "loader" gets 2 and "front" gets 3. The driver gets 0, as its kind has no options yet.
TEST(BootManagerOptions, NewOptionsTakeAFreeNumberAndEfibootmgrReadsThem) {
  if (!HaveEfiTools()) {
    GTEST_SKIP() << "efibootmgr or efivar missing";
  }
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    bcfgtest::VariableStore Vars;
    Vars.Write("BootOrder", Le16(0));
    Vars.Write("Boot0000", Option("first"));
    Vars.Write("Boot0001", Option("orphan"));
    auto R = RunApp(App, Vars,
                    {"store", "2", "loader", "end", "store", "2", "front", "0", "store", "0",
                     "driver", "end", "store", "3", "recovery", "end"});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    // The recovery option is refused and keeps 65536, one more than a 16-bit option number can
    // hold, so no number was assigned.
    EXPECT_TRUE(Has(R.Out, "store 2: Success\nstore 3: Success\nstore 0: Success\n"
                           "store 65536: Invalid Parameter\n"))
        << R.Out;
    // Appending 2 to the order 0 gives 0,2; putting 3 at position 0 then gives 3,0,2.
    EXPECT_EQ(EfibootmgrLine(Vars, "BootOrder: "), "0003,0000,0002");
    std::string Listing = Vars.Efibootmgr({"-v"});
    // The asterisk is efibootmgr's mark for an active option.
    EXPECT_TRUE(Has(Listing, "Boot0002* loader\tFile(\\loader.efi)")) << Listing;
    EXPECT_TRUE(Has(Listing, "Boot0003* front\tFile(\\front.efi)")) << Listing;
    // The orphan keeps its description, so neither new boot option was written over it.
    EXPECT_TRUE(Has(Listing, "Boot0001* orphan")) << Listing;
    // efivar dumps the raw bytes: 00 00 at offset 0 is driver number 0.
    auto Driver = Vars.Peer({"efivar", "-p", "-n", bcfgtest::kGlobal + "-DriverOrder"});
    EXPECT_TRUE(Has(Driver.Out, "00000000  00 00")) << Driver.Out;
    EXPECT_TRUE(Vars.Has("Driver0000"));
  }
}

// Collecting boot options also repairs the store: of the order 5, 1, 6, 4 only 1 and 4 are left.
// Recovery options have no order variable here and are found by name, then listed by number.
TEST(BootManagerOptions, CollectionsDropMissingAndMalformedOptionsAndSortRecoveryOptions) {
  if (!HaveEfiTools()) {
    GTEST_SKIP() << "efibootmgr or efivar missing";
  }
  const std::string Other = "3b1f6a0e-2c4d-4e8f-9a7b-5c6d7e8f9a0b";
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    bcfgtest::VariableStore Vars;
    // Boot0005 is missing and Boot0006's path list runs past its data.
    Vars.Write("BootOrder", Le16(5) + Le16(1) + Le16(6) + Le16(4));
    Vars.Write("Boot0001", Option("one"));
    Vars.Write("Boot0004", Option("four"));
    // Written field by field, attributes, path list length, description and path, so that the
    // length can be set to 200 regardless of the path that follows.
    Vars.Write("Boot0006",
               bcfgtest::Le32(1) + Le16(200) + bcfgtest::Wide("bad") + FilePathBytes("\\bad.efi"));
    // Written as 3, 1, 2, so that the ascending listing cannot simply follow the order of
    // creation. Name[19] is the last of the four digits, which makes the descriptions rec3, rec1
    // and rec2.
    for (const char *Name :
         {"PlatformRecovery0003", "PlatformRecovery0001", "PlatformRecovery0002"}) {
      Vars.Write(Name, Option(std::string("rec") + Name[19]));
    }
    harness::ScratchDir Work;
    harness::WriteFile(Work / "data", Option("foreign"));
    // The same kind of name under another vendor GUID. It must not be collected, hence "options 3"
    // below and no entry 0000.
    ASSERT_EQ(Vars.Peer({"efivar", "-w", "-n", Other + "-PlatformRecovery0000", "-t", "7", "-f",
                         Work / "data"})
                  .Exit,
              0);
    // Kind 1 has no variables at all, which gives an empty collection rather than an error.
    auto R = RunApp(App, Vars, {"list", "2", "list", "3", "list", "1"});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    EXPECT_TRUE(Has(R.Out, "options 2\noption 0001 one\noption 0004 four\n"
                           "options 3\noption 0001 rec1\noption 0002 rec2\noption 0003 rec3\n"
                           "options 0\n"))
        << R.Out;
    // Read after the run, because it is the listing that rewrites the order and deletes the
    // malformed variable.
    EXPECT_EQ(EfibootmgrLine(Vars, "BootOrder: "), "0001,0004");
    EXPECT_FALSE(Vars.Has("Boot0006"));
  }
}

} // namespace
