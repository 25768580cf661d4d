// devtree: the controller tree from the root controllers down, each child indented below its
// parent.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Prints controllers as a tree by walking from a handle to its children, depth first. The command
// prepares one TreeWalk, with language, naming choice and line format, and the recursion shares it
// unchanged while only the indent grows. With a handle argument the walk starts there; otherwise
// it starts at each handle that IsRootDevice accepts. A status other than success passes up
// through the recursion and ends the current tree.
const OptionDefinition kDevTreeOptions[] = {
    {u"-d", OptionKind::Flag}, {u"-l", OptionKind::Value}, {nullptr, OptionKind::Flag}};

// A faulty driver can make a controller its own descendant; the walk stops this deep.
constexpr UINTN kMaxTreeDepth = 32;
// The depth is worked back from the indent by this step: an indent of 6 is depth 3.
constexpr UINTN kIndentPerLevel = 2;

// Only borrowed pointers are held, so the language and format owned by DevTreeCommand must outlive
// the walk.
struct TreeWalk {
  const CHAR8 *Language;
  BOOLEAN DevicePathNames;
  const CHAR16 *LineFormat;
};

SHELL_STATUS PrintDeviceTreeNode(EFI_HANDLE Handle, const TreeWalk &Walk, UINTN Indent) {
  if (IsExecutionBreakRequested()) {
    return SHELL_ABORTED;
  }
  // Images and drivers are no devices.
  if (HandleCarries(Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID) ||
      HandleCarries(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
    return SHELL_SUCCESS;
  }
  // "%<Indent>s " before the line format.
  UINTN FormatSize = MeasureWideString(Walk.LineFormat) + 20 * sizeof(CHAR16);
  PoolPointer<CHAR16> Format(static_cast<CHAR16 *>(ObtainZeroedPool(FormatSize)));
  if (!Format) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The indent becomes a field width: at 4 the result is "%4s " and the line format, and the empty
  // string printed into that field yields the blanks. Two digits suffice, as the depth limit keeps
  // the indent at 64 or less.
  FormatToBuffer(Format.Get(), FormatSize, u"%%%ds %s", UINT32(Indent), Walk.LineFormat);
  EFI_SHELL_DEVICE_NAME_FLAGS Flags =
      Walk.DevicePathNames ? EFI_DEVICE_NAME_USE_DEVICE_PATH
                           : EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  PoolPointer<CHAR16> Name(DeviceNameOf(Handle, Flags, Walk.Language));
  UINT32 Number = UINT32(GetHandleIndex(Handle));
  PrintFormattedAt(CurrentPosition, CurrentPosition, Format.Get(), u"", Number,
                   Name ? Name.Get() : u"Unknown");
  // The node at the limit is still printed, then its children are left out. Returning success lets
  // its siblings and the other trees go on.
  if (Indent / kIndentPerLevel >= kMaxTreeDepth) {
    PrintDriver1In(Walk.Language, STR_DEVTREE_TOO_DEEP, u"devtree", UINT32(kMaxTreeDepth), Number);
    return SHELL_SUCCESS;
  }
  UINTN Count = 0;
  EFI_HANDLE *ChildArray = nullptr;
  CollectChildControllers(Handle, &Count, &ChildArray);
  // The array is owned from here on, so an early return out of the loop frees it too.
  PoolPointer<EFI_HANDLE> Children(ChildArray);
  for (UINTN I = 0; I < Count; ++I) {
    SHELL_STATUS Status = PrintDeviceTreeNode(Children[I], Walk, Indent + kIndentPerLevel);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  return SHELL_SUCCESS;
}

// A root has a device path and no parent. A failed parent query counts as no parent, so such a
// handle is shown as a root and not lost.
BOOLEAN IsRootDevice(EFI_HANDLE Handle) {
  UINTN Parents = 0;
  return HandleCarries(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID) &&
         (EFI_ERROR(QueryHandleRelations(nullptr, Handle, HR_PARENT_HANDLE, &Parents, nullptr)) ||
          Parents == 0);
}

} // namespace

SHELL_STATUS EFIAPI DevTreeCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  CommandLanguage Language;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!StartListingCommand(u"devtree", kDevTreeOptions, 2, Arguments, Language, &Result)) {
    return Result;
  }
  PoolPointer<CHAR16> LineFormat(
      LookUpHiiString(gDriver1HiiHandle, STR_DEVTREE_OUTPUT_LINE, Language.Language));
  if (!LineFormat) {
    return SHELL_INVALID_PARAMETER;
  }
  const TreeWalk Walk = {Language.Language, Arguments.Has(u"-d"), LineFormat.Get()};
  const CHAR16 *Argument = Arguments.Positional(1);
  if (Argument != nullptr) {
    EFI_HANDLE Handle = HandleFromArgument(Argument);
    if (Handle == nullptr) {
      PrintDriver1(STR_GEN_INV_HANDLE, u"devtree", Argument);
      return SHELL_INVALID_PARAMETER;
    }
    return PrintDeviceTreeNode(Handle, Walk, 0);
  }
  // Every handle of the system in firmware order, so that a handle number that vanished ends
  // nothing and a root no command has numbered yet is shown.
  PoolPointer<EFI_HANDLE> Handles(LocateHandleArray(nullptr));
  for (UINTN I = 0; Handles && Handles[I] != nullptr; ++I) {
    if (IsRootDevice(Handles[I])) {
      Result = PrintDeviceTreeNode(Handles[I], Walk, 0);
      // Only the user's break ends the whole listing; after any other status the next root is
      // still tried.
      if (Result == SHELL_ABORTED) {
        return Result;
      }
    }
  }
  return Result;
}
