// The UEFI Shell 2.2 protocols: the shell protocol (members in revision 2.2 order), the shell
// parameters protocol, the dynamic command protocol, and the shell status values.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/ListLink.h"
#include "uefi/protocol/SimpleFileSystem.h"

// Describes how programs talk to the UEFI Shell. A program uses the shell protocol for files,
// variables, aliases, mappings and running commands, and finds its arguments and standard streams
// in the parameters protocol. A driver can add a command by installing the dynamic command
// protocol, whose handler receives both of the others as arguments. File searches return linked
// lists of file records, which the caller gives back through FreeFileList. The function tables are
// binary interfaces, so the order of members is fixed.
inline constexpr EFI_GUID EFI_SHELL_PROTOCOL_GUID = {
    0x6302d008, 0x7f9b, 0x4f30, {0x87, 0xac, 0x60, 0xc9, 0xfe, 0xf5, 0xda, 0x4e}};
// Installed on the image handle of each program the shell starts, so a program looks it up on its
// own handle.
inline constexpr EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID = {
    0x752f3136, 0x4e16, 0x4fdc, {0xa2, 0x2a, 0xe5, 0xf4, 0x68, 0x12, 0xf4, 0xca}};
// May be present on several handles at once, one for each added command, so it is found by listing
// handles.
inline constexpr EFI_GUID EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID = {
    0x3c7200e9, 0x005f, 0x4ea4, {0x87, 0xde, 0xa3, 0xdf, 0xac, 0x8a, 0x27, 0xc3}};

// The version these declarations describe; the running shell reports its own in MajorVersion and
// MinorVersion.
inline constexpr UINT32 EFI_SHELL_MAJOR_VERSION = 2;
inline constexpr UINT32 EFI_SHELL_MINOR_VERSION = 2;

// Shell status: the low bits of the EFI_STATUS of the same name.
using SHELL_STATUS = UINTN;
// Error codes here lack the high bit that marks an EFI_STATUS as an error. EFI_NOT_FOUND is that
// bit plus 14, while SHELL_NOT_FOUND is just 14, so EFI_ERROR does not detect it; compare with
// SHELL_SUCCESS instead.
inline constexpr SHELL_STATUS SHELL_SUCCESS = 0;
inline constexpr SHELL_STATUS SHELL_LOAD_ERROR = 1;
inline constexpr SHELL_STATUS SHELL_INVALID_PARAMETER = 2;
inline constexpr SHELL_STATUS SHELL_UNSUPPORTED = 3;
inline constexpr SHELL_STATUS SHELL_BAD_BUFFER_SIZE = 4;
inline constexpr SHELL_STATUS SHELL_BUFFER_TOO_SMALL = 5;
inline constexpr SHELL_STATUS SHELL_NOT_READY = 6;
inline constexpr SHELL_STATUS SHELL_DEVICE_ERROR = 7;
inline constexpr SHELL_STATUS SHELL_WRITE_PROTECTED = 8;
inline constexpr SHELL_STATUS SHELL_OUT_OF_RESOURCES = 9;
inline constexpr SHELL_STATUS SHELL_VOLUME_CORRUPTED = 10;
inline constexpr SHELL_STATUS SHELL_VOLUME_FULL = 11;
inline constexpr SHELL_STATUS SHELL_NO_MEDIA = 12;
inline constexpr SHELL_STATUS SHELL_MEDIA_CHANGED = 13;
inline constexpr SHELL_STATUS SHELL_NOT_FOUND = 14;
inline constexpr SHELL_STATUS SHELL_ACCESS_DENIED = 15;
// The values jump from 15 to 18 because they keep the EFI_STATUS numbering, in which 16 and 17
// belong to network errors.
inline constexpr SHELL_STATUS SHELL_TIMEOUT = 18;
inline constexpr SHELL_STATUS SHELL_NOT_STARTED = 19;
inline constexpr SHELL_STATUS SHELL_ALREADY_STARTED = 20;
inline constexpr SHELL_STATUS SHELL_ABORTED = 21;
inline constexpr SHELL_STATUS SHELL_INCOMPATIBLE_VERSION = 25;
inline constexpr SHELL_STATUS SHELL_SECURITY_VIOLATION = 26;
// Has no EFI_STATUS of the same name; code 27 there is EFI_CRC_ERROR, so converting by number
// changes the meaning.
inline constexpr SHELL_STATUS SHELL_NOT_EQUAL = 27;

using SHELL_FILE_HANDLE = VOID *;

// The node of every file list; a list is a head node of the same type of which only Link is
// used.
struct EFI_SHELL_FILE_INFO {
  // Comes first, so a pointer to the link is also a pointer to its node. A walk starts at the
  // head's next link and ends on returning to the head, which holds no file.
  ListLink Link;
  // Result of opening this one file. Check it before using Handle, since a list can hold entries
  // that failed to open.
  EFI_STATUS Status;
  // Path including the mapping, whereas FileName is only the last part.
  const CHAR16 *FullName;
  const CHAR16 *FileName;
  // NULL when the file is not open, as in lists that come from a search rather than from opening.
  SHELL_FILE_HANDLE Handle;
  // Belongs to the node and is freed with the list.
  EFI_FILE_INFO *Info;
};
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 56);

using EFI_SHELL_DEVICE_NAME_FLAGS = UINT32;
// The two flags are bits and can be joined: 1 | 2 = 3 allows both sources, and the component name
// is then preferred.
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_COMPONENT_NAME = 0x00000001;
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_DEVICE_PATH = 0x00000002;

using EFI_SHELL_EXECUTE = EFI_STATUS(EFIAPI *)(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                               CHAR16 **Environment, EFI_STATUS *StatusCode);
using EFI_SHELL_GET_ENV = const CHAR16 *(EFIAPI *)(const CHAR16 *Name);
using EFI_SHELL_SET_ENV = EFI_STATUS(EFIAPI *)(const CHAR16 *Name, const CHAR16 *Value,
                                               BOOLEAN Volatile);
using EFI_SHELL_GET_ALIAS = const CHAR16 *(EFIAPI *)(const CHAR16 *Alias, BOOLEAN *Volatile);
using EFI_SHELL_SET_ALIAS = EFI_STATUS(EFIAPI *)(const CHAR16 *Command, const CHAR16 *Alias,
                                                 BOOLEAN Replace, BOOLEAN Volatile);
using EFI_SHELL_GET_HELP_TEXT = EFI_STATUS(EFIAPI *)(const CHAR16 *Command, const CHAR16 *Sections,
                                                     CHAR16 **HelpText);
using EFI_SHELL_GET_DEVICE_PATH_FROM_MAP =
    const EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(const CHAR16 *Mapping);
using EFI_SHELL_GET_MAP_FROM_DEVICE_PATH =
    const CHAR16 *(EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
using EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(const CHAR16 *Path);
using EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH =
    CHAR16 *(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *Path);
using EFI_SHELL_SET_MAP = EFI_STATUS(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const CHAR16 *Mapping);
using EFI_SHELL_GET_CUR_DIR = const CHAR16 *(EFIAPI *)(const CHAR16 *FileSystemMapping);
using EFI_SHELL_SET_CUR_DIR = EFI_STATUS(EFIAPI *)(const CHAR16 *FileSystem, const CHAR16 *Dir);
using EFI_SHELL_OPEN_FILE_LIST = EFI_STATUS(EFIAPI *)(CHAR16 *Path, UINT64 OpenMode,
                                                      EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_FREE_FILE_LIST = EFI_STATUS(EFIAPI *)(EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_REMOVE_DUP_IN_FILE_LIST = EFI_STATUS(EFIAPI *)(EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_BATCH_IS_ACTIVE = BOOLEAN(EFIAPI *)();
using EFI_SHELL_IS_ROOT_SHELL = BOOLEAN(EFIAPI *)();
using EFI_SHELL_ENABLE_PAGE_BREAK = VOID(EFIAPI *)();
using EFI_SHELL_DISABLE_PAGE_BREAK = VOID(EFIAPI *)();
using EFI_SHELL_GET_PAGE_BREAK = BOOLEAN(EFIAPI *)();
using EFI_SHELL_GET_DEVICE_NAME = EFI_STATUS(EFIAPI *)(EFI_HANDLE DeviceHandle,
                                                       EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                                       CHAR8 *Language, CHAR16 **BestDeviceName);
using EFI_SHELL_GET_FILE_INFO = EFI_FILE_INFO *(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_SET_FILE_INFO = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle,
                                                     const EFI_FILE_INFO *FileInfo);
using EFI_SHELL_OPEN_FILE_BY_NAME = EFI_STATUS(EFIAPI *)(const CHAR16 *FileName,
                                                         SHELL_FILE_HANDLE *FileHandle,
                                                         UINT64 OpenMode);
using EFI_SHELL_CLOSE_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_CREATE_FILE = EFI_STATUS(EFIAPI *)(const CHAR16 *FileName, UINT64 FileAttribs,
                                                   SHELL_FILE_HANDLE *FileHandle);
using EFI_SHELL_READ_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize,
                                                 VOID *Buffer);
using EFI_SHELL_WRITE_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize,
                                                  VOID *Buffer);
using EFI_SHELL_DELETE_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_DELETE_FILE_BY_NAME = EFI_STATUS(EFIAPI *)(const CHAR16 *FileName);
using EFI_SHELL_GET_FILE_POSITION = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle,
                                                         UINT64 *Position);
using EFI_SHELL_SET_FILE_POSITION = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle,
                                                         UINT64 Position);
using EFI_SHELL_FLUSH_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_FIND_FILES = EFI_STATUS(EFIAPI *)(const CHAR16 *FilePattern,
                                                  EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_FIND_FILES_IN_DIR = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileDirHandle,
                                                         EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_GET_FILE_SIZE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
using EFI_SHELL_OPEN_ROOT = EFI_STATUS(EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 SHELL_FILE_HANDLE *FileHandle);
using EFI_SHELL_OPEN_ROOT_BY_HANDLE = EFI_STATUS(EFIAPI *)(EFI_HANDLE DeviceHandle,
                                                           SHELL_FILE_HANDLE *FileHandle);
using EFI_SHELL_REGISTER_GUID_NAME = EFI_STATUS(EFIAPI *)(const EFI_GUID *Guid,
                                                          const CHAR16 *GuidName);
using EFI_SHELL_GET_GUID_NAME = EFI_STATUS(EFIAPI *)(const EFI_GUID *Guid, const CHAR16 **GuidName);
using EFI_SHELL_GET_GUID_FROM_NAME = EFI_STATUS(EFIAPI *)(const CHAR16 *GuidName, EFI_GUID *Guid);
using EFI_SHELL_GET_ENV_EX = const CHAR16 *(EFIAPI *)(const CHAR16 *Name, UINT32 *Attributes);

struct EFI_SHELL_PROTOCOL {
  // Returns whether the command could be run; the command's own exit status goes separately to
  // *StatusCode. A NULL Environment passes on the current variables.
  EFI_SHELL_EXECUTE Execute;
  // With a NULL name the result is a list of all variable names, each ended by a NUL and the list
  // by a second one. The string belongs to the shell and must not be freed.
  EFI_SHELL_GET_ENV GetEnv;
  // Volatile TRUE keeps the variable only until the system restarts.
  EFI_SHELL_SET_ENV SetEnv;
  EFI_SHELL_GET_ALIAS GetAlias;
  EFI_SHELL_SET_ALIAS SetAlias;
  // The text is allocated for the caller, who frees it.
  EFI_SHELL_GET_HELP_TEXT GetHelpText;
  EFI_SHELL_GET_DEVICE_PATH_FROM_MAP GetDevicePathFromMap;
  // Moves *DevicePath forward past the part that matched, so pass a copy of the pointer if the
  // original is needed later.
  EFI_SHELL_GET_MAP_FROM_DEVICE_PATH GetMapFromDevicePath;
  EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH GetDevicePathFromFilePath;
  // Returns a new string that the caller frees, unlike the const string from GetMapFromDevicePath.
  EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH GetFilePathFromDevicePath;
  EFI_SHELL_SET_MAP SetMap;
  // A NULL mapping asks for the directory of the current file system.
  EFI_SHELL_GET_CUR_DIR GetCurDir;
  EFI_SHELL_SET_CUR_DIR SetCurDir;
  // Accepts wildcards and opens each match. If *FileList already holds a list, the new files are
  // added to it.
  EFI_SHELL_OPEN_FILE_LIST OpenFileList;
  // Closes the handles in the list as well as freeing its nodes, so a handle kept from a node is
  // no longer valid afterwards.
  EFI_SHELL_FREE_FILE_LIST FreeFileList;
  EFI_SHELL_REMOVE_DUP_IN_FILE_LIST RemoveDupInFileList;
  EFI_SHELL_BATCH_IS_ACTIVE BatchIsActive;
  EFI_SHELL_IS_ROOT_SHELL IsRootShell;
  // Page break is a state of the shell, so a command that turns it on should restore what
  // GetPageBreak returned before.
  EFI_SHELL_ENABLE_PAGE_BREAK EnablePageBreak;
  EFI_SHELL_DISABLE_PAGE_BREAK DisablePageBreak;
  EFI_SHELL_GET_PAGE_BREAK GetPageBreak;
  // The name is allocated for the caller to free.
  EFI_SHELL_GET_DEVICE_NAME GetDeviceName;
  // Returns an allocated record, or NULL on failure; the caller frees it.
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_OPEN_FILE_BY_NAME OpenFileByName;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_CREATE_FILE CreateFile;
  // *ReadSize is the buffer size on entry and the bytes read on return; 0 with success means the
  // end of the file.
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  // Closes the handle even when the deletion fails, so CloseFile must not follow it.
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_DELETE_FILE_BY_NAME DeleteFileByName;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  // Only searches and leaves the files closed; OpenFileList is the one that opens them.
  EFI_SHELL_FIND_FILES FindFiles;
  EFI_SHELL_FIND_FILES_IN_DIR FindFilesInDir;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
  EFI_SHELL_OPEN_ROOT OpenRoot;
  EFI_SHELL_OPEN_ROOT_BY_HANDLE OpenRootByHandle;
  // Signalled when the user asks to break off; a long-running command checks it between steps.
  EFI_EVENT ExecutionBreak;
  // Check these two before touching the members below, because a 2.0 shell's table ends here.
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  // Revision 2.1 and later.
  EFI_SHELL_REGISTER_GUID_NAME RegisterGuidName;
  EFI_SHELL_GET_GUID_NAME GetGuidName;
  EFI_SHELL_GET_GUID_FROM_NAME GetGuidFromName;
  EFI_SHELL_GET_ENV_EX GetEnvEx;
};
// Proves that 39 function pointers precede the event, at byte 312.
static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 39 * 8);
// The event takes slot 39 and the two 32-bit version numbers share slot 40, so the later functions
// begin at slot 41.
static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 41 * 8);
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 45 * 8);

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  // Argc entries, of which Argv[0] is the program itself, so the first real argument is Argv[1].
  CHAR16 **Argv;
  UINTN Argc;
  // The three streams follow any redirection on the command line, so they may be files rather than
  // the console.
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;
using SHELL_COMMAND_HANDLER = SHELL_STATUS(EFIAPI *)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                     EFI_SYSTEM_TABLE *SystemTable,
                                                     EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                                     EFI_SHELL_PROTOCOL *Shell);
using SHELL_COMMAND_GETHELP = CHAR16 *(EFIAPI *)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                 const CHAR8 *Language);

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  // The word typed at the prompt to run the command.
  const CHAR16 *CommandName;
  // Uses the protocols passed as arguments, since the driver's image has no parameters protocol
  // for this call. The return value becomes the command's exit status.
  SHELL_COMMAND_HANDLER Handler;
  // Returns allocated text that the shell frees, so it must not point to a constant string.
  SHELL_COMMAND_GETHELP GetHelp;
};
