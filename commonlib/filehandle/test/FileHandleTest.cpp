// The file handle routines over the hosted platform's host-folder file system: information,
// pass-through members, sizes, enumeration, full paths and opening along a device path.
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/fs/HostFileSystem.h"
#include "platform/startup/Startup.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The routines fill the shell protocol's member slots as they are.
[[maybe_unused]] constexpr EFI_SHELL_GET_FILE_INFO kGetFileInfo = ReadFileInfo;
[[maybe_unused]] constexpr EFI_SHELL_SET_FILE_INFO kSetFileInfo = WriteFileInfo;
[[maybe_unused]] constexpr EFI_SHELL_READ_FILE kReadFile = ReadFromFileHandle;
[[maybe_unused]] constexpr EFI_SHELL_WRITE_FILE kWriteFile = WriteToFileHandle;
[[maybe_unused]] constexpr EFI_SHELL_CLOSE_FILE kCloseFile = CloseFileHandle;
[[maybe_unused]] constexpr EFI_SHELL_DELETE_FILE kDeleteFile = DeleteByFileHandle;
[[maybe_unused]] constexpr EFI_SHELL_SET_FILE_POSITION kSetFilePosition = MoveFileHandlePosition;
[[maybe_unused]] constexpr EFI_SHELL_GET_FILE_POSITION kGetFilePosition = QueryFileHandlePosition;
[[maybe_unused]] constexpr EFI_SHELL_FLUSH_FILE kFlushFile = FlushFileHandle;
[[maybe_unused]] constexpr EFI_SHELL_GET_FILE_SIZE kGetFileSize = QueryFileHandleSize;

// Keeps the low byte of each character, which is enough for the ASCII names used here. Text must
// be NUL-terminated and not NULL.
std::string Narrow(const CHAR16 *Text) {
  std::u16string Wide(Text);
  return std::string(Wide.begin(), Wide.end());
}

// Each test gets its own scratch folder opened as a volume, with Root as the one handle the
// fixture keeps open. The handle counts in the tests build on that: 1 means Root alone, 2 means
// Root and the test's own handle.
struct FileHandleTest : ::testing::Test {
  platform::Platform *P = nullptr;
  harness::ScratchDir Dir;
  platform::HostVolumePtr Volume;
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;

  void SetUp() override {
    P = &platform::CreatePlatform();
    fs::create_directories(Dir / "a/b");
    fs::create_directories(Dir / "empty");
    harness::WriteFile(Dir / "a/b/c.txt", "hello");
    harness::WriteFile(Dir / "a/one.txt", "1");
    harness::WriteFile(Dir / "plain.txt", "plain");
    // The library's image handle: any handle of the database.
    static int Marker;
    // The GUID only has to name some interface. Installing it on a NULL handle makes the boot
    // services create a new handle, which then serves as the image handle.
    const EFI_GUID Image = {0x6a1e0f3d, 0x2b4c, 0x4d5e, {1, 2, 3, 4, 5, 6, 7, 8}};
    EFI_HANDLE ImageHandle = nullptr;
    ASSERT_EQ(P->BootServices.InstallProtocolInterface(&ImageHandle, &Image, EFI_NATIVE_INTERFACE,
                                                       &Marker),
              EFI_SUCCESS);
    // OpenFileAlongDevicePath goes through ModuleBootServices and ModuleImageHandle, so the tables
    // are captured before a test can call it.
    CaptureServiceTables(ImageHandle, &P->SystemTable);
    ASSERT_EQ(FindDevicePathUtilities(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    std::string Error;
    Volume = platform::OpenHostVolume(Dir.Path(), false, 7, Error);
    ASSERT_NE(Volume, nullptr) << Error;
    // VolumeHandle is still NULL, so this call creates the handle, and the file system below is
    // added to that same handle. LocateDevicePath finds a device only when its device path and the
    // wanted protocol sit on one handle.
    ASSERT_EQ(P->BootServices.InstallProtocolInterface(
                  &VolumeHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                  platform::HostVolumeDevicePath(*Volume)),
              EFI_SUCCESS);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = platform::HostVolumeProtocol(*Volume);
    ASSERT_EQ(P->BootServices.InstallProtocolInterface(
                  &VolumeHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Fs),
              EFI_SUCCESS);
    ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  }
  void TearDown() override {
    // Root stays NULL when an assertion ends SetUp before the volume is opened.
    if (Root != nullptr) {
      Root->Close(Root);
    }
    // Counted after Root is closed, so the expected number is zero and a handle that a test or a
    // routine forgot shows up here.
    EXPECT_EQ(platform::HostVolumeOpenHandles(*Volume), 0u) << "handles left open";
  }
  // Opens Name relative to the root; the caller closes the result. A failed open is recorded as a
  // test failure but does not stop the test.
  EFI_FILE_PROTOCOL *Open(const char16_t *Name, UINT64 Mode = EFI_FILE_MODE_READ) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Root->Open(Root, &File, Name, Mode, 0), EFI_SUCCESS)
        << Narrow(reinterpret_cast<const CHAR16 *>(Name));
    return File;
  }
};

TEST_F(FileHandleTest, InformationSizesAndThePassThroughMembers) {
  // Write access is asked for as well, since the same handle later writes to the file and changes
  // its size.
  EFI_FILE_PROTOCOL *File = Open(u"a\\b\\c.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  EFI_FILE_INFO *Info = ReadFileInfo(File);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FileSize, 5u);
  EXPECT_EQ(Narrow(Info->FileName), "c.txt");
  ReleasePool(Info);
  UINT64 Size = 0;
  EXPECT_EQ(QueryFileHandleSize(File, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(IsDirectoryHandle(File), EFI_NOT_FOUND);

  char Buffer[8] = {};
  // Count goes in as the number of bytes wanted and comes back as the number read. Three of the
  // five bytes of "hello" are taken, which leaves the position at 3.
  UINTN Count = 3;
  EXPECT_EQ(ReadFromFileHandle(File, &Count, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Count), "hel");
  UINT64 Position = 0;
  EXPECT_EQ(QueryFileHandlePosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 3u);
  // Position 5 is the end of "hello", so the two bytes written next extend the file to the 7 bytes
  // of "hello!!" instead of replacing text.
  EXPECT_EQ(MoveFileHandlePosition(File, 5), EFI_SUCCESS);
  char More[] = "!!";
  Count = 2;
  EXPECT_EQ(WriteToFileHandle(File, &Count, More), EFI_SUCCESS);
  // Flushed before the host file is read back behind the handle's back, so the comparison does not
  // depend on when written data reaches the folder.
  EXPECT_EQ(FlushFileHandle(File), EFI_SUCCESS);
  EXPECT_EQ(harness::ReadFile(Dir / "a/b/c.txt"), "hello!!");
  // Shrinks the file from 7 bytes to 2 while the handle is still open; the result is checked on
  // the host file, not through the handle.
  EXPECT_EQ(ChangeFileHandleSize(File, 2), EFI_SUCCESS);
  EXPECT_EQ(fs::file_size(Dir / "a/b/c.txt"), 2u);
  EXPECT_EQ(CloseFileHandle(File), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *Doomed = Open(u"plain.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  // The file protocol's Delete also closes the handle, whatever its outcome, so Doomed must not be
  // closed again. The count in TearDown confirms that it is gone.
  EXPECT_EQ(DeleteByFileHandle(Doomed), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Dir / "plain.txt"));

  EFI_FILE_PROTOCOL *Directory = Open(u"a");
  EXPECT_EQ(IsDirectoryHandle(Directory), EFI_SUCCESS);
  CloseFileHandle(Directory);
}

TEST_F(FileHandleTest, EveryRoutineRefusesANullHandle) {
  UINTN Count = 1;
  UINT64 Value = 0;
  char Byte;
  EFI_FILE_INFO Info{};
  EXPECT_EQ(ReadFileInfo(nullptr), nullptr);
  EXPECT_EQ(WriteFileInfo(nullptr, &Info), EFI_INVALID_PARAMETER);
  // Root is a valid handle, so the NULL information is what gets refused here; the NULL position
  // below is tested in the same way.
  EXPECT_EQ(WriteFileInfo(Root, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFromFileHandle(nullptr, &Count, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteToFileHandle(nullptr, &Count, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CloseFileHandle(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DeleteByFileHandle(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MoveFileHandlePosition(nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(QueryFileHandlePosition(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(QueryFileHandlePosition(Root, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FlushFileHandle(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(QueryFileHandleSize(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IsDirectoryHandle(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ChangeFileHandleSize(nullptr, 0), EFI_INVALID_PARAMETER);
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoMore = FALSE;
  EXPECT_EQ(ReadFirstDirEntry(nullptr, &Entry), EFI_INVALID_PARAMETER);
  // A NULL Entry is refused even though the directory is valid.
  EXPECT_EQ(ReadNextDirEntry(Root, nullptr, &NoMore), EFI_INVALID_PARAMETER);
}

TEST_F(FileHandleTest, EnumerationReusesOneEntryAndReleasesItAtTheEnd) {
  EFI_FILE_PROTOCOL *Directory = Open(u"a");
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ(ReadFirstDirEntry(Directory, &Entry), EFI_SUCCESS);
  ASSERT_NE(Entry, nullptr);
  // Remembers the buffer's address, to show below that later entries arrive in the same one.
  EFI_FILE_INFO *First = Entry;
  std::set<std::string> Names = {Narrow(Entry->FileName)};
  BOOLEAN NoMore = FALSE;
  // The bound of 10 keeps an enumeration that never reports its end from hanging the test; the
  // directory holds just two names besides the dot entries.
  for (int Guard = 0; !NoMore && Guard < 10; ++Guard) {
    ASSERT_EQ(ReadNextDirEntry(Directory, Entry, &NoMore), EFI_SUCCESS);
    // Once NoMore is set the entry has been released, so neither its address nor its name may be
    // used any more.
    if (!NoMore) {
      EXPECT_EQ(Entry, First);
      Names.insert(Narrow(Entry->FileName));
    }
  }
  EXPECT_TRUE(NoMore);
  // The dot entries are dropped before comparing. Erasing a name that is not in the set does
  // nothing, so the check holds with or without them.
  Names.erase(".");
  Names.erase("..");
  EXPECT_EQ(Names, (std::set<std::string>{"b", "one.txt"}));
  CloseFileHandle(Directory);

  // A plain file has nothing to enumerate; an empty subdirectory still has its "." first.
  EFI_FILE_PROTOCOL *Handle = Open(u"a\\one.txt");
  // A non-NULL start value proves that the call itself sets Entry to NULL when it fails.
  Entry = reinterpret_cast<EFI_FILE_INFO *>(1);
  EXPECT_EQ(ReadFirstDirEntry(Handle, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);
  CloseFileHandle(Handle);
  Handle = Open(u"empty");
  ASSERT_EQ(ReadFirstDirEntry(Handle, &Entry), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Entry->FileName), ".");
  // After "." one more entry is read into the same buffer. The second call is the one that meets
  // the end and releases Entry, so the test does not release it.
  ASSERT_EQ(ReadNextDirEntry(Handle, Entry, &NoMore), EFI_SUCCESS);
  ASSERT_EQ(ReadNextDirEntry(Handle, Entry, &NoMore), EFI_SUCCESS);
  EXPECT_TRUE(NoMore);
  CloseFileHandle(Handle);
}

// For a\b the walk puts "b" and then "a" in front of the starting "\", giving "\a\b\". A plain
// file goes through the same steps and loses the last separator at the end.
TEST_F(FileHandleTest, FullPathsOfDirectoriesAndTheRootLeaveNoHandleOpen) {
  struct Case {
    const char16_t *Name;
    const char *Expected;
  } Cases[] = {
      {u"a\\b", "\\a\\b\\"},
      {u"a", "\\a\\"},
      {u"\\", "\\"},
      // A plain file: "." is the file itself, ".." its directory, no final backslash.
      {u"a\\one.txt", "\\a\\one.txt"},
  };
  for (const Case &C : Cases) {
    EFI_FILE_PROTOCOL *Handle = Open(C.Name);
    CHAR16 *Path = nullptr;
    ASSERT_EQ(GetFullPathOfHandle(Handle, &Path), EFI_SUCCESS);
    EXPECT_EQ(Narrow(Path), C.Expected);
    ReleasePool(Path);
    // Counted while the tested handle is still open: the "." handle and every parent opened during
    // the walk must already be closed.
    EXPECT_EQ(platform::HostVolumeOpenHandles(*Volume), 2u) << "root and the handle only";
    CloseFileHandle(Handle);
  }
}

// The volume's device path followed by Nodes and the end node, placed at an odd address when
// Odd is set.
struct BuiltPath {
  // Path points into this vector, so a built path is usable only while its object lives and
  // Storage is not changed.
  std::vector<uint8_t> Storage;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  BuiltPath(EFI_DEVICE_PATH_PROTOCOL *Device, const std::vector<std::vector<uint8_t>> &Nodes,
            bool Odd = false) {
    auto *D = reinterpret_cast<const uint8_t *>(Device);
    // Vector storage starts at an even address, so one byte of padding puts the path at an odd
    // address and two bytes keep it even.
    Storage.assign(Odd ? 1 : 2, 0);
    // The 4 bytes left out are the device path's end node; with it in place the walk would stop
    // before the appended nodes.
    Storage.insert(Storage.end(), D, D + MeasureDevicePath(Device) - 4);
    for (const auto &Node : Nodes) {
      Storage.insert(Storage.end(), Node.begin(), Node.end());
    }
    // The node's 16-bit length is stored low byte first, so 4, 0 means 4 bytes: the header alone.
    Storage.insert(Storage.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // Taken last, since each insertion above may move the storage.
    Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Storage.data() + (Odd ? 1 : 2));
  }
};

// Builds one media file-path node: type, subtype, a 16-bit length, then the name with its NUL, low
// byte first. The name "a" gives 4 + 2 * 2 = 8 bytes.
std::vector<uint8_t> FileNode(const std::u16string &Name) {
  std::vector<uint8_t> Node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  for (char16_t C : Name + u'\0') {
    Node.push_back(uint8_t(C));
    Node.push_back(uint8_t(C >> 8));
  }
  // Just the low length byte is filled in and the high one stays 0, so a name may have at most 124
  // characters: 4 + 2 * 125 = 254.
  Node[2] = uint8_t(Node.size());
  return Node;
}

TEST_F(FileHandleTest, OpeningAlongADevicePathWalksItsFileNodes) {
  EFI_DEVICE_PATH_PROTOCOL *Device = platform::HostVolumeDevicePath(*Volume);
  for (bool Odd : {false, true}) {
    SCOPED_TRACE(Odd ? "nodes at odd addresses" : "aligned nodes");
    // The second node names two levels at once, so a node need not stand for a single directory.
    // The nodes take 8 and 20 bytes; even lengths keep both names at the same alignment, and at
    // odd addresses each goes through the aligned copy in OpenNodeName.
    BuiltPath Built(Device, {FileNode(u"a"), FileNode(u"b\\c.txt")}, Odd);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Built.Path;
    EFI_FILE_PROTOCOL *File = nullptr;
    ASSERT_EQ(OpenFileAlongDevicePath(&Remaining, &File, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    // back() is the last of the end node's 4 bytes, so 3 less is its first byte: the path was used
    // up to its end node but not past it.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(Remaining),
              &Built.Storage.back() - 3); // at the end node
    char Text[8] = {};
    UINTN Count = sizeof(Text);
    EXPECT_EQ(ReadFromFileHandle(File, &Count, Text), EFI_SUCCESS);
    EXPECT_EQ(std::string(Text, Count), "hello");
    CloseFileHandle(File);
  }
  // The volume's own root handle and the one for "a" were closed on the way.
  EXPECT_EQ(platform::HostVolumeOpenHandles(*Volume), 1u);

  // A well-formed node of another kind: a 4-byte header and 16 bytes of filler match the length of
  // 20, so it is refused for its type and not for its size.
  std::vector<uint8_t> Vendor = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  Vendor.resize(20, 0x11);
  // The cases fail at different points: at a foreign node once "a" is open, at a length of 4 where
  // at least 6 is needed, and inside the file system's own Open, whose status is passed on.
  struct Case {
    const char *What;
    std::vector<std::vector<uint8_t>> Nodes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"a non-file node after a file node", {FileNode(u"a"), Vendor}, EFI_INVALID_PARAMETER},
      {"a file node without room for a name",
       {{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 4, 0}},
       EFI_INVALID_PARAMETER},
      {"a missing file", {FileNode(u"a"), FileNode(u"nothing.txt")}, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    BuiltPath Built(Device, C.Nodes);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Built.Path;
    // Starts as a non-NULL value to show that a failing call clears it.
    EFI_FILE_PROTOCOL *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(1);
    EXPECT_EQ(OpenFileAlongDevicePath(&Remaining, &File, EFI_FILE_MODE_READ, 0), C.Expected)
        << C.What;
    EXPECT_EQ(File, nullptr) << C.What;
    EXPECT_EQ(platform::HostVolumeOpenHandles(*Volume), 1u) << C.What << ": a handle left open";
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(OpenFileAlongDevicePath(nullptr, &File, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  // The path is valid, so the missing File argument is the reason for the refusal.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Device;
  EXPECT_EQ(OpenFileAlongDevicePath(&Remaining, nullptr, EFI_FILE_MODE_READ, 0),
            EFI_INVALID_PARAMETER);
}

} // namespace
