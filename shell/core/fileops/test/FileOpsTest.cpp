// Files by shell path over host-folder file systems: special names, opening along device paths,
// creating and deleting, roots, and wildcard searches through a small tree.
#include "commonlib/filehandle/FileHandle.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/fileops/FileLists.h"
#include "shell/core/fileops/FileMembers.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/mapping/test/MappingTestPlatform.h"
#include "shell/core/registry/CommandState.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stddef.h>

namespace {

using shelltest::Narrow;
using shelltest::Text;

namespace fs = std::filesystem;

// Exercises the shell's file calls against real folders on the host: SetUp writes a small tree,
// attaches it as a volume and rebuilds the mappings, which is what makes names such as fs0:
// usable. Tests pass in shell names, device paths or patterns, get back handles or file lists, and
// check contents, recorded mapping names and the host folder itself. Names consumes the list it is
// given, while ReadAll leaves its handle open for the test to close. Several tests end by counting
// the volume's open handles, which holds only if every handle and list was released before.
struct FileOps : shelltest::MappingPlatform {
  std::string Root;
  void SetUp() override {
    MappingPlatform::SetUp();
    // Root files, a name with a blank, a subdirectory with text files and one without.
    Root = AddVolume(u"PciRoot(0x0)/Pci(0x1,0x0)");
    // Each file holds its own relative name as its content, so reading "docs/x.txt" back proves
    // which file was opened.
    for (const char *Name :
         {"a.txt", "b.log", "my notes.txt", "docs/readme.txt", "docs/x.txt", "bin/tool.efi"}) {
      // For "a.txt" the parent is Root itself, which create_directories accepts as already there;
      // for "docs/readme.txt" it makes docs before the stream needs it.
      fs::create_directories(fs::path(Root + "/" + Name).parent_path());
      std::ofstream(Root + "/" + Name) << Name;
    }
    // Mapping comes after the volume is added, because the rebuild is what gives it the names FS0:
    // and F0: that the tests use.
    ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  }

  // The full names of a list, sorted, and the list freed.
  std::vector<std::string> Names(EFI_SHELL_FILE_INFO *&List) {
    std::vector<std::string> Out;
    // A search that found nothing leaves a null list, which becomes an empty vector here and is
    // not passed to the free call, which refuses null.
    if (List == nullptr) {
      return Out;
    }
    // The list head is itself an EFI_SHELL_FILE_INFO that carries no file, so the walk starts
    // behind it and stops on reaching it again.
    for (ListLink *Link = PeekListFront(&List->Link); !IsListHead(&List->Link, Link);
         Link = StepListForward(&List->Link, Link)) {
      // The cast works because Link is the first member of EFI_SHELL_FILE_INFO, so both share one
      // address.
      Out.push_back(Narrow(reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link)->FullName));
    }
    // Sorting makes the result independent of the order in which the host folder lists its
    // entries.
    std::sort(Out.begin(), Out.end());
    EXPECT_EQ(ShellFreeFileList(&List), EFI_SUCCESS);
    EXPECT_EQ(List, nullptr);
    return Out;
  }

  // Does a single read of at most 63 bytes, enough for the longest content here, the 15 bytes of
  // "docs/readme.txt". Size goes in as the room available and comes out as the bytes read, which
  // sets the string's length.
  std::string ReadAll(SHELL_FILE_HANDLE Handle) {
    char Buffer[64] = {};
    UINTN Size = sizeof(Buffer) - 1;
    EXPECT_EQ(ReadFromFileHandle(Handle, &Size, Buffer), EFI_SUCCESS);
    return std::string(Buffer, Size);
  }
};

TEST_F(FileOps, SpecialNamesGiveTheStreamsAndRefuseTheWrongDirection) {
  // The handle starts out pointing at itself, a value that is not null, so the null check below
  // proves that the failed call cleared it.
  SHELL_FILE_HANDLE Handle = &Handle;
  EXPECT_EQ(ShellOpenFileByName(u">o", &Handle, EFI_FILE_MODE_READ), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(ShellOpenFileByName(u">o", &Handle, EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(Handle, &ConsoleStdOutFile);
  EXPECT_EQ(ShellOpenFileByName(u">e", &Handle, EFI_FILE_MODE_READ), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellOpenFileByName(u">e", &Handle, EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(Handle, &ConsoleStdErrFile);
  EXPECT_EQ(ShellOpenFileByName(u">i", &Handle, EFI_FILE_MODE_WRITE), EFI_INVALID_PARAMETER);
  // The NUL file goes by two spellings in either case, and unlike the streams it accepts reading
  // and writing together.
  for (const char16_t *Name : {u"nul", u"NUL", u"Null"}) {
    EXPECT_EQ(ShellOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE),
              EFI_SUCCESS);
    EXPECT_EQ(Handle, &NulFile);
  }
  // Standard input is the running command's.
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  Parameters.StdIn = &NulFile;
  CurrentShellState.ShellParameters = &Parameters;
  EXPECT_EQ(ShellOpenFileByName(u">i", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(Handle, &NulFile);
  // Parameters is a local, so the global state must let go of it before the test returns.
  CurrentShellState.ShellParameters = nullptr;
}

TEST_F(FileOps, VariableFilesAreRefusedForWritingNonVolatileVariables) {
  // FALSE asks for a non-volatile variable, the kind whose opening for writing is refused below.
  ASSERT_EQ(ShellSetEnv(u"kept", u"x", FALSE), EFI_SUCCESS);
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(ShellOpenFileByName(u">vkept", &Handle, EFI_FILE_MODE_WRITE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellCreateFile(u">vkept", 0, &Handle), EFI_INVALID_PARAMETER);
  // Reading a non-volatile one, and writing a volatile or new one, give a variable file.
  ASSERT_EQ(ShellOpenFileByName(u">vkept", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  static_cast<EFI_FILE_PROTOCOL *>(Handle)->Close(static_cast<EFI_FILE_PROTOCOL *>(Handle));
  Handle = nullptr;
  ASSERT_EQ(ShellCreateFile(u">vfresh", 0, &Handle), EFI_SUCCESS);
  auto *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  const CHAR16 Text[] = u"value";
  // Leaves the terminator out: 12 bytes of array give 10 bytes of text. The value must still come
  // back as a terminated string from ShellGetEnv.
  UINTN Size = sizeof Text - sizeof(CHAR16);
  EXPECT_EQ(File->Write(File, &Size, Text), EFI_SUCCESS);
  File->Close(File);
  const CHAR16 *Value = ShellGetEnv(u"fresh");
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(std::u16string(Value), u"value");
}

TEST_F(FileOps, OpensByAbsoluteAndRelativeNames) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(ShellOpenFileByName(u"fs0:\\docs\\readme.txt", &Handle, EFI_FILE_MODE_READ),
            EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Handle), "docs/readme.txt");
  // Recorded under the mapping names of its volume.
  EXPECT_EQ(Text(GetRememberedFilePath(Handle)), u"FS0:;F0:");
  EXPECT_EQ(ShellCloseFile(Handle), EFI_SUCCESS);
  EXPECT_EQ(GetRememberedFilePath(Handle), nullptr);

  // With no current directory the relative name cannot be found; after ShellSetCurDir the same
  // name opens docs\x.txt.
  EXPECT_EQ(ShellOpenFileByName(u"x.txt", &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\docs"), EFI_SUCCESS);
  ASSERT_EQ(ShellOpenFileByName(u"x.txt", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Handle), "docs/x.txt");
  ShellCloseFile(Handle);
  // A leading backslash starts at the root of the current volume, so b.log is found although the
  // current directory is docs.
  ASSERT_EQ(ShellOpenFileByName(u"\\b.log", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Handle), "b.log");
  ShellCloseFile(Handle);

  // A missing file on a mapped volume and a mapping that does not exist give the same status.
  EXPECT_EQ(ShellOpenFileByName(u"fs0:\\missing.txt", &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  EXPECT_EQ(ShellOpenFileByName(u"fs9:\\a.txt", &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
}

TEST_F(FileOps, OpeningAlongAPathWithAnotherNodeIsUnsupported) {
  SHELL_FILE_HANDLE Handle = &Handle;
  // The path begins with the volume's own path, but the next node is a hard drive node and not a
  // file path node, so the walk cannot go on from the opened root.
  EXPECT_EQ(OpenFileAlongPath(Parse(u"PciRoot(0x0)/Pci(0x1,0x0)/HD(1,MBR,0x0,0x3F,0x1000)"),
                              &Handle, EFI_FILE_MODE_READ, 0),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Handle, nullptr);
  // The root opened on the way must be closed again on failure. A volume that is gone counts as 1,
  // so the check fails instead of reading through null.
  EXPECT_EQ(Volumes[0] ? platform::HostVolumeOpenHandles(*Volumes[0]) : 1u, 0u);
  // Here no volume matches the start of the path, which is reported as not found before any file
  // name matters.
  EXPECT_EQ(
      OpenFileAlongPath(Parse(u"PciRoot(0x0)/Pci(0x9,0x0)/a.txt"), &Handle, EFI_FILE_MODE_READ, 0),
      EFI_NOT_FOUND);
}

TEST_F(FileOps, CreateAndDeleteByName) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(ShellCreateFile(u"fs0:\\new.txt", 0, &Handle), EFI_SUCCESS);
  UINTN Size = 3;
  EXPECT_EQ(WriteToFileHandle(Handle, &Size, const_cast<char *>("abc")), EFI_SUCCESS);
  ShellCloseFile(Handle);
  EXPECT_TRUE(fs::is_regular_file(Root + "/new.txt"));

  EXPECT_EQ(ShellDeleteFileByName(u"fs0:\\new.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Root + "/new.txt"));
  // A name that does not exist is created and deleted.
  EXPECT_EQ(ShellDeleteFileByName(u"fs0:\\never.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Root + "/never.txt"));

  // A shell path is one file path node: the file system decides about missing directories.
  EXPECT_EQ(ShellCreateFile(u"fs0:\\newdir\\f.txt", 0, &Handle), EFI_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Root + "/newdir"));

  // Along a path of several nodes, a missing directory on the way is created like the final
  // file: as a plain file, which cannot then hold the file.
  const UINT64 Create = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // newdir is made first, as a plain file, and opening f.txt beneath it then fails, so the call
  // returns an error and a null handle.
  EXPECT_NE(OpenFileAlongPath(Parse(u"PciRoot(0x0)/Pci(0x1,0x0)/newdir/f.txt"), &Handle, Create, 0),
            EFI_SUCCESS);
  EXPECT_EQ(Handle, nullptr);
  // The failed call does not undo its first step: the plain file newdir stays in the host folder.
  EXPECT_TRUE(fs::is_regular_file(Root + "/newdir"));
  // With the directory attribute both nodes are created as directories, so made can hold sub.
  ASSERT_EQ(OpenFileAlongPath(Parse(u"PciRoot(0x0)/Pci(0x1,0x0)/made/sub"), &Handle, Create,
                              EFI_FILE_DIRECTORY),
            EFI_SUCCESS);
  ShellCloseFile(Handle);
  EXPECT_TRUE(fs::is_directory(Root + "/made/sub"));
  // Only the final handle was given to the test, so a count of zero also shows that the handles of
  // the nodes on the way were closed.
  EXPECT_EQ(platform::HostVolumeOpenHandles(*Volumes[0]), 0u);
}

TEST_F(FileOps, RootsAreRecordedUnderTheirMappingNames) {
  SHELL_FILE_HANDLE Handle = &Handle;
  EXPECT_EQ(ShellOpenRoot(Parse(u"PciRoot(0x0)/Pci(0x9,0x0)"), &Handle), EFI_NOT_FOUND);
  EXPECT_EQ(ShellOpenRoot(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellOpenRootByHandle(ImageHandle, &Handle), EFI_NOT_FOUND);
  // The path runs on to a.txt, yet the handle is the volume's root: the listing below gives the
  // root's entries.
  ASSERT_EQ(ShellOpenRoot(Parse(u"PciRoot(0x0)/Pci(0x1,0x0)/a.txt"), &Handle), EFI_SUCCESS);
  EXPECT_EQ(Text(GetRememberedFilePath(Handle)), u"FS0:;F0:");

  // The entries of a directory opened through the shell carry its mapping name.
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(ShellFindFilesInDir(Handle, &List), EFI_SUCCESS);
  std::vector<std::string> Got = Names(List);
  EXPECT_TRUE(std::find(Got.begin(), Got.end(), "FS0:\\my notes.txt") != Got.end());
  EXPECT_TRUE(std::find(Got.begin(), Got.end(), "FS0:\\docs") != Got.end());
  ShellCloseFile(Handle);

  ASSERT_EQ(ShellOpenFileByName(u"fs0:\\bin", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  ASSERT_EQ(ShellFindFilesInDir(Handle, &List), EFI_SUCCESS);
  Got = Names(List);
  // Entries of a subdirectory carry its path after the mapping name, and the count printed on
  // failure tells an empty listing from a wrong one.
  EXPECT_TRUE(std::find(Got.begin(), Got.end(), "FS0:\\bin\\tool.efi") != Got.end()) << Got.size();
  ShellCloseFile(Handle);
  EXPECT_EQ(platform::HostVolumeOpenHandles(*Volumes[0]), 0u);
}

TEST_F(FileOps, RootNamesFollowEveryChangeToTheMappings) {
  // SetUp has already mapped the first volume, so the second gets FS1: and F1: only through
  // another rebuild.
  std::string Second = AddVolume(u"PciRoot(0x0)/Pci(0x2,0x0)");
  std::ofstream(Second + "/c.txt") << "c";
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  // The names the mappings give a root, asked of them directly.
  auto Asked = [&](const char16_t *DevicePath) {
    // ShellGetMapFromDevicePath takes the address of the path pointer and may move it, so it gets
    // a local one.
    EFI_DEVICE_PATH_PROTOCOL *Probe = Parse(DevicePath);
    const CHAR16 *Names = ShellGetMapFromDevicePath(&Probe);
    return Names != nullptr ? Text(Names) : std::u16string();
  };
  auto Remembered = [&](const char16_t *Name) {
    SHELL_FILE_HANDLE Handle = nullptr;
    EXPECT_EQ(ShellOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS) << Narrow(Name);
    const CHAR16 *Names = GetRememberedFilePath(Handle);
    // The names are copied before the file is closed, because closing drops the record they are
    // read from.
    std::u16string Got = Names != nullptr ? Text(Names) : std::u16string();
    ShellCloseFile(Handle);
    return Got;
  };
  struct Step {
    const char *What;
    // A failed ASSERT_EQ returns only from the lambda, so the loop still makes its checks and
    // names the step.
    std::function<void()> Change;
    const char16_t *First;  // names of the first volume's files after the change
    const char16_t *Second; // and of the second's
  };
  // The steps build on each other: F0: is gone from the second step on, and WORK: is given to the
  // first volume before it moves to the second.
  const Step Steps[] = {
      {"as mapped", [] {}, u"FS0:;F0:", u"FS1:;F1:"},
      {"an alias removed", [] { ASSERT_EQ(ShellSetMap(nullptr, u"F0:"), EFI_SUCCESS); }, u"FS0:",
       u"FS1:;F1:"},
      {"a name added",
       [&] { ASSERT_EQ(ShellSetMap(Parse(u"PciRoot(0x0)/Pci(0x1,0x0)"), u"WORK:"), EFI_SUCCESS); },
       u"FS0:;WORK:", u"FS1:;F1:"},
      {"a name moved to the other volume",
       [&] {
         // The move is a removal followed by a new mapping, after which WORK: must show up with
         // the second volume only.
         ASSERT_EQ(ShellSetMap(nullptr, u"WORK:"), EFI_SUCCESS);
         ASSERT_EQ(ShellSetMap(Parse(u"PciRoot(0x0)/Pci(0x2,0x0)"), u"WORK:"), EFI_SUCCESS);
       },
       u"FS0:", u"FS1:;F1:;WORK:"},
  };
  // Every step is checked twice per volume, through a newly opened file and by asking the mappings
  // directly, and both must give the same string, order included.
  for (const Step &S : Steps) {
    S.Change();
    EXPECT_EQ(Remembered(u"fs0:\\a.txt"), S.First) << S.What;
    EXPECT_EQ(Remembered(u"fs1:\\c.txt"), S.Second) << S.What;
    EXPECT_EQ(Asked(u"PciRoot(0x0)/Pci(0x1,0x0)"), S.First) << S.What;
    EXPECT_EQ(Asked(u"PciRoot(0x0)/Pci(0x2,0x0)"), S.Second) << S.What;
  }
}

TEST_F(FileOps, PatternsFindFilesAcrossDirectories) {
  // Results carry the volume's first mapping name and the case stored on disk, so f0:\DOCS\X.TXT
  // comes back as FS0:\docs\x.txt; the bare root keeps the name as typed. A pattern without a
  // match is not found, while an unknown mapping, or no mapping name at all, is an invalid
  // parameter.
  struct Case {
    const char16_t *Pattern;
    EFI_STATUS Status;
    std::vector<std::string> Names;
  } Cases[] = {
      {u"fs0:\\*.txt", EFI_SUCCESS, {"FS0:\\a.txt", "FS0:\\my notes.txt"}},
      // The subdirectory without text files, and the plain files, do not end the search.
      {u"fs0:\\*\\*.txt", EFI_SUCCESS, {"FS0:\\docs\\readme.txt", "FS0:\\docs\\x.txt"}},
      {u"FS0:/*/tool.efi", EFI_SUCCESS, {"FS0:\\bin\\tool.efi"}},
      {u"fs0:\\my*", EFI_SUCCESS, {"FS0:\\my notes.txt"}},
      {u"fs0:\\?.txt", EFI_SUCCESS, {"FS0:\\a.txt"}},
      {u"fs0:\\[ab]*", EFI_SUCCESS, {"FS0:\\a.txt", "FS0:\\b.log", "FS0:\\bin"}},
      {u"f0:\\DOCS\\X.TXT", EFI_SUCCESS, {"FS0:\\docs\\x.txt"}},
      {u"fs0:\\", EFI_SUCCESS, {"fs0:\\"}},
      {u"fs0:\\docs\\", EFI_SUCCESS, {"FS0:\\docs"}},
      {u"fs0:\\*\\*.none", EFI_NOT_FOUND, {}},
      {u"fs0:\\nothing*", EFI_NOT_FOUND, {}},
      {u"fs9:\\*", EFI_INVALID_PARAMETER, {}},
      {u"\\*.txt", EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &C : Cases) {
    // The list starts as null for each pattern, since a search adds to a list that is already
    // there.
    EFI_SHELL_FILE_INFO *List = nullptr;
    EXPECT_EQ(ShellFindFiles(C.Pattern, &List), C.Status) << Narrow(C.Pattern);
    EXPECT_EQ(Names(List), C.Names) << Narrow(C.Pattern);
  }
  EXPECT_EQ(platform::HostVolumeOpenHandles(*Volumes[0]), 0u);

  // The root node describes the root directory.
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(ShellFindFiles(u"fs0:\\", &List), EFI_SUCCESS);
  auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(PeekListFront(&List->Link));
  EXPECT_EQ(Text(Node->FileName), u"\\");
  ASSERT_NE(Node->Info, nullptr);
  EXPECT_NE(Node->Info->Attribute & EFI_FILE_DIRECTORY, 0u);
  // A search describes its matches without keeping them open; ShellOpenFileList is the call that
  // fills in handles.
  EXPECT_EQ(Node->Handle, nullptr);
  ShellFreeFileList(&List);
}

TEST_F(FileOps, OpenFileListOpensEveryMatchInTheCurrentDirectory) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  CHAR16 Pattern[] = u"*.txt";
  // Unlike ShellFindFiles, this call does not create the list: a null list is refused just as a
  // null pointer to it is.
  EXPECT_EQ(ShellOpenFileList(Pattern, EFI_FILE_MODE_READ, &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellOpenFileList(Pattern, EFI_FILE_MODE_READ, nullptr), EFI_INVALID_PARAMETER);

  // The caller supplies an empty head from the pool, which ShellFreeFileList later releases
  // together with the nodes.
  List = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  MakeEmptyList(&List->Link);
  EXPECT_EQ(ShellOpenFileList(Pattern, EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND); // no cwd
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\docs"), EFI_SUCCESS);
  // The dot stands for the current directory and disappears from the full names, which read
  // FS0:\docs\x.txt and not FS0:\docs\.\x.txt.
  CHAR16 Relative[] = u".\\*.txt";
  ASSERT_EQ(ShellOpenFileList(Relative, EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  std::vector<std::string> Contents;
  for (ListLink *Link = PeekListFront(&List->Link); !IsListHead(&List->Link, Link);
       Link = StepListForward(&List->Link, Link)) {
    auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    EXPECT_EQ(Node->Status, EFI_SUCCESS);
    ASSERT_NE(Node->Handle, nullptr);
    Contents.push_back(ReadAll(Node->Handle));
  }
  std::sort(Contents.begin(), Contents.end());
  EXPECT_EQ(Contents, (std::vector<std::string>{"docs/readme.txt", "docs/x.txt"}));
  // One open handle for each of the two matches, and none left over from the search itself.
  EXPECT_EQ(platform::HostVolumeOpenHandles(*Volumes[0]), 2u);
  // Freeing the list closes its files.
  EXPECT_EQ(Names(List), (std::vector<std::string>{"FS0:\\docs\\readme.txt", "FS0:\\docs\\x.txt"}));
  EXPECT_EQ(platform::HostVolumeOpenHandles(*Volumes[0]), 0u);
  // Names took List by reference and the free call set it to null, so a second free is refused.
  EXPECT_EQ(ShellFreeFileList(&List), EFI_INVALID_PARAMETER);
}

TEST_F(FileOps, DuplicatesAreRemovedRegardlessOfCase) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(ShellFindFiles(u"fs0:\\*.txt", &List), EFI_SUCCESS);
  // The second search appends to the first one's list, which now holds a.txt twice and my
  // notes.txt once.
  ASSERT_EQ(ShellFindFiles(u"fs0:\\a*", &List), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *Upper = MakeFileInfoNode(u"FS0:\\", EFI_SUCCESS, u"A.TXT", nullptr, nullptr);
  ASSERT_NE(Upper, nullptr);
  // From here the list owns the node and frees it. With A.TXT the list has four entries, three of
  // them naming one file.
  LinkAtBack(&List->Link, &Upper->Link);
  EXPECT_EQ(ShellRemoveDupInFileList(nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(ShellRemoveDupInFileList(&List), EFI_SUCCESS);
  std::vector<std::string> Got = Names(List);
  ASSERT_EQ(Got.size(), 2u);
  // Only the second name is compared, so the test leaves open which spelling of a.txt survives;
  // either one sorts before my notes.txt.
  EXPECT_EQ(Got[1], "FS0:\\my notes.txt");
}

} // namespace
