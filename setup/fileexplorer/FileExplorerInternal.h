// The file explorer's menu of volumes or directory entries, shared by its listing and its form.
#pragma once

#include "setup/fileexplorer/FileExplorer.h"
#include "uefi/Hii.h"
#include "uefi/ListLink.h"
#include "uefi/protocol/SimpleFileSystem.h"

inline constexpr UINT64 kExplorerItemSignature = 0x72746e65; // "entr"
inline constexpr UINT64 kExplorerListSignature = 0x756e656d; // "menu"

struct ExplorerItemFile {
  EFI_HANDLE DeviceHandle;              // the volume's handle
  EFI_DEVICE_PATH_PROTOCOL *DevicePath; // owned: the volume's path and a file node of FileName
  EFI_FILE_HANDLE FileHandle; // a volume's open root (owned), else the listed directory (shared)
  CHAR16 *FileName;           // owned: the full path on the volume, "\" for a volume
  BOOLEAN IsRoot;
  BOOLEAN IsDir;
};

struct ExplorerItem {
  UINT64 Signature;
  ListLink Link;
  CHAR16 *DisplayString; // owned
  CHAR16 *HelpString;    // owned; may be NULL
  EFI_STRING_ID DisplayStringId;
  EFI_STRING_ID HelpStringId; // always 0
  ExplorerItemFile *File;     // owned
};

struct ExplorerList {
  UINT64 Signature;
  ListLink Items;
  UINT64 Count;
};

// The current menu, its listed directory (NULL for the volume list, closed when the menu moves
// on) and the explorer's package list, where the item strings are registered.
extern ExplorerList gExplorerMenu;
extern EFI_FILE_HANDLE gExplorerListedDirectory;
extern EFI_HII_HANDLE gExplorerHiiHandle;
// The extension filter of the current call: lower case, or NULL for every file.
extern CHAR16 *gExplorerFilter;

// A zeroed item with its zeroed file record; NULL when memory runs out.
ExplorerItem *NewExplorerItem();
// Frees what the item owns (a volume's root is closed) and the item.
VOID FreeExplorerItem(ExplorerItem *Item);
// The item at Position of the current menu; NULL past its end.
ExplorerItem *GetExplorerItem(UINTN Position);
// Frees every item of the current menu and closes the listed directory.
VOID FreeExplorerList();

// The current menu becomes one item per volume that can be opened.
EFI_STATUS BuildVolumeMenu();
// Opens the directory Path names: *Directory, its name on the volume (*Name, pool) and the
// volume's handle. EFI_UNSUPPORTED for a node that is not a file path.
EFI_STATUS OpenDirectoryOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                     EFI_FILE_HANDLE *Directory, CHAR16 **Name,
                                     EFI_HANDLE *DeviceHandle);
// Appends the entries of Directory to the current menu, directories first, then the files that
// pass the filter; Directory becomes the listed directory.
EFI_STATUS AppendDirectoryEntries(EFI_FILE_HANDLE Directory, const CHAR16 *DirectoryName,
                                  EFI_HANDLE DeviceHandle);
// Directory and Name joined by one backslash, with "\..\" and "\.\" folded away (a trailing
// ".." or "." stays for the file system); a pool string, NULL when memory runs out.
CHAR16 *JoinExplorerPath(const CHAR16 *Directory, const CHAR16 *Name);
// Lowers A-Z in place; NULL is left alone.
VOID LowerCaseInPlace(CHAR16 *Text);
// Whether a file named Name is listed under the filter (lower case, or NULL for every file).
BOOLEAN MatchesFileFilter(const CHAR16 *Name, const CHAR16 *Filter);
