// The absolute path of an open file, found by walking up through "..".
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/filehandle/GrowingString.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"

namespace {

constexpr CHAR16 kSeparator[] = u"\\";
// More levels than any path a volume can hold.
constexpr UINTN kMaxDepth = 4096;

// Puts "\<Name>" in front of *Path (which starts as "\"); FALSE when memory runs out.
bool PrependElement(CHAR16 **Path, UINTN *Capacity, const CHAR16 *Name) {
  if (*Path == nullptr && PrependToGrowingString(Path, Capacity, kSeparator, 0) == nullptr) {
    return false;
  }
  return PrependToGrowingString(Path, Capacity, Name, 0) != nullptr &&
         PrependToGrowingString(Path, Capacity, kSeparator, 0) != nullptr;
}

// Puts the name of Start and of each directory above it in front of *Path, up to the root (the
// root's own name is left out). The root is what the file system says it is: its information
// carries an empty name (or "\\", which no entry can be named), or it has no "..". Entries are
// never compared to find it, since a directory and its parent may look alike in every field (\a\a
// made within one second). Start is closed before the return, and so is every parent opened on the
// way.
EFI_STATUS PrependNamesUpToRoot(EFI_FILE_PROTOCOL *Start, CHAR16 **Path, UINTN *Capacity) {
  FileProtocolGuard Current(Start);
  PoolPointer<EFI_FILE_INFO> Info(ReadFileInfo(Current.Get()));
  for (UINTN Depth = 0;;) {
    if (!Info) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Depth++ == kMaxDepth) {
      return EFI_VOLUME_CORRUPTED; // a file system whose ".." never reaches its root
    }
    EFI_FILE_PROTOCOL *Opened = nullptr;
    const CHAR16 *Name = Info.Get()->FileName;
    if (Name[0] == 0 || CompareWide(Name, kSeparator) == 0 ||
        EFI_ERROR(Current.Get()->Open(Current.Get(), &Opened, u"..", EFI_FILE_MODE_READ, 0))) {
      return EFI_SUCCESS;
    }
    FileProtocolGuard Parent(Opened);
    PoolPointer<EFI_FILE_INFO> ParentInfo(ReadFileInfo(Parent.Get()));
    if (!PrependElement(Path, Capacity, Info.Get()->FileName)) {
      return EFI_OUT_OF_RESOURCES;
    }
    Info.Reset(ParentInfo.Release());
    Current.Reset(Parent.Release());
  }
}

} // namespace

EFI_STATUS GetFullPathOfHandle(EFI_FILE_PROTOCOL *File, CHAR16 **Path) {
  if (File == nullptr || Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Path = nullptr;
  UINTN Capacity = 0;
  EFI_FILE_PROTOCOL *Current = nullptr;
  EFI_STATUS Status = File->Open(File, &Current, u".", EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    *Path = static_cast<CHAR16 *>(DuplicateIntoPool(sizeof(kSeparator), kSeparator));
    return *Path != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = PrependNamesUpToRoot(Current, Path, &Capacity);
  if (!EFI_ERROR(Status) && *Path == nullptr &&
      PrependToGrowingString(Path, &Capacity, kSeparator, 0) == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    if (*Path != nullptr) {
      ReleasePool(*Path);
      *Path = nullptr;
    }
    return Status;
  }
  // A plain file's path carries no final separator.
  UINTN Length = CountWideChars(*Path);
  if (Length > 1 && (*Path)[Length - 1] == u'\\' && IsDirectoryHandle(File) == EFI_NOT_FOUND) {
    (*Path)[Length - 1] = 0;
  }
  return EFI_SUCCESS;
}
