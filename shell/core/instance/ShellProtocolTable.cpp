// The shell protocol's member table in revision 2.2 order. Members that are not built yet are
// stubs that fail: EFI_UNSUPPORTED, or NULL where the member returns a pointer.
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/support/lib/FailingMember.h"

namespace {
template <typename Member> constexpr Member Unbuilt = FailingMember<Member>;
} // namespace

EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    Unbuilt<EFI_SHELL_EXECUTE>,
    Unbuilt<EFI_SHELL_GET_ENV>,
    Unbuilt<EFI_SHELL_SET_ENV>,
    Unbuilt<EFI_SHELL_GET_ALIAS>,
    Unbuilt<EFI_SHELL_SET_ALIAS>,
    Unbuilt<EFI_SHELL_GET_HELP_TEXT>,
    Unbuilt<EFI_SHELL_GET_DEVICE_PATH_FROM_MAP>,
    Unbuilt<EFI_SHELL_GET_MAP_FROM_DEVICE_PATH>,
    Unbuilt<EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH>,
    Unbuilt<EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH>,
    Unbuilt<EFI_SHELL_SET_MAP>,
    Unbuilt<EFI_SHELL_GET_CUR_DIR>,
    Unbuilt<EFI_SHELL_SET_CUR_DIR>,
    Unbuilt<EFI_SHELL_OPEN_FILE_LIST>,
    Unbuilt<EFI_SHELL_FREE_FILE_LIST>,
    Unbuilt<EFI_SHELL_REMOVE_DUP_IN_FILE_LIST>,
    BatchIsActive,
    IsRootShell,
    EnablePageBreak,
    DisablePageBreak,
    GetPageBreak,
    Unbuilt<EFI_SHELL_GET_DEVICE_NAME>,
    Unbuilt<EFI_SHELL_GET_FILE_INFO>,
    Unbuilt<EFI_SHELL_SET_FILE_INFO>,
    Unbuilt<EFI_SHELL_OPEN_FILE_BY_NAME>,
    Unbuilt<EFI_SHELL_CLOSE_FILE>,
    Unbuilt<EFI_SHELL_CREATE_FILE>,
    Unbuilt<EFI_SHELL_READ_FILE>,
    Unbuilt<EFI_SHELL_WRITE_FILE>,
    Unbuilt<EFI_SHELL_DELETE_FILE>,
    Unbuilt<EFI_SHELL_DELETE_FILE_BY_NAME>,
    Unbuilt<EFI_SHELL_GET_FILE_POSITION>,
    Unbuilt<EFI_SHELL_SET_FILE_POSITION>,
    Unbuilt<EFI_SHELL_FLUSH_FILE>,
    Unbuilt<EFI_SHELL_FIND_FILES>,
    Unbuilt<EFI_SHELL_FIND_FILES_IN_DIR>,
    Unbuilt<EFI_SHELL_GET_FILE_SIZE>,
    Unbuilt<EFI_SHELL_OPEN_ROOT>,
    Unbuilt<EFI_SHELL_OPEN_ROOT_BY_HANDLE>,
    nullptr, // ExecutionBreak: created at installation
    EFI_SHELL_MAJOR_VERSION,
    EFI_SHELL_MINOR_VERSION,
    Unbuilt<EFI_SHELL_REGISTER_GUID_NAME>,
    Unbuilt<EFI_SHELL_GET_GUID_NAME>,
    Unbuilt<EFI_SHELL_GET_GUID_FROM_NAME>,
    Unbuilt<EFI_SHELL_GET_ENV_EX>,
};
