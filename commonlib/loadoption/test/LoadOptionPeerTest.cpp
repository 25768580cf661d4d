// Load options against independent peers: what the library writes into the efivarfs-layout
// store, efibootmgr and efivar decode; what libefiboot builds, the library reads and writes back
// byte for byte.
#include "commonlib/loadoption/test/LoadOptionFixture.h"
#include "tests/harness/Process.h"

#include <cstring>

namespace {

using namespace loadoption_test;

// Runs the load option code and the peer tools on one scratch folder, so that each side works on
// variables the other can see. One test goes from a filled record through the write to the text
// the tools print; the other puts peer-built bytes into the store, reads them into a record,
// deletes the variable, writes the record and compares. This GUID text is the suffix of the
// variable file names and of the name given to efivar.
const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

harness::ProcessResult Peer(const harness::ScratchDir &Vars, std::vector<std::string> Argv) {
  // Going through env sets the folder for the child process only; the test's own environment stays
  // as it is.
  Argv.insert(Argv.begin(), {"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/"});
  return harness::RunProcess(Argv);
}

void ExpectContains(const std::string &Text, const std::string &Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
}

// A GPT hard drive node for partition 1 at LBA 0x800, 0x2000 sectors.
Bytes HardDriveNode() {
  // The node length 42 is the 4-byte header, 4 bytes of partition number, 8 of start, 8 of size,
  // 16 of signature and the two format bytes. It must change with the fields.
  Bytes Node = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42, 0, 1, 0, 0, 0};
  const uint64_t Start = 0x800, Size = 0x2000;
  // Low byte first: 0x800 becomes 00 08 and six zero bytes.
  for (int I = 0; I < 8; ++I) {
    Node.push_back(uint8_t(Start >> (8 * I)));
  }
  for (int I = 0; I < 8; ++I) {
    Node.push_back(uint8_t(Size >> (8 * I)));
  }
  // The first three GUID groups are stored low byte first, so 4e 3d 2c 1b is the 1b2c3d4e expected
  // in the listing below.
  const uint8_t Signature[16] = {0x4e, 0x3d, 0x2c, 0x1b, 0x60, 0x5f, 0x71, 0x4a,
                                 0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};
  Node.insert(Node.end(), Signature, Signature + 16);
  Node.push_back(2); // GPT
  Node.push_back(2); // GUID signature
  return Node;
}

struct LoadOptionPeerTest : PlatformFixture {
  harness::ScratchDir Vars;
  // Replaces the base SetUp, which would keep the variables in memory where the peer processes
  // could not see them.
  void SetUp() override { Start(Vars.Path()); }
};

TEST_F(LoadOptionPeerTest, WhatTheLibraryWritesEfibootmgrAndEfivarDecode) {
  const Bytes Path = Join({HardDriveNode(), FileNode(u"\\EFI\\lib\\loader.efi"), EndNode()});
  LoadOptionRecord Record;
  // The optional data size of 4 leaves out the literal's NUL.
  ASSERT_EQ(FillLoadOption(&Record, 0x2A, LoadOptionKindBoot, 1, u"Written by the library",
                           reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                           reinterpret_cast<const UINT8 *>("ARGS"), 4),
            EFI_SUCCESS);
  ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  // The variable name comes from Number and Kind, so changing both makes the same record write
  // PlatformRecovery0000 next to Boot002A.
  Record.Number = 0;
  Record.Kind = LoadOptionKindPlatformRecovery;
  ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  ReleaseLoadOption(&Record);
  // BootOrder holds 16-bit numbers, low byte first, so these two bytes are the single entry 002A.
  ASSERT_EQ(SetGlobal(u"BootOrder", {0x2A, 0}), EFI_SUCCESS);

  auto Listing = Peer(Vars, {"efibootmgr", "-v"});
  ASSERT_EQ(Listing.Exit, 0) << Listing.Err;
  ExpectContains(Listing.Out, "BootOrder: 002A\n");
  // The star stands for the active attribute, the 1 passed to FillLoadOption.
  ExpectContains(Listing.Out, "Boot002A* Written by the library\t"
                              "HD(1,GPT,1b2c3d4e-5f60-4a71-8293-a4b5c6d7e8f9,0x800,0x2000)"
                              "/File(\\EFI\\lib\\loader.efi)");

  auto Dump = Peer(Vars, {"efivar", "-p", "-n", kGlobal + "-Boot002A"});
  ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
  ExpectContains(Dump.Out, "Name: \"Boot002A\"\nAttributes:\n\tNon-Volatile\n"
                           "\tBoot Service Access\n\tRuntime Service Access\n");
  // Attributes 1, a list of 42 + 44 + 4 = 90 bytes, then "Written..." in UCS-2.
  ExpectContains(Dump.Out, "00000000  01 00 00 00 5a 00 57 00  72 00 69 00 74 00 74 00");
  // The recovery option is volatile: it never reaches the store's folder.
  EXPECT_FALSE(harness::FileExists(Vars / ("PlatformRecovery0000-" + kGlobal)));
  // Finding this file shows that the name pattern is right, so the absence checked above is not
  // just a misspelt path.
  EXPECT_TRUE(harness::FileExists(Vars / ("Boot002A-" + kGlobal)));
}

TEST_F(LoadOptionPeerTest, OptionsLibefibootBuildsAreReadAndWrittenBackByteForByte) {
  if (!harness::FileExists(FW_LOADOPTION_PEER)) {
    GTEST_SKIP() << "libefiboot is not installed";
  }
  struct Case {
    const char *What;
    std::vector<std::string> Args; // description, optional data, file(s)
    std::u16string Description;
    std::string Optional;
  } Cases[] = {
      {"one path", {"Peer entry", "", "\\EFI\\peer\\grubx64.efi"}, u"Peer entry", ""},
      {"two paths and optional data",
       {"Peer two", "console=ttyS0", "\\EFI\\peer\\vmlinuz", "\\EFI\\peer\\initrd"},
       u"Peer two",
       "console=ttyS0"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Argv = {FW_LOADOPTION_PEER, Vars / "option"};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    auto Made = harness::RunProcess(Argv);
    ASSERT_EQ(Made.Exit, 0) << Made.Err;
    std::string Raw = harness::ReadFile(Vars / "option");
    const Bytes Built(Raw.begin(), Raw.end());
    // Asserted before the store is involved, so a rejected layout is told apart from a failure in
    // storing or reading.
    ASSERT_TRUE(IsWellFormedLoadOption(Built.data(), Built.size()));
    ASSERT_EQ(SetGlobal(u"Boot0007", Built), EFI_SUCCESS);

    LoadOptionRecord Record;
    ASSERT_EQ(ReadGlobalLoadOption(u"Boot0007", &Record), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Record.Description), C.Description);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Record.OptionalData), Record.OptionalDataSize),
              C.Optional);
    // Empty data with attributes 0 deletes the variable. Without this step the comparison below
    // could pass on the bytes stored above even if the write did nothing.
    ASSERT_EQ(SetGlobal(u"Boot0007", {}, 0), EFI_SUCCESS);
    ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
    // Comparing all bytes also covers the second path of the two-path case, which the record
    // carries in ExtraFilePaths and no other check here looks at.
    EXPECT_EQ(GetGlobal(u"Boot0007"), Built);
    ReleaseLoadOption(&Record);

    auto Listing = Peer(Vars, {"efibootmgr", "-v"});
    ASSERT_EQ(Listing.Exit, 0) << Listing.Err;
    // Both cases put the hard drive node first, so the match stops where their file names begin to
    // differ.
    ExpectContains(Listing.Out, "Boot0007* " + std::string(C.Args[0]) + "\tHD(1,GPT,");
  }
}

} // namespace
