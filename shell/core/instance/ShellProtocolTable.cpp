// The shell protocol's member table, filled by member name.
#include "commonlib/filehandle/FileHandle.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/execution/ImageExecution.h"
#include "shell/core/fileops/FileLists.h"
#include "shell/core/fileops/FileMembers.h"
#include "shell/core/help/HelpRetrieval.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/support/protoinfo/DeviceNames.h"

// Holds the one interface object that callers of the shell protocol reach, and connects each
// member to the function that carries it out. Some members lead to the shell's own functions,
// while others, such as ReadFile and FlushFile, go straight to file handle functions. The object
// is not const because installation and removal write ExecutionBreak; while that is null, the key
// monitors refuse to register on a console that has input-ex. Designated initializers must follow
// the order of the structure's declaration in C++, and a member left out would be a null pointer
// to its callers.
EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    .Execute = ShellExecute,
    .GetEnv = ShellGetEnv,
    .SetEnv = ShellSetEnv,
    .GetAlias = ShellGetAlias,
    .SetAlias = ShellSetAlias,
    .GetHelpText = ShellGetHelpText,
    .GetDevicePathFromMap = ShellGetDevicePathFromMap,
    .GetMapFromDevicePath = ShellGetMapFromDevicePath,
    .GetDevicePathFromFilePath = ShellGetDevicePathFromFilePath,
    .GetFilePathFromDevicePath = ShellGetFilePathFromDevicePath,
    .SetMap = ShellSetMap,
    .GetCurDir = ShellGetCurDir,
    .SetCurDir = ShellSetCurDir,
    .OpenFileList = ShellOpenFileList,
    .FreeFileList = ShellFreeFileList,
    .RemoveDupInFileList = ShellRemoveDupInFileList,
    .BatchIsActive = BatchIsActive,
    .IsRootShell = IsRootShell,
    .EnablePageBreak = EnablePageBreak,
    .DisablePageBreak = DisablePageBreak,
    .GetPageBreak = GetPageBreak,
    .GetDeviceName = GetDeviceName,
    .GetFileInfo = ReadFileInfo,
    .SetFileInfo = WriteFileInfo,
    .OpenFileByName = ShellOpenFileByName,
    .CloseFile = ShellCloseFile,
    .CreateFile = ShellCreateFile,
    .ReadFile = ReadFromFileHandle,
    .WriteFile = WriteToFileHandle,
    .DeleteFile = DeleteByFileHandle,
    .DeleteFileByName = ShellDeleteFileByName,
    .GetFilePosition = QueryFileHandlePosition,
    .SetFilePosition = MoveFileHandlePosition,
    .FlushFile = FlushFileHandle,
    .FindFiles = ShellFindFiles,
    .FindFilesInDir = ShellFindFilesInDir,
    .GetFileSize = QueryFileHandleSize,
    .OpenRoot = ShellOpenRoot,
    .OpenRootByHandle = ShellOpenRootByHandle,
    .ExecutionBreak = nullptr, // created at installation
    .MajorVersion = EFI_SHELL_MAJOR_VERSION,
    .MinorVersion = EFI_SHELL_MINOR_VERSION,
    .RegisterGuidName = RegisterGuidName,
    .GetGuidName = GetGuidName,
    .GetGuidFromName = GetGuidFromName,
    .GetEnvEx = ShellGetEnvEx,
};
