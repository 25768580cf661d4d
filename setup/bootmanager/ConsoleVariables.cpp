// The console variables: "ConIn", "ConOut" and "ErrOut" (and the "...Dev" lists of what exists),
// each a multi-instance device path edited one instance at a time; their devices connected, an
// instance that cannot be connected dropped so later boots do not try it again, and the system
// table's console handles repaired from them when missing or stale.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/protocol/SimpleText.h"

namespace {

const CHAR16 *const kConsoleNames[kConsoleTypeCount] = {u"ConIn",    u"ConOut",    u"ErrOut",
                                                        u"ConInDev", u"ConOutDev", u"ErrOutDev"};

EFI_GUID gGlobalVariable = EFI_GLOBAL_VARIABLE;

using PathPointer = PoolPointer<EFI_DEVICE_PATH_PROTOCOL>;

// The instance's size without its end node.
UINTN InstanceBody(UINTN InstanceSize) {
  return InstanceSize >= END_DEVICE_PATH_LENGTH ? InstanceSize - END_DEVICE_PATH_LENGTH : 0;
}

// The console variable Name as a pool path; NULL when it is absent or not a well-formed
// (multi-instance) device path, which is then left alone rather than walked.
EFI_DEVICE_PATH_PROTOCOL *ReadConsolePaths(const CHAR16 *Name) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(Name, &Value, &Size))) {
    return nullptr;
  }
  if (!TestDevicePathValid(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value), Size)) {
    ReleasePool(Value);
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value);
}

EFI_DEVICE_PATH_PROTOCOL *ReadConsoleVariable(UINTN ConsoleType) {
  return ReadConsolePaths(kConsoleNames[ConsoleType]);
}

BOOLEAN IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return GetNodeType(Node) == MESSAGING_DEVICE_PATH &&
         (GetNodeSubType(Node) == MSG_USB_CLASS_DP || GetNodeSubType(Node) == MSG_USB_WWID_DP);
}

BOOLEAN IsAcpiAddress(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return GetNodeType(Node) == ACPI_DEVICE_PATH && GetNodeSubType(Node) == ACPI_ADR_DP;
}

// The node where a display output's part of Instance begins: an ACPI address node, or a
// controller node right before one. NULL when the instance names no display output.
EFI_DEVICE_PATH_PROTOCOL *FindDisplayOutput(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !IsEndTypeNode(Node);
       Node = StepToNextNode(Node)) {
    if (IsAcpiAddress(Node)) {
      return Node;
    }
    if (GetNodeType(Node) == HARDWARE_DEVICE_PATH && GetNodeSubType(Node) == HW_CONTROLLER_DP &&
        IsAcpiAddress(StepToNextNode(Node))) {
      return Node;
    }
  }
  return nullptr;
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *RemovePathInstance(const EFI_DEVICE_PATH_PROTOCOL *MultiPath,
                                             const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (MultiPath == nullptr) {
    return nullptr;
  }
  if (Instance == nullptr) {
    return const_cast<EFI_DEVICE_PATH_PROTOCOL *>(MultiPath);
  }
  const UINTN Wanted = InstanceBody(MeasureDevicePath(Instance));
  EFI_DEVICE_PATH_PROTOCOL *Result = nullptr;
  auto *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(MultiPath);
  while (Walk != nullptr) {
    UINTN Size = 0;
    PathPointer Current(TakeNextPathInstance(&Walk, &Size));
    if (!Current) {
      break;
    }
    UINTN Body = InstanceBody(Size);
    UINTN Compared = Body < Wanted ? Body : Wanted;
    if (CompareBytes(Current.Get(), Instance, Compared) == 0) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Joined = AppendPathInstance(Result, Current.Get());
    if (Result != nullptr) {
      ReleasePool(Result);
    }
    Result = Joined;
  }
  return Result;
}

BOOLEAN IsPathInstancePresent(const EFI_DEVICE_PATH_PROTOCOL *MultiPath,
                              const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (MultiPath == nullptr || Instance == nullptr) {
    return FALSE;
  }
  const UINTN Wanted = MeasureDevicePath(Instance);
  auto *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(MultiPath);
  while (Walk != nullptr) {
    UINTN Size = 0;
    PathPointer Current(TakeNextPathInstance(&Walk, &Size));
    if (!Current) {
      return FALSE;
    }
    // The copy ends with the end of the whole path; compare the nodes before it.
    if (Size == Wanted && CompareBytes(Current.Get(), Instance, InstanceBody(Size)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS UpdateConsoleVariable(UINTN ConsoleType, const EFI_DEVICE_PATH_PROTOCOL *AddPath,
                                 const EFI_DEVICE_PATH_PROTOCOL *RemovePath) {
  if (ConsoleType >= kConsoleTypeCount) {
    return EFI_INVALID_PARAMETER;
  }
  if (AddPath == RemovePath) {
    return EFI_UNSUPPORTED;
  }
  PathPointer Value(ReadConsoleVariable(ConsoleType));
  if (RemovePath != nullptr && Value) {
    EFI_DEVICE_PATH_PROTOCOL *Rest = RemovePathInstance(Value.Get(), RemovePath);
    Value.Reset(Rest);
  }
  if (AddPath != nullptr && !IsPathInstancePresent(Value.Get(), AddPath)) {
    if (Value) {
      Value.Reset(RemovePathInstance(Value.Get(), AddPath));
    }
    EFI_DEVICE_PATH_PROTOCOL *Joined = AppendPathInstance(Value.Get(), AddPath);
    if (Joined == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Value.Reset(Joined);
  }
  const UINT32 Attributes = ConsoleType <= ConsoleTypeErrOut
                                ? EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS
                                : EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  UINTN Size = Value ? MeasureDevicePath(Value.Get()) : 0;
  return ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(kConsoleNames[ConsoleType]),
                                            &gGlobalVariable, Attributes, Size, Value.Get());
}

EFI_STATUS ConnectConsoleVariable(UINTN ConsoleType) {
  if (ConsoleType > ConsoleTypeErrOut) {
    return EFI_INVALID_PARAMETER;
  }
  PathPointer Value(ReadConsoleVariable(ConsoleType));
  if (!Value) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN AnyConnected = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Value.Get();
  while (Walk != nullptr) {
    UINTN Size = 0;
    PathPointer Instance(TakeNextPathInstance(&Walk, &Size));
    if (!Instance) {
      break;
    }
    // The copy already stands alone: it ends with the end of the whole path.
    if (IsUsbShortForm(Instance.Get())) {
      if (!EFI_ERROR(ConnectUsbShortFormPath(Instance.Get()))) {
        AnyConnected = TRUE;
      }
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Output = FindDisplayOutput(Instance.Get());
    EFI_STATUS Status;
    if (Output == nullptr) {
      Status = ConnectDevicePath(Instance.Get(), nullptr);
    } else {
      // The exact output appears only once its display controller has produced its outputs.
      WriteEndOfPathNode(Output);
      EFI_HANDLE Handle = nullptr;
      Status = ConnectDevicePath(Instance.Get(), &Handle);
      if (!EFI_ERROR(Status)) {
        Status = ModuleBootServices->ConnectController(Handle, nullptr, nullptr, TRUE);
      }
    }
    if (!EFI_ERROR(Status)) {
      AnyConnected = TRUE;
    } else {
      // A cut instance is a prefix of the stored one, which the prefix rule removes too.
      UpdateConsoleVariable(ConsoleType, nullptr, Instance.Get());
    }
  }
  return AnyConnected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN RepairSystemTableConsole(const CHAR16 *VariableName, const EFI_GUID *ProtocolGuid,
                                 EFI_HANDLE *ConsoleHandle, VOID **Interface) {
  if (*ConsoleHandle != nullptr) {
    VOID *Current = nullptr;
    if (!EFI_ERROR(ModuleBootServices->HandleProtocol(*ConsoleHandle, ProtocolGuid, &Current)) &&
        Current == *Interface) {
      return FALSE;
    }
  }
  PathPointer Paths(ReadConsolePaths(VariableName));
  if (!Paths) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = Paths.Get();
  while (Walk != nullptr) {
    UINTN Size = 0;
    PathPointer Instance(TakeNextPathInstance(&Walk, &Size));
    if (!Instance) {
      break;
    }
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance.Get();
    EFI_HANDLE Handle = nullptr;
    VOID *Found = nullptr;
    if (EFI_ERROR(ModuleBootServices->LocateDevicePath(ProtocolGuid, &Remaining, &Handle)) ||
        EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, ProtocolGuid, &Found))) {
      continue;
    }
    *ConsoleHandle = Handle;
    *Interface = Found;
    if (IsSameGuid(ProtocolGuid, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID)) {
      auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Found);
      if (Out->Mode != nullptr && Out->Mode->Mode == -1) {
        Out->SetMode(Out, 0);
      }
    }
    return TRUE;
  }
  return FALSE;
}

EFI_STATUS ConnectAllConsoles() {
  BOOLEAN AnyConnected = FALSE;
  static const UINTN kOrder[] = {ConsoleTypeConOut, ConsoleTypeConIn, ConsoleTypeErrOut};
  for (UINTN Type : kOrder) {
    if (!EFI_ERROR(ConnectConsoleVariable(Type))) {
      AnyConnected = TRUE;
    }
  }
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  BOOLEAN Repaired =
      RepairSystemTableConsole(u"ConIn", &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &St->ConsoleInHandle,
                               reinterpret_cast<VOID **>(&St->ConIn));
  Repaired |=
      RepairSystemTableConsole(u"ConOut", &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                               &St->ConsoleOutHandle, reinterpret_cast<VOID **>(&St->ConOut));
  Repaired |=
      RepairSystemTableConsole(u"ErrOut", &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                               &St->StandardErrorHandle, reinterpret_cast<VOID **>(&St->StdErr));
  if (Repaired) {
    UpdateSystemTableCrc();
  }
  return AnyConnected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
