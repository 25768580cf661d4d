// Test image: the file handle, ordered collection, load option and network address routines
// inside a real image, on the platform's first file system and variable store; it prints what
// each one found.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/orderedcollection/SearchTree.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"

namespace {

// The entries are numbers stored in the pointers themselves, never dereferenced. Comparing instead
// of subtracting keeps the sign right for unsigned values of full width.
INTN EFIAPI CompareEntries(const VOID *A, const VOID *B) {
  UINTN Left = reinterpret_cast<UINTN>(A);
  UINTN Right = reinterpret_cast<UINTN>(B);
  return Left < Right ? -1 : (Left > Right ? 1 : 0);
}

void ProbeTree() {
  SearchTree *Tree = CreateSearchTree(CompareEntries, CompareEntries);
  if (Tree == nullptr) {
    PrintToConsole(u"tree: none\n");
    return;
  }
  for (UINTN I = 0; I < 64; ++I) {
    // 37 and 64 share no factor, so the 64 values are distinct and cover 1 to 64 in mixed order:
    // 1, 38, 11, 48 and so on. Adding 1 keeps a null pointer out of the tree.
    InsertIntoSearchTree(Tree, nullptr, reinterpret_cast<VOID *>((I * 37) % 64 + 1));
  }
  UINTN Count = 0;
  bool Ordered = true;
  for (SearchTreeNode *N = GetLowestTreeNode(Tree); N != nullptr; N = GetNextTreeNode(N)) {
    // Count advances only while the order holds. With 1, 2, 4 it would stop at 3, so an
    // "unordered" report shows the position of the first wrong entry.
    Ordered = Ordered && reinterpret_cast<UINTN>(GetTreeNodeData(N)) == ++Count;
  }
  // Removal can change the root, so it is read again on each pass until the tree is empty and can
  // be destroyed.
  while (Tree->Root != nullptr) {
    RemoveFromSearchTree(Tree, Tree->Root, nullptr);
  }
  DestroySearchTree(Tree);
  PrintToConsole(u"tree: %d entries%s\n", UINT32(Count), Ordered ? u" in order" : u" unordered");
}

// Opens Name on the file system of Device along a device path.
EFI_FILE_PROTOCOL *OpenOn(EFI_HANDLE Device, const CHAR16 *Name) {
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFilePathForHandle(Device, Name);
  if (Path == nullptr) {
    return nullptr;
  }
  // The open call gets the address of this second pointer and may move it along the path. Path
  // itself keeps the start of the buffer, which is what must be released.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenFileAlongDevicePath(&Remaining, &File, EFI_FILE_MODE_READ, 0);
  ReleasePool(Path);
  return EFI_ERROR(Status) ? nullptr : File;
}

void ProbeFiles(EFI_HANDLE Device) {
  EFI_FILE_PROTOCOL *Note = OpenOn(Device, u"\\dir\\note.txt");
  CHAR8 Text[32] = {};
  // One byte less than the zeroed buffer, so the text stays terminated even when the read fills
  // it.
  UINTN Size = sizeof(Text) - 1;
  if (Note == nullptr || EFI_ERROR(ReadFromFileHandle(Note, &Size, Text))) {
    PrintToConsole(u"note: unreadable\n");
  } else {
    UINT64 FileSize = 0;
    QueryFileHandleSize(Note, &FileSize);
    PrintToConsole(u"note: %a (%d bytes)\n", Text, UINT32(FileSize));
  }
  if (Note != nullptr) {
    CloseFileHandle(Note);
  }
  EFI_FILE_PROTOCOL *Dir = OpenOn(Device, u"\\dir");
  CHAR16 *Path = nullptr;
  if (Dir == nullptr || EFI_ERROR(GetFullPathOfHandle(Dir, &Path))) {
    PrintToConsole(u"path: none\n");
  } else {
    EFI_FILE_INFO *Entry = nullptr;
    UINTN Entries = 0;
    if (!EFI_ERROR(ReadFirstDirEntry(Dir, &Entry))) {
      BOOLEAN NoMore = FALSE;
      // The first entry is already counted. The pass that sets NoMore adds nothing, so four
      // entries give 1 + 3 + 0 = 4.
      for (Entries = 1; !NoMore && !EFI_ERROR(ReadNextDirEntry(Dir, Entry, &NoMore));) {
        Entries += NoMore ? 0 : 1;
      }
    }
    PrintToConsole(u"path: %s (%d entries)\n", Path, UINT32(Entries));
    ReleasePool(Path);
  }
  if (Dir != nullptr) {
    CloseFileHandle(Dir);
  }
}

void ProbeLoadOption(EFI_HANDLE Device) {
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFilePathForHandle(Device, u"\\dir\\note.txt");
  LoadOptionRecord Record;
  // Attribute 1 marks the option active, which efibootmgr shows as the star in "Boot0042*". The
  // optional data is the three letters without their terminator.
  if (Path == nullptr ||
      EFI_ERROR(FillLoadOption(&Record, 0x42, LoadOptionKindBoot, 1, u"Files probe", Path,
                               reinterpret_cast<const UINT8 *>("opt"), 3))) {
    PrintToConsole(u"option: not filled\n");
    return;
  }
  // Path goes before the record is written, so the record must not depend on this buffer any more.
  ReleasePool(Path);
  // The status is kept so that the record is released whether or not the write succeeded.
  EFI_STATUS Written = WriteLoadOption(&Record);
  ReleaseLoadOption(&Record);
  LoadOptionRecord Back;
  // The name is the option number as four hexadecimal digits, so it has to change together with
  // the 0x42 above. The variable is left in the store for efibootmgr to read after the run.
  if (EFI_ERROR(Written) || EFI_ERROR(ReadGlobalLoadOption(u"Boot0042", &Back))) {
    PrintToConsole(u"option: not written\n");
    return;
  }
  PrintToConsole(u"option: Boot%04x \"%s\" with %d bytes of data\n", UINT32(Back.Number),
                 Back.Description, Back.OptionalDataSize);
  ReleaseLoadOption(&Back);
}

void ProbeNetwork() {
  UINT8 A[4] = {};
  EFI_STATUS Status = ConvertTextToIp4(u"192.168.0.1/24", A);
  UINT32 Host = (UINT32(A[0]) << 24) | (UINT32(A[1]) << 16) | (UINT32(A[2]) << 8) | A[3];
  // In the last value, 0xFFFF + 1 carries out of 16 bits and the carry is added back in, giving 1.
  PrintToConsole(u"ip4: %r %d.%d.%d.%d prefix %d unicast %d sum %x\n", Status, A[0], A[1], A[2],
                 A[3], UINT32(FindNetmaskPrefixLength(0xFFFFFF00)),
                 IsValidUnicastIp4(Host, 0xFFFFFF00), AddOnesComplement16(0xFFFF, 1));
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {FindDevicePathUtilities, nullptr},
    {CaptureRuntimeServices, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

// The probes return nothing, so a failed one shows only in its printed line while the image still
// succeeds. Only a missing file system changes the exit status, which is why the test compares the
// whole output.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ProbeTree();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, &Handles)) ||
      Count == 0) {
    PrintToConsole(u"files: no file system\n");
    return EFI_NOT_FOUND;
  }
  ProbeFiles(Handles[0]);
  ProbeLoadOption(Handles[0]);
  ReleasePool(Handles);
  ProbeNetwork();
  return EFI_SUCCESS;
}
