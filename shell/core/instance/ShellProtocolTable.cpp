// The shell protocol's member table in revision 2.2 order. Members that are not built yet are
// stubs that fail: EFI_UNSUPPORTED, or NULL where the member returns a pointer.
#include "commonlib/filehandle/FileHandle.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/support/lib/FailingMember.h"

namespace {
template <typename Member> constexpr Member Unbuilt = FailingMember<Member>;
} // namespace

EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    Unbuilt<EFI_SHELL_EXECUTE>,
    ShellGetEnv,
    ShellSetEnv,
    ShellGetAlias,
    ShellSetAlias,
    Unbuilt<EFI_SHELL_GET_HELP_TEXT>,
    ShellGetDevicePathFromMap,
    ShellGetMapFromDevicePath,
    ShellGetDevicePathFromFilePath,
    ShellGetFilePathFromDevicePath,
    ShellSetMap,
    ShellGetCurDir,
    ShellSetCurDir,
    Unbuilt<EFI_SHELL_OPEN_FILE_LIST>,
    Unbuilt<EFI_SHELL_FREE_FILE_LIST>,
    Unbuilt<EFI_SHELL_REMOVE_DUP_IN_FILE_LIST>,
    BatchIsActive,
    IsRootShell,
    EnablePageBreak,
    DisablePageBreak,
    GetPageBreak,
    Unbuilt<EFI_SHELL_GET_DEVICE_NAME>,
    ReadFileInfo,
    WriteFileInfo,
    Unbuilt<EFI_SHELL_OPEN_FILE_BY_NAME>,
    Unbuilt<EFI_SHELL_CLOSE_FILE>,
    Unbuilt<EFI_SHELL_CREATE_FILE>,
    ReadFromFileHandle,
    WriteToFileHandle,
    DeleteByFileHandle,
    Unbuilt<EFI_SHELL_DELETE_FILE_BY_NAME>,
    QueryFileHandlePosition,
    MoveFileHandlePosition,
    FlushFileHandle,
    Unbuilt<EFI_SHELL_FIND_FILES>,
    Unbuilt<EFI_SHELL_FIND_FILES_IN_DIR>,
    QueryFileHandleSize,
    Unbuilt<EFI_SHELL_OPEN_ROOT>,
    Unbuilt<EFI_SHELL_OPEN_ROOT_BY_HANDLE>,
    nullptr, // ExecutionBreak: created at installation
    EFI_SHELL_MAJOR_VERSION,
    EFI_SHELL_MINOR_VERSION,
    Unbuilt<EFI_SHELL_REGISTER_GUID_NAME>,
    Unbuilt<EFI_SHELL_GET_GUID_NAME>,
    Unbuilt<EFI_SHELL_GET_GUID_FROM_NAME>,
    ShellGetEnvEx,
};
