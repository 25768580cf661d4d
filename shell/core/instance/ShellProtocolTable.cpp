// The shell protocol's member table in revision 2.2 order.
#include "commonlib/filehandle/FileHandle.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/fileops/FileLists.h"
#include "shell/core/fileops/FileMembers.h"
#include "shell/core/help/HelpRetrieval.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/execution/ImageExecution.h"
#include "shell/core/support/protoinfo/DeviceNames.h"

EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    ShellExecute,
    ShellGetEnv,
    ShellSetEnv,
    ShellGetAlias,
    ShellSetAlias,
    ShellGetHelpText,
    ShellGetDevicePathFromMap,
    ShellGetMapFromDevicePath,
    ShellGetDevicePathFromFilePath,
    ShellGetFilePathFromDevicePath,
    ShellSetMap,
    ShellGetCurDir,
    ShellSetCurDir,
    ShellOpenFileList,
    ShellFreeFileList,
    ShellRemoveDupInFileList,
    BatchIsActive,
    IsRootShell,
    EnablePageBreak,
    DisablePageBreak,
    GetPageBreak,
    GetDeviceName,
    ReadFileInfo,
    WriteFileInfo,
    ShellOpenFileByName,
    ShellCloseFile,
    ShellCreateFile,
    ReadFromFileHandle,
    WriteToFileHandle,
    DeleteByFileHandle,
    ShellDeleteFileByName,
    QueryFileHandlePosition,
    MoveFileHandlePosition,
    FlushFileHandle,
    ShellFindFiles,
    ShellFindFilesInDir,
    QueryFileHandleSize,
    ShellOpenRoot,
    ShellOpenRootByHandle,
    nullptr, // ExecutionBreak: created at installation
    EFI_SHELL_MAJOR_VERSION,
    EFI_SHELL_MINOR_VERSION,
    RegisterGuidName,
    GetGuidName,
    GetGuidFromName,
    ShellGetEnvEx,
};
