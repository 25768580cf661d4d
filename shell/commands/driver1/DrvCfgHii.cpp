// drvcfg over HII: the package lists of configurable devices exported to a file and imported
// from one. A file is checked whole before anything in the database changes.
#include "shell/commands/driver1/DrvCfg.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/sortarray/NameCompare.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "uefi/protocol/HiiConfigAccess.h"

namespace {

// Moves HII package lists between the database and a file, both as one run of bytes in a pool
// buffer. Export creates the file, finds the HII handle, fetches the lists and writes them; import
// reads the file, checks it, then updates the database list by list. Devices and lists are matched
// through the device-path packages inside the lists. IsSoundPackageListFile has to accept a buffer
// before ForEachPackage walks it, because the walk relies on the lengths stored in the data.
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kNodeHeaderSize = 4;

// Puts a little-endian value together byte by byte, because package lengths can be odd and a later
// list may then start at an unaligned address. The bytes 34 12 00 02 give 0x02001234, which
// PackageLength and PackageType split into length 0x1234 and type 2.
UINT32 ReadUint32(const UINT8 *Bytes) {
  return UINT32(Bytes[0]) | (UINT32(Bytes[1]) << 8) | (UINT32(Bytes[2]) << 16) |
         (UINT32(Bytes[3]) << 24);
}

// The 24-bit length and the type of the package at Bytes.
UINT32 PackageLength(const UINT8 *Bytes) {
  return ReadUint32(Bytes) & 0xFFFFFF;
}
UINT8 PackageType(const UINT8 *Bytes) {
  return Bytes[3];
}

// A device path that lies whole within Size bytes: every node at least its header and inside,
// ending with an end-of-path node.
BOOLEAN IsWholeDevicePath(const UINT8 *Path, UINTN Size) {
  // The loop condition guarantees that the four header bytes can be read and that Size - At does
  // not wrap. A length below 4 is refused, since a zero would keep At in place forever. For a
  // 12-byte node and a 4-byte end node in 16 bytes, At goes from 0 to 12 and the result is TRUE.
  // Bytes after the end node are not looked at.
  for (UINTN At = 0; At + kNodeHeaderSize <= Size;) {
    UINTN Length = UINTN(Path[At + 2]) | (UINTN(Path[At + 3]) << 8);
    if (Length < kNodeHeaderSize || Length > Size - At) {
      return FALSE;
    }
    if (Path[At] == END_DEVICE_PATH_TYPE && Path[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return TRUE;
    }
    At += Length;
  }
  return FALSE;
}

// Calls Visit(Package, Length) for each package of the list at List (whose length was checked)
// up to its end package; stops early when Visit returns FALSE.
template <typename Visitor> BOOLEAN ForEachPackage(const UINT8 *List, Visitor Visit) {
  // The list's length, which follows the GUID, counts the header too, so it serves directly as the
  // end offset. Sizes are not checked again here: a package of size 0 would loop without end,
  // which is why the soundness check must come first. Visit gets a pointer into List that is valid
  // only as long as the buffer.
  UINTN Length = ReadUint32(List + sizeof(EFI_GUID));
  for (UINTN At = kListHeaderSize; At + kPackageHeaderSize <= Length;) {
    const UINT8 *Package = List + At;
    UINTN Size = PackageLength(Package);
    if (PackageType(Package) == EFI_HII_PACKAGE_END) {
      break;
    }
    if (!Visit(Package, Size)) {
      return FALSE;
    }
    At += Size;
  }
  return TRUE;
}

// Every list at least its header and inside the file, every package at least its header and
// inside its list, every device path inside its package. A file without lists is refused too.
BOOLEAN IsSoundPackageListFile(const UINT8 *Bytes, UINTN Size) {
  // Without this test an empty file would pass, as the loop below would not run at all.
  if (Size == 0) {
    return FALSE;
  }
  // Limits are compared as Size - At, not as At + Length, so that a huge stored length cannot
  // overflow the sum. Since each accepted length fits into what is left, At reaches exactly Size
  // at the end. The smallest step is one list header, so the loop always ends.
  for (UINTN At = 0; At < Size;) {
    if (Size - At < kListHeaderSize) {
      return FALSE;
    }
    UINTN Length = ReadUint32(Bytes + At + sizeof(EFI_GUID));
    if (Length < kListHeaderSize || Length > Size - At) {
      return FALSE;
    }
    // Unlike ForEachPackage this does not stop at the end package, so anything behind it must form
    // whole packages too. A list of 24 bytes passes with just a 4-byte end package: P goes from 20
    // to 24.
    for (UINTN P = kListHeaderSize; P < Length;) {
      if (Length - P < kPackageHeaderSize) {
        return FALSE;
      }
      const UINT8 *Package = Bytes + At + P;
      UINTN PackageSize = PackageLength(Package);
      if (PackageSize < kPackageHeaderSize || PackageSize > Length - P) {
        return FALSE;
      }
      if (PackageType(Package) == EFI_HII_PACKAGE_DEVICE_PATH &&
          !IsWholeDevicePath(Package + kPackageHeaderSize, PackageSize - kPackageHeaderSize)) {
        return FALSE;
      }
      P += PackageSize;
    }
    At += Length;
  }
  return TRUE;
}

// Prints its own message on failure, so callers only turn the null into a status.
EFI_HII_DATABASE_PROTOCOL *LocateHiiDatabase() {
  VOID *Database = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr,
                                                   &Database))) {
    PrintDriver1(STR_GEN_PROTOCOL_NF, u"drvcfg", u"EfiHiiDatabaseProtocol",
                 &EFI_HII_DATABASE_PROTOCOL_GUID);
    return nullptr;
  }
  return static_cast<EFI_HII_DATABASE_PROTOCOL *>(Database);
}

// The package lists of Handle (all lists for NULL) exported into a pool buffer; the
// ExportPackageLists status of the size query when it found nothing to export.
EFI_STATUS ExportIntoPool(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle,
                          PoolPointer<UINT8> &Bytes, UINTN *Size) {
  *Size = 0;
  // The first call, with size 0, only asks for the size; EFI_BUFFER_TOO_SMALL is therefore the
  // expected answer. Plain success means there was nothing to copy and is turned into
  // EFI_NOT_FOUND, so that callers never take an empty buffer for an export. Bytes owns the memory
  // afterwards.
  EFI_STATUS Status = Database->ExportPackageLists(Database, Handle, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Bytes.Reset(static_cast<UINT8 *>(ObtainZeroedPool(*Size)));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Database->ExportPackageLists(Database, Handle, Size,
                                      reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.Get()));
}

BOOLEAN SamePathText(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  return CompareDevicePathsByText(&A, &B) == 0;
}

} // namespace

EFI_STATUS FindHiiHandleForDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                      EFI_HII_HANDLE *HiiHandle,
                                      EFI_HII_DATABASE_PROTOCOL *Database) {
  if (HiiHandle == nullptr || Database == nullptr || DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  // Lists only handles whose package list has a device-path package, again asking for the size
  // first. Nothing is kept between calls, so a lookup during an import sees the updates made
  // before it.
  if (Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(ObtainZeroedPool(Size)));
  if (!Handles) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size,
                                           Handles.Get()))) {
    return EFI_NOT_FOUND;
  }
  // Size is in bytes: on 64-bit, 24 means three handles.
  for (UINTN I = 0; I < Size / sizeof(EFI_HII_HANDLE); ++I) {
    PoolPointer<UINT8> List;
    UINTN ListSize = 0;
    // Lists from the database get the same check as a file, because ForEachPackage needs it. One
    // that cannot be exported or does not pass is skipped, so it cannot block a match further on.
    if (EFI_ERROR(ExportIntoPool(Database, Handles[I], List, &ListSize)) ||
        !IsSoundPackageListFile(List.Get(), ListSize)) {
      continue;
    }
    BOOLEAN Found = FALSE;
    ForEachPackage(List.Get(), [&](const UINT8 *Package, UINTN) {
      if (PackageType(Package) == EFI_HII_PACKAGE_DEVICE_PATH &&
          SamePathText(
              reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Package + kPackageHeaderSize),
              DevicePath)) {
        Found = TRUE;
      }
      // FALSE ends the walk at the first match.
      return !Found;
    });
    if (Found) {
      *HiiHandle = Handles[I];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FindHiiHandleForHandle(EFI_HANDLE Handle, EFI_HII_HANDLE *HiiHandle,
                                  EFI_HII_DATABASE_PROTOCOL *Database) {
  if (HiiHandle == nullptr || Database == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HiiHandle = nullptr;
  // The null handle set above is a real answer here: ExportPackageLists takes it as a request for
  // all lists.
  if (Handle == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  return FindHiiHandleForDevicePath(Path, HiiHandle, Database);
}

SHELL_STATUS ExportHiiPackageList(EFI_HANDLE Handle, const CHAR16 *FileName) {
  // Creates the file before anything else is known to work, so each later failure up to the close
  // has to go through Fail. FileName must not exist beforehand, as CheckFiles makes sure for
  // drvcfg; otherwise Fail would delete a file that was there before.
  ShellFileGuard File;
  if (EFI_ERROR(OpenFileViaShell(FileName, File.Out(),
                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                 0))) {
    PrintDriver1(STR_GEN_FILE_OPEN_FAIL, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  // The file did not exist before: on any failure it goes again, so that no empty or partial
  // file is left that looks like an export.
  auto Fail = [&](SHELL_STATUS Result) {
    // Deleting through the shell also closes the handle, so it is taken out of the guard first and
    // not closed a second time.
    SHELL_FILE_HANDLE Handle = File.Release();
    DeleteFileViaShell(&Handle);
    return Result;
  };
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Database == nullptr) {
    return Fail(SHELL_NOT_FOUND);
  }
  EFI_HII_HANDLE HiiHandle = nullptr;
  if (EFI_ERROR(FindHiiHandleForHandle(Handle, &HiiHandle, Database))) {
    PrintDriver1(STR_GEN_HANDLE_NOT, u"drvcfg", UINT32(GetHandleIndex(Handle)), u"Device");
    return Fail(SHELL_DEVICE_ERROR);
  }
  PoolPointer<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status = ExportIntoPool(Database, HiiHandle, Bytes, &Size);
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintDriver1(STR_GEN_OUT_MEM, u"drvcfg");
    return Fail(SHELL_OUT_OF_RESOURCES);
  }
  if (EFI_ERROR(Status) || Size == 0) {
    PrintDriver1(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->ExportPackageLists",
                 EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    return Fail(SHELL_DEVICE_ERROR);
  }
  UINTN Written = Size;
  Status = WriteFileViaShell(File.Get(), &Written, Bytes.Get());
  // Written comes back as the count really written; a short write, for example on a full volume,
  // counts as a failure even without an error status.
  if (EFI_ERROR(Status) || Written != Size) {
    PrintDriver1(STR_GEN_FILE_WRITE_FAIL, u"drvcfg", FileName);
    return Fail(SHELL_DEVICE_ERROR);
  }
  // Closed here and not left to the guard, so that an error in closing is reported instead of the
  // completion message.
  if (EFI_ERROR(File.Close())) {
    PrintDriver1(STR_GEN_FILE_WRITE_FAIL, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  PrintDriver1(STR_DRVCFG_COMP);
  return SHELL_SUCCESS;
}

namespace {

SHELL_STATUS UpdateList(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE HiiHandle,
                        const UINT8 *List) {
  EFI_STATUS Status = Database->UpdatePackageList(
      Database, HiiHandle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List));
  if (EFI_ERROR(Status)) {
    PrintDriver1(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->UpdatePackageList", Status);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// Applies one list of the file to the device that its device-path packages name.
SHELL_STATUS ImportListByPath(EFI_HII_DATABASE_PROTOCOL *Database, const UINT8 *List) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The whole list is applied for each device-path package in it, not just that package. Returning
  // FALSE stops the walk, while Result alone tells the caller whether to go on.
  ForEachPackage(List, [&](const UINT8 *Package, UINTN) {
    if (PackageType(Package) != EFI_HII_PACKAGE_DEVICE_PATH) {
      return TRUE;
    }
    auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Package + kPackageHeaderSize);
    EFI_HII_HANDLE HiiHandle = nullptr;
    if (EFI_ERROR(FindHiiHandleForDevicePath(Path, &HiiHandle, Database))) {
      PoolPointer<CHAR16> Text(RenderDevicePathText(Path, TRUE, TRUE));
      if (!Text) {
        PrintDriver1(STR_GEN_OUT_MEM, u"drvcfg");
        Result = SHELL_OUT_OF_RESOURCES;
        return FALSE;
      }
      // A device that is not in the database is reported but leaves Result at success, so the
      // import goes on with the next list of the file.
      PrintDriver1(STR_DRVCFG_IN_FILE_NF, Text.Get());
      return FALSE;
    }
    Result = UpdateList(Database, HiiHandle, List);
    if (Result != SHELL_SUCCESS) {
      return FALSE;
    }
    // LocateDevicePath moves the pointer it is given, so it gets a copy. The lookup only finds the
    // handle number for the message; the update is already done, and a failure here does not
    // change Result.
    auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
    EFI_HANDLE Configured = nullptr;
    if (!EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                        &Remaining, &Configured))) {
      PrintDriver1(STR_DRVCFG_DONE_HII, UINT32(GetHandleIndex(Configured)));
    }
    return TRUE;
  });
  return Result;
}

} // namespace

SHELL_STATUS ImportHiiPackageLists(EFI_HANDLE Handle, const CHAR16 *FileName) {
  PoolPointer<UINT8> Bytes;
  UINT64 FileSize = 0;
  {
    // The inner block ends the guard's scope once the bytes are in memory, before the database is
    // changed.
    ShellFileGuard File;
    if (EFI_ERROR(OpenFileViaShell(FileName, File.Out(), EFI_FILE_MODE_READ, 0))) {
      PrintDriver1(STR_GEN_FILE_OPEN_FAIL, u"drvcfg", FileName);
      return SHELL_DEVICE_ERROR;
    }
    if (LocateHiiDatabase() == nullptr) {
      return SHELL_NOT_FOUND;
    }
    if (EFI_ERROR(GetFileSizeViaShell(File.Get(), &FileSize)) || FileSize > 0xFFFFFFFFULL) {
      PrintDriver1(STR_GEN_FILE_READ_FAIL, u"drvcfg", FileName);
      return SHELL_DEVICE_ERROR;
    }
    // The extra byte keeps the request above zero for an empty file, which then reaches the
    // soundness check and is refused there.
    Bytes.Reset(static_cast<UINT8 *>(ObtainZeroedPool(UINTN(FileSize) + 1)));
    if (!Bytes) {
      PrintDriver1(STR_GEN_OUT_MEM, u"drvcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Read = UINTN(FileSize);
    if (EFI_ERROR(ReadFileViaShell(File.Get(), &Read, Bytes.Get())) || Read != FileSize) {
      PrintDriver1(STR_GEN_FILE_READ_FAIL, u"drvcfg", FileName);
      return SHELL_DEVICE_ERROR;
    }
  }
  UINTN Size = UINTN(FileSize);
  // Has to come before both branches below: they read list lengths from the buffer without
  // checking them again.
  if (!IsSoundPackageListFile(Bytes.Get(), Size)) {
    PrintDriver1(STR_DRVCFG_BAD_FILE, u"drvcfg", FileName);
    return SHELL_VOLUME_CORRUPTED;
  }
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Handle != nullptr) {
    EFI_HII_HANDLE HiiHandle = nullptr;
    if (EFI_ERROR(FindHiiHandleForHandle(Handle, &HiiHandle, Database))) {
      PrintDriver1(STR_GEN_HANDLE_NOT, u"drvcfg", UINT32(GetHandleIndex(Handle)), u"Device");
      return SHELL_DEVICE_ERROR;
    }
    // Only the list at offset 0 is used for a named handle; further lists in the file are ignored.
    SHELL_STATUS Result = UpdateList(Database, HiiHandle, Bytes.Get());
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  } else {
    // Steps by each list's own length: lists of 100 and 60 bytes are visited at offsets 0 and 100,
    // and At = 160 equals Size. The first list that fails ends the import, while those before it
    // stay applied.
    for (UINTN At = 0; At < Size; At += ReadUint32(Bytes.Get() + At + sizeof(EFI_GUID))) {
      SHELL_STATUS Result = ImportListByPath(Database, Bytes.Get() + At);
      if (Result != SHELL_SUCCESS) {
        return Result;
      }
    }
  }
  PrintDriver1(STR_DRVCFG_COMP);
  return SHELL_SUCCESS;
}
