// bcfg on the shell image as a user meets it, in both image forms: scripts that add, list, move,
// modify and remove boot and driver options, with the variable store then read by efibootmgr and
// efivar, and options that efibootmgr, efivar and libefiboot prepared read and edited by bcfg.
#include "tests/bcfg/BcfgFixture.h"

#include <cstdio>
#include <sstream>

namespace {

using namespace bcfgtest;

// A boot option for a file of the host folder, with optional data.
std::string FolderOption(const std::string &Description, const std::string &File,
                         const std::string &Optional = "", uint32_t Attributes = 1) {
  // The path list is a 24-byte hardware vendor node (a 4-byte header and 20 filler bytes), then a
  // file-path node and the end node. For "\one.efi" that is 24 + 22 + 4 = 50 bytes. The explicit
  // length 4 keeps the header's zero byte, at which a plain C string would end. Attributes of 1
  // make the option active.
  return LoadOptionBytes(
      Attributes, Description,
      std::string("\x01\x04\x18\x00", 4) + std::string(20, '\x11') + FilePathBytes(File), Optional);
}

// A load option built by libefiboot's efi_loadopt_create: a GPT hard-drive node and File, a
// second path File2 when given, Optional as its optional data.
std::string PeerOption(const std::string &Description, const std::string &Optional,
                       const std::string &File, const std::string &File2 = "") {
  // The helper program writes the option to a file, which is read back as raw bytes. Tests use
  // these bytes both as input for the store and as the expected result of an edit.
  harness::ScratchDir Work;
  std::vector<std::string> Argv = {FW_LOADOPTION_PEER, Work / "option", Description, Optional,
                                   File};
  // File2 is passed only when given, so the helper sees one argument fewer for a single path.
  // Optional is passed even when empty, because File must keep its place after it.
  if (!File2.empty()) {
    Argv.push_back(File2);
  }
  auto R = harness::RunProcess(Argv);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return harness::ReadFile(Work / "option");
}

// One check serves all the tests, so a test that uses only efivar is skipped too when a disk tool
// is missing. mcopy stands for mtools, whose mmd GptDisk also runs.
bool HavePeers() {
  return HaveTools({"efibootmgr", "efivar", "sgdisk", "mkfs.fat", "mcopy"});
}

// Checks that variable numbers and order positions are independent. The first add makes Boot0000
// at position 0, addp makes Boot0001 and puts it in front, and the script's option goes last,
// which gives the order 0001,0000,0002.
TEST(BcfgImage, AddWritesOptionsForFilesAndPartitionsThatEfibootmgrReads) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efibootmgr, efivar, sgdisk, mkfs.fat or mtools missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume, Scratch;
    VariableStore Store;
    // The image and its loader.efi are made in Scratch, not in Volume, so the shell sees the
    // loader only through fs1:.
    GptDisk Disk(Scratch);
    Session S = RunScript(Shell, Volume, Store,
                          "fs0:\n"
                          "bcfg boot add 0 fs1:\\EFI\\test\\loader.efi \"Disk loader\"\n"
                          "bcfg boot addp 0 fs1:\\EFI\\test\\loader.efi \"Partition loader\"\n"
                          "bcfg boot add 9 fs0:\\t.nsh Script\n"
                          "bcfg boot dump\n",
                          Disk.Image);
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    ExpectContains(S.Transcript, "Target = 0000.\nbcfg: Add Boot0000 as 0\n");
    // "Target" is the variable's number and "as" its position: the second option gets number 1 but
    // position 0.
    ExpectContains(S.Transcript, "Target = 0001.\nbcfg: Add Boot0001 as 0\n");
    // A position beyond the order appends.
    ExpectContains(S.Transcript, "Target = 0002.\nbcfg: Add Boot0002 as 2\n");
    // The node in front of the partition in a full device path. add stores it, while addp stores a
    // path that begins at the hard-drive node, so only the option made by add shows this prefix.
    const std::string Disk0 = "VenHw(8c3e41d2-6a0f-4b57-b219-4e7d05a3c628,00000000)/";
    // The dump follows the order, so index 00 is Boot0001. bcfg's text leaves out the partition's
    // start and size, hence HardDriveText(false) here and HardDriveText(true) for efibootmgr
    // below.
    ExpectContains(S.Transcript, "Option: 00. Variable: Boot0001   \n"
                                 "  Desc    - Partition loader\n"
                                 "  DevPath - " +
                                     Disk.HardDriveText(false) +
                                     "/\\EFI\\test\\loader.efi\n"
                                     "  Optional- N\n"
                                     "Option: 01. Variable: Boot0000   \n"
                                     "  Desc    - Disk loader\n"
                                     "  DevPath - " +
                                     Disk0 + Disk.HardDriveText(false));

    // efibootmgr decodes the same variables with its own code, so a malformed option would show
    // here even if bcfg could read it back. The star after a number marks an active option.
    std::string Listing = Store.Efibootmgr();
    ExpectContains(Listing, "BootOrder: 0001,0000,0002\n");
    ExpectContains(Listing, "Boot0000* Disk loader\t" + Disk0 + Disk.HardDriveText(true) +
                                "/File(\\EFI\\test\\loader.efi)\n");
    ExpectContains(Listing, "Boot0001* Partition loader\t" + Disk.HardDriveText(true) +
                                "/File(\\EFI\\test\\loader.efi)\n");
    ExpectContains(Listing, "Boot0002* Script\tVenHw(5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13,"
                            "00000000)/File(\\t.nsh)\n");

    // Boot0001 is the one dumped raw because its short path makes the length easy to work out by
    // hand.
    auto Dump = Store.Peer({"efivar", "-p", "-n", kGlobal + "-Boot0001"});
    ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
    ExpectContains(Dump.Out, "Attributes:\n\tNon-Volatile\n\tBoot Service Access\n"
                             "\tRuntime Service Access\n");
    // Active, a path list of 0x5C bytes (hard drive 42, file 46, end 4), then the description.
    ExpectContains(Dump.Out, "00000000  01 00 00 00 5c 00 50 00  61 00 72 00 74 00 69 00");
  }
}

// The new option takes the lowest number that neither the order lists nor a variable holds.
TEST(BcfgImage, AddSkipsNumbersInTheOrderAndOptionsKeptForBootNext) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efibootmgr or efivar missing";
  }
  struct Case {
    const char *Name;
    bool BootNextOption; // Boot0002 exists outside the order, named by BootNext
    const char *Target;
    const char *Order;
  };
  // The order holds 0, 1 and 3. In the first case 2 is free both in the order and in the store. In
  // the second case the variable Boot0002 exists, 3 is in the order, and so 4 is the first free
  // number. The new option goes to position 0 either way.
  const Case Cases[] = {
      {"a gap in the order", false, "0002", "BootOrder: 0002,0000,0001,0003\n"},
      {"a BootNext option in the gap", true, "0004", "BootOrder: 0004,0000,0001,0003\n"},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Shell + ": " + C.Name);
      harness::ScratchDir Volume;
      VariableStore Store;
      for (const char *Number : {"0000", "0001", "0003"}) {
        // The description is the number itself, so a listing shows which option is which.
        Store.Write(std::string("Boot") + Number, PeerOption(Number, "", "\\EFI\\a.efi"));
      }
      // Kept as bytes so that the stored option can be compared whole after the add.
      const std::string Kept = PeerOption("Next only", "keep", "\\EFI\\next.efi");
      if (C.BootNextOption) {
        Store.Write("Boot0002", Kept);
        Store.Efibootmgr({"-n", "0002"});
      }
      // Set explicitly, so that 0002 stays out of the order even when its variable exists.
      Store.Efibootmgr({"-o", "0000,0001,0003"});
      // The file added is the running script itself, which RunScript has written to the volume as
      // t.nsh.
      Session S = RunScript(Shell, Volume, Store, "fs0:\nbcfg boot add 0 t.nsh New\n");
      ExpectContains(S.Transcript, std::string("Target = ") + C.Target + ".\n");
      std::string Listing = Store.Efibootmgr();
      ExpectContains(Listing, C.Order);
      ExpectContains(Listing, std::string("Boot") + C.Target + "* New\t");
      if (C.BootNextOption) {
        // Had the add looked only at the order, it would have taken 0002 and overwritten this
        // option.
        EXPECT_EQ(Store.Data("Boot0002"), Kept);
        ExpectContains(Listing, "BootNext: 0002\n");
      }
    }
  }
}

// Options libefiboot built (two path instances and optional data) and flags efibootmgr set are
// kept through bcfg's edits; efibootmgr's removals are what bcfg then sees.
TEST(BcfgImage, EditsOptionsThatLibefibootAndEfibootmgrPrepared) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efibootmgr or efivar missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    VariableStore Store;
    Store.Write("Boot0005", PeerOption("Peer one", "opt-data", "\\EFI\\one.efi", "\\second.efi"));
    Store.Write("Boot0007", PeerOption("Peer two", "", "\\EFI\\two.efi"));
    // Position 0 is Boot0005 and position 1 is Boot0007. The bcfg commands below take these
    // positions, not the variable numbers.
    Store.Efibootmgr({"-o", "0005,0007"});
    // Clears the active flag of Boot0007, to show later that a rename does not set it again.
    Store.Efibootmgr({"-A", "-b", "0007"});

    // Both renames come before the move, so index 0 is still Boot0005 and index 1 still Boot0007.
    // After "mv 1 0" the order is 0007,0005, and the second dump starts with Boot0007.
    Session S = RunScript(Shell, Volume, Store,
                          "fs0:\n"
                          "bcfg boot dump -v\n"
                          "bcfg boot mod 0 First\n"
                          "bcfg boot mod 1 Renamed\n"
                          "bcfg boot mv 1 0\n"
                          "bcfg boot dump\n");
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    // The comma in DevPath separates the two path instances. -v adds the hex dump, whose bytes
    // spell "opt-data".
    ExpectContains(S.Transcript, "Option: 00. Variable: Boot0005   \n"
                                 "  Desc    - Peer one\n"
                                 "  DevPath - HD(1,GPT,1b2c3d4e-5f60-4a71-8293-a4b5c6d7e8f9)/"
                                 "\\EFI\\one.efi,\\second.efi\n"
                                 "  Optional- Y\n"
                                 "  00000000: 6F 70 74 2D 64 61 74 61-  ");
    ExpectContains(S.Transcript, "Option: 00. Variable: Boot0007   \n"
                                 "  Desc    - Renamed\n");
    // A new description and nothing else: the bytes libefiboot makes for it.
    EXPECT_EQ(Store.Data("Boot0005"),
              PeerOption("First", "opt-data", "\\EFI\\one.efi", "\\second.efi"));
    std::string Renamed = PeerOption("Renamed", "", "\\EFI\\two.efi");
    // The first 4 bytes of an option are its attributes. They are replaced by 0 here because
    // PeerOption builds an active option, while the stored one was made inactive.
    EXPECT_EQ(Store.Data("Boot0007"), Le32(0) + Renamed.substr(4)) << "still inactive";
    std::string Listing = Store.Efibootmgr();
    ExpectContains(Listing, "BootOrder: 0007,0005\n");
    // Two spaces where an active option has a star: efibootmgr also sees it as inactive.
    ExpectContains(Listing, "Boot0007  Renamed\t");

    // A new path replaces both instances; the optional data stay behind it.
    S = RunScript(Shell, Volume, Store, "fs0:\nbcfg boot modf 1 fs0:\\t.nsh\n");
    ExpectContains(Store.Efibootmgr(), "Boot0005* First\tVenHw(5f0b2e7a-3c41-4d8e-9a6b-"
                                       "1e2d7c408b13,00000000)/File(\\t.nsh)");
    std::string Modified = Store.Data("Boot0005");
    // The expected end of the option: the new file name, one end node, then the old optional data
    // directly after it. A leftover second instance would come between them.
    const std::string Tail = Wide("\\t.nsh") + kEndNode + "opt-data";
    // Guards the subtraction below, which is unsigned and would wrap for an option shorter than
    // Tail.
    ASSERT_GE(Modified.size(), Tail.size());
    EXPECT_EQ(Modified.substr(Modified.size() - Tail.size()), Tail);

    // efibootmgr deletes an option; the order is then set afresh (in a plain folder the peers'
    // shorter writes would keep the old tail), and bcfg removes the last option.
    Store.Efibootmgr({"-B", "-b", "0007"});
    Store.Efibootmgr({"-O"});
    Store.Efibootmgr({"-o", "0005"});
    // Boot0005 is the only option left, at position 0, so the second dump must find nothing.
    S = RunScript(Shell, Volume, Store, "fs0:\nbcfg boot dump\nbcfg boot rm 0\nbcfg boot dump\n");
    ExpectContains(S.Transcript, "bcfg boot dump\nOption: 00. Variable: Boot0005   \n");
    // The prompt directly after the rm line shows that a successful removal prints nothing.
    ExpectContains(S.Transcript, "bcfg boot rm 0\nFS0:\\> bcfg boot dump\nNo options found.\n");
    EXPECT_FALSE(Store.Has("Boot0005"));
    // Removing the last entry deletes the order variable instead of leaving it empty.
    EXPECT_FALSE(Store.Has("BootOrder"));
    EXPECT_FALSE(Store.Has("Boot0007"));
  }
}

// Checks the two sources of optional data, and that new data replace the old ones while every byte
// before them stays the same. Each step starts from what the previous one stored, so the runs must
// keep their order.
TEST(BcfgImage, OptionalDataComesFromQuotedTextOrAFile) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efibootmgr or efivar missing";
  }
  // 4 bytes and the 8 characters of " payload". The length is explicit because the data start with
  // a NUL. Bytes that are not text show that the file is stored as it is, without conversion.
  const std::string Binary("\x00\x01\xfe\xff payload", 12);
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    VariableStore Store;
    harness::WriteFile(Volume / "data.bin", Binary);
    // Starts with optional data, so that replacing can be told from appending.
    Store.Write("Boot0001", FolderOption("One", "\\one.efi", "old data"));
    Store.Write("Driver0004", FolderOption("Drv", "\\drv.efi"));
    Store.Write("BootOrder", Le16(1));
    Store.Write("DriverOrder", Le16(4));
    // The same option without optional data: whatever -opt stores must follow exactly these bytes.
    const std::string Prefix = FolderOption("One", "\\one.efi");

    // Quotes that reach bcfg are escaped ones: the shell removes plain quotes.
    RunScript(Shell, Volume, Store, "fs0:\nbcfg boot -opt 0 ^\"abc^\"\n");
    // Quoted text is stored as UCS-2 with its NUL and without the quotes, so "abc" takes 8 bytes.
    EXPECT_EQ(Store.Data("Boot0001"), Prefix + Wide("abc"));
    auto Dump = Store.Peer({"efivar", "-p", "-n", kGlobal + "-Boot0001"});
    ExpectContains(Dump.Out, "61 00 62 00 63 00 00 00");

    // Now replaces the text with the file's 12 bytes, and does the same for a driver option, which
    // had no optional data before.
    RunScript(Shell, Volume, Store,
              "fs0:\nbcfg boot -opt 0 data.bin\nbcfg driver -opt 0 data.bin\n");
    EXPECT_EQ(Store.Data("Boot0001"), Prefix + Binary);
    EXPECT_EQ(Store.Data("Driver0004"), FolderOption("Drv", "\\drv.efi") + Binary);

    // Four refusals: a missing file, an opening quote without a closing one, index 1 when the
    // order has one entry, and an index with no data after it.
    Session S = RunScript(Shell, Volume, Store,
                          "fs0:\n"
                          "bcfg boot -opt 0 missing.bin\n"
                          "bcfg boot -opt 0 ^\"abc\n"
                          "bcfg boot -opt 1 data.bin\n"
                          "bcfg boot -opt 0\n");
    ExpectContains(S.Transcript, "bcfg: File not found - 'missing.bin'\n");
    ExpectContains(S.Transcript, "bcfg: Invalid argument - '\"abc'\n");
    // The last two refusals have the same message, so each check includes the command line to tie
    // the message to its own command.
    ExpectContains(S.Transcript, "bcfg boot -opt 1 data.bin\n"
                                 "bcfg: Invalid argument - 'Option Index'\n");
    ExpectContains(S.Transcript, "bcfg boot -opt 0\n"
                                 "bcfg: Invalid argument - 'Option Index'\n");
    EXPECT_EQ(Store.Data("Boot0001"), Prefix + Binary);
  }
}

// The CRC32 of a file's data after its 4 attribute bytes, by Python's zlib.
uint32_t PythonCrc32(const std::string &VariableFile) {
  // The checksum is computed outside the shell, so an error in bcfg's CRC cannot cancel itself
  // out. The path is passed as an argument and not placed in the Python code, so it needs no
  // quoting. [4:] skips the attributes, which are not part of the variable's data.
  auto R = Tool({"python3", "-c",
                 "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()[4:]))",
                 VariableFile});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  // Python 3 returns the CRC as an unsigned number, so it fits uint32_t. std::stoul stops at the
  // newline that print adds.
  return uint32_t(std::stoul(R.Out));
}

// Checks the exact bytes of key options: 4 bytes of key data, the CRC of the boot option, its
// number, then a scan code and a character for each key.
TEST(BcfgImage, HotKeysCarryTheCrcOfTheirBootOption) {
  if (!HavePeers() || !HaveTools({"python3"})) {
    GTEST_SKIP() << "efivar or python3 missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    VariableStore Store;
    Store.Write("Boot0003", FolderOption("Three", "\\three.efi"));
    Store.Write("Boot000A", FolderOption("Ten", "\\ten.efi", "x"));
    // Position 1 is Boot000A, so a key for index 1 must carry the number 10 and not 1.
    Store.Write("BootOrder", Le16(3) + Le16(10));
    // Gives "driver -opt 0" an entry at index 0, so that its refusal is about the choice of driver
    // and not about the index.
    Store.Write("DriverOrder", Le16(3));
    // An existing Key0000 is never overwritten.
    Store.Write("Key0000", "taken");
    // The top two bits of the key data count the keys: 0x40000000 is one and 0x80000000 is two,
    // each key being two values. The first two commands are valid. The others fail for using
    // driver, for half a key, for a value above 16 bits, and for key data that announce no key.
    Session S = RunScript(Shell, Volume, Store,
                          "fs0:\n"
                          "bcfg boot -opt 1 0x40000000 0xB 0\n"
                          "bcfg boot -opt 0 0x80000000 0 0x61 0 98\n"
                          "bcfg driver -opt 0 0x40000000 0 0x41\n"
                          "bcfg boot -opt 0 0x40000000 0xB\n"
                          "bcfg boot -opt 0 0x40000000 0x10000 0\n"
                          "bcfg boot -opt 0 0 0x41\n");
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    EXPECT_EQ(Store.Data("Key0000"), "taken");
    // Key0000 is taken, so the first new key gets number 1. Its size is 4 + 4 + 2 + 2 + 2 = 14
    // bytes.
    EXPECT_EQ(Store.Data("Key0001"), Le32(0x40000000) +
                                         Le32(PythonCrc32(Store.FileOf("Boot000A"))) + Le16(10) +
                                         Le16(0xB) + Le16(0));
    // Two keys make 18 bytes. The last character is given in decimal on the command line and the
    // one before it in hex, so both notations are covered.
    EXPECT_EQ(Store.Data("Key0002"), Le32(0x80000000) +
                                         Le32(PythonCrc32(Store.FileOf("Boot0003"))) + Le16(3) +
                                         Le16(0) + Le16(0x61) + Le16(0) + Le16(98));
    // None of the four refused commands may leave a key behind.
    EXPECT_FALSE(Store.Has("Key0003"));
    ExpectContains(S.Transcript, "bcfg: Boot must be selected for hot key options.\n");
    ExpectContains(S.Transcript, "bcfg: Invalid argument - '0x40000000 0xB'\n");
    ExpectContains(S.Transcript, "bcfg: Invalid argument - '0x40000000 0x10000 0'\n");
    ExpectContains(S.Transcript, "bcfg: Invalid argument - '0 0x41'\n");
    auto Dump = Store.Peer({"efivar", "-p", "-n", kGlobal + "-Key0001"});
    ExpectContains(Dump.Out, "Attributes:\n\tNon-Volatile\n\tBoot Service Access\n"
                             "\tRuntime Service Access\n");
  }
}

// Each corrupt option stands in the order behind a good one. dump must report it and go on, and
// the edits must refuse it and leave its bytes alone.
TEST(BcfgImage, CorruptOptionsAreRefusedWithoutTouchingTheOthers) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efivar missing";
  }
  struct Corrupt {
    const char *Name;
    std::string Data;
  };
  // A file-path node of 8 bytes with no end node after it.
  const std::string Node = std::string("\x04\x04\x08\x00", 4) + Wide("a");
  // The stated path lengths make the cases: 0 leaves the end node outside the list, 8 covers Node
  // exactly and so has no end, and 0x40 claims 64 bytes where 4 follow. A node of length zero
  // would never let a walk over the list advance. Five bytes are fewer than the 6 of the
  // attributes and length fields.
  const std::vector<Corrupt> Table = {
      {"no path list", Le32(1) + Le16(0) + Wide("A") + kEndNode},
      {"a description without its NUL", Le32(1) + Le16(4) + harness::Ucs2("ABCD", false)},
      {"a path list without an end node", Le32(1) + Le16(8) + Wide("A") + Node},
      {"a path list longer than the data", Le32(1) + Le16(0x40) + Wide("A") + kEndNode},
      {"a node of length zero",
       Le32(1) + Le16(8) + Wide("A") + std::string("\x01\x01\0\0", 4) + kEndNode},
      {"five bytes", std::string("\x01\0\0\0\x04", 5)},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    VariableStore Store;
    const std::string Good = FolderOption("Good", "\\good.efi", "opt");
    Store.Write("Boot0000", Good);
    std::string Order = Le16(0);
    std::string Script = "fs0:\nbcfg boot dump\n";
    for (size_t I = 0; I < Table.size(); ++I) {
      char Name[16];
      std::snprintf(Name, sizeof(Name), "Boot%04zX", I + 1);
      Store.Write(Name, Table[I].Data);
      Order += Le16(uint16_t(I + 1));
      Script += "bcfg boot mod " + std::to_string(I + 1) + " Fixed\n";
      // The data are valid quoted text, so the only reason left to refuse the command is the
      // option itself.
      Script += "bcfg boot -opt " + std::to_string(I + 1) + " ^\"data^\"\n";
    }
    Order += Le16(0x0F); // an entry whose variable does not exist
    Store.Write("BootOrder", Order);
    Session S = RunScript(Shell, Volume, Store, Script);
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    ExpectContains(S.Transcript, "Option: 00. Variable: Boot0000   \n  Desc    - Good\n");
    for (size_t I = 0; I < Table.size(); ++I) {
      SCOPED_TRACE(Table[I].Name);
      char Name[16];
      std::snprintf(Name, sizeof(Name), "Boot%04zX", I + 1);
      std::string Message = std::string("bcfg: Variable '") + Name + "' corrupt.\n";
      size_t Count = 0;
      for (size_t At = S.Transcript.find(Message); At != std::string::npos;
           At = S.Transcript.find(Message, At + 1)) {
        ++Count;
      }
      // Counting, not just finding, shows that each of the three commands refused this option,
      // since all print the same message.
      EXPECT_EQ(Count, 3u) << "dump, mod and -opt each refuse it\n" << S.Transcript;
      EXPECT_EQ(Store.Data(Name), Table[I].Data);
    }
    // This entry is last in the order, so its message also shows that dump got past all the
    // corrupt ones.
    ExpectContains(S.Transcript, "bcfg: Unable to read from 'Boot000F'\n");
    EXPECT_EQ(Store.Data("Boot0000"), Good);
    EXPECT_EQ(Store.Data("BootOrder"), Order);
  }
}

// Each case runs against the same three options, so a command that wrongly succeeded would also
// disturb the cases after it and the final comparison of the store.
TEST(BcfgImage, RefusesBadCommandLinesWithTheirMessagesAndChangesNothing) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efivar missing";
  }
  struct Case {
    const char *Line;
    const char *Message; // "" for a refusal without a message
  };
  // Indexes are positions, so with three options 0 to 2 are valid and "rm 5" is too high. They are
  // read as hex: 10000 is 65536, one more than 16 bits hold, and is refused as a number before any
  // comparison with the count. "mv 0 0" gets the range message although both positions exist.
  const Case Cases[] = {
      {"bcfg boot dump extra", "bcfg: Too many arguments\n"},
      {"bcfg boot rm 1 -v", "bcfg: Invalid argument - '-v (without dump)'\n"},
      {"bcfg boot mv 0 0", "bcfg: Numbers must be under 3.\n"},
      {"bcfg boot mv 0 3", "bcfg: Numbers must be under 3.\n"},
      {"bcfg boot rm 5", "bcfg: Numbers must be under 3.\n"},
      {"bcfg boot rm 10001", "bcfg: Invalid argument - '10001'\n"},
      {"bcfg boot mod 10000 x", "bcfg: Invalid argument - '10000'\n"},
      {"bcfg boot add 10000 t.nsh x", "bcfg: Invalid argument - '10000'\n"},
      {"bcfg boot rm x1", "bcfg: Invalid argument - 'x1'\n"},
      {"bcfg boot add 0 t.nsh", "bcfg: Too few arguments.\n"},
      {"bcfg boot mv 1", "bcfg: Too few arguments.\n"},
      {"bcfg boot", "bcfg: Too few arguments.\n"},
      {"bcfg both dump", "bcfg: Driver or Boot must be selected.\n"},
      {"bcfg boot -x dump", "bcfg: Unknown flag - '-x'\n"},
      {"bcfg boot -opt", "bcfg: Missing argument for flag - '-opt'\n"},
      {"bcfg boot frob", "bcfg: Invalid argument - 'frob'\n"},
      {"bcfg boot add 0 nothere.efi x", "bcfg: Cannot open file - 'nothere.efi'\n"},
      {"bcfg boot add 0 *.nsh x", "bcfg: The file '*.nsh' matches multiple files.\n"},
      {"bcfg boot addh 0 0 x", ""},
      {"bcfg boot addh 0 fff x", "bcfg: Invalid argument - 'Handle Number'\n"},
      {"bcfg boot addp 0 t.nsh x", ""},
      {"bcfg boot modp 0 t.nsh", ""},
      {"bcfg driver dump", "No options found.\n"},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    VariableStore Store;
    // With t.nsh this makes two matches for *.nsh, which the multiple-files case needs.
    harness::WriteFile(Volume / "other.nsh", "");
    std::string Order;
    for (uint16_t Number : {2, 4, 6}) {
      char Name[16];
      std::snprintf(Name, sizeof(Name), "Boot%04X", Number);
      // The option's description is its own variable name, so the check at the end can rebuild the
      // expected bytes from the name alone.
      Store.Write(Name, FolderOption(Name, "\\x.efi"));
      Order += Le16(Number);
    }
    Store.Write("BootOrder", Order);
    std::string Script = "fs0:\n";
    for (const Case &C : Cases) {
      // The echo after each command marks where its output ends.
      Script += std::string(C.Line) + "\necho --\n";
    }
    Session S = RunScript(Shell, Volume, Store, Script);
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    for (const Case &C : Cases) {
      // The text must run from the command's prompt through its message to the echo's prompt with
      // nothing between. For an empty message this proves that the command printed nothing.
      ExpectContains(S.Transcript,
                     std::string("FS0:\\> ") + C.Line + "\n" + C.Message + "FS0:\\> echo --\n");
    }
    EXPECT_EQ(Store.Data("BootOrder"), Order);
    for (const char *Kept : {"Boot0002", "Boot0004", "Boot0006"}) {
      EXPECT_EQ(Store.Data(Kept), FolderOption(Kept, "\\x.efi")) << Kept;
    }
    // 0, 1 and 3 are the lowest free numbers, which an add that wrongly went through would take
    // first. DriverOrder must not appear just because the driver options were listed.
    for (const char *Absent : {"Boot0000", "Boot0001", "Boot0003", "DriverOrder"}) {
      EXPECT_FALSE(Store.Has(Absent)) << Absent;
    }
  }
}

// The handle number of the first mapping named Name in "map -v" output.
std::string MappedHandle(const std::string &Transcript, const std::string &Name) {
  // A name that is not mapped makes this npos, the search from there fails as well, and the result
  // is "". Otherwise the two characters after the 14 of the label are taken, so handle numbers
  // must have two digits.
  size_t At = Transcript.find(" " + Name + ": ");
  At = Transcript.find("Handle:      [", At);
  return At == std::string::npos ? "" : Transcript.substr(At + 14, 2);
}

// addh and modh take controllers for boot options and driver images for driver options. The
// shell numbers handles in database order on first use; a probe reports the numbers of the test
// driver's image and controller, and a second, identical run uses them.
TEST(BcfgImage, HandleFormsTakeControllersForBootAndDriverImagesForDriver) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efibootmgr, sgdisk, mkfs.fat or mtools missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // The image's extension tells its form, and picks the test driver and the probe built in the
    // same form.
    std::string Form = Shell.substr(Shell.rfind('.'));
    harness::ScratchDir Volume, Scratch;
    VariableStore Store;
    GptDisk Disk(Scratch);
    harness::WriteFile(Volume / "drv.efi", harness::ReadFile(FW_IMG_DIR "/testdriver" + Form));
    harness::WriteFile(Volume / "probe.efi", harness::ReadFile(FW_IMG_DIR "/handleprobe" + Form));
    // Run only for the handle numbers. It adds no options, so the store is still empty for the run
    // below.
    Session Probe =
        RunScript(Shell, Volume, Store, "fs0:\nload drv.efi\nprobe.efi\nmap -v\n", Disk.Image);
    size_t At = Probe.Transcript.find("probe: controller ");
    ASSERT_NE(At, std::string::npos) << Probe.Transcript;
    // 18 is the length of the text searched for. The driver's number starts 28 characters in,
    // after the controller's two digits and eight more characters. Both numbers must have two
    // digits.
    std::string Controller = Probe.Transcript.substr(At + 18, 2);
    std::string Driver = Probe.Transcript.substr(At + 28, 2);
    std::string Partition = MappedHandle(Probe.Transcript, "FS1");
    std::string Folder = MappedHandle(Probe.Transcript, "FS0");
    ASSERT_FALSE(Partition.empty()) << Probe.Transcript;

    // Loads the driver first, like the probe run, so that the handles get the same numbers. Two
    // addh commands succeed, three are refused, and two modh commands with the wrong kind of
    // handle are refused. The last two commands change the options just made.
    Session S = RunScript(Shell, Volume, Store,
                          "fs0:\nload drv.efi\n"
                          "bcfg driver addh 0 " +
                              Driver +
                              " \"Test driver\"\n"
                              "bcfg boot addh 0 " +
                              Partition +
                              " Partition\n"
                              "bcfg boot addh 0 " +
                              Controller +
                              " x\n"
                              "bcfg boot addh 0 " +
                              Folder +
                              " x\n"
                              "bcfg driver addh 0 " +
                              Partition +
                              " x\n"
                              "bcfg boot modh 0 " +
                              Driver +
                              "\n"
                              "bcfg driver modh 0 " +
                              Partition +
                              "\n"
                              "bcfg boot mod 0 Renamed\n"
                              "bcfg driver modh 0 " +
                              Driver + "\n",
                          Disk.Image);
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    ExpectContains(S.Transcript, "Target = 0000.\nbcfg: Add Driver0000 as 0\n");
    // Boot and driver options are numbered separately, so both get 0000.
    ExpectContains(S.Transcript, "Target = 0000.\nbcfg: Add Boot0000 as 0\n");
    ExpectContains(S.Transcript,
                   "bcfg: The handle [" + Controller + "] does not have DevicePath.\n");
    // A handle nothing manages and no parent made is no controller to boot from.
    ExpectContains(S.Transcript, "Target = 0001.\nbcfg: Unable to set Boot0001\n");
    // Includes the command line because other refusals share the start of this message.
    ExpectContains(S.Transcript, "bcfg driver addh 0 " + Partition +
                                     " x\nbcfg: Invalid argument - 'Handle Number'\n");
    ExpectContains(S.Transcript, "bcfg: Invalid argument - 'Handle should point to controller.'\n");
    ExpectContains(S.Transcript,
                   "bcfg: Invalid argument - 'Handle should point to driver image.'\n");

    const std::string Drv = "VenHw(5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13,00000000)/File(\\drv.efi)";
    // -r makes efibootmgr list the driver options. The description is still the one from addh,
    // although modh has set the path since.
    ExpectContains(Store.Efibootmgr({"-v", "-r"}), "Driver0000* Test driver\t" + Drv + "\n");
    // The path ends at the partition node, with no file after it, because it was taken from the
    // handle.
    ExpectContains(Store.Efibootmgr(), "Boot0000* Renamed\tVenHw(8c3e41d2-6a0f-4b57-b219-"
                                       "4e7d05a3c628,00000000)/" +
                                           Disk.HardDriveText(true) + "\n");
    // The add for the folder's handle had already announced 0001 as its target, and must not leave
    // a variable behind after failing.
    EXPECT_FALSE(Store.Has("Boot0001"));
  }
}

} // namespace
