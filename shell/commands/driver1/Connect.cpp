// connect, and the connection of the console devices that the console variables name, which
// disconnect and reconnect use too.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/PciRootBridgeIo.h"

namespace {

// Connects drivers to controllers, either for handles typed on the command line or for the device
// paths held in the console variables. The command checks the argument count first and then goes
// one of two ways. With -c each variable is split into path instances, and an instance is
// connected step by step along its path or, when it starts with a USB class or WWID node, offered
// to the USB host controllers. Otherwise up to two arguments become a controller and a driver for
// ConnectHandles, which works on one controller or on every handle with a device path.
const OptionDefinition kConnectOptions[] = {
    {u"-c", OptionKind::Flag}, {u"-r", OptionKind::Flag}, {nullptr, OptionKind::Flag}};

const CHAR16 *const kConsoleVariables[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                           u"ErrOut",   u"ConIn",     u"ConOut"};

// PCI class 0C is a serial bus controller and subclass 03 is USB. The programming interface is not
// compared, so UHCI, OHCI, EHCI and xHCI controllers all match.
constexpr UINT8 kUsbHostBaseClass = 0x0C;
constexpr UINT8 kUsbHostSubClass = 0x03;

// These short-form paths name a device by what it is and not by where it sits, so they have no
// hardware prefix that LocateDevicePath could match to a handle.
BOOLEAN StartsWithUsbClassNode(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  return GetNodeType(Instance) == MESSAGING_DEVICE_PATH &&
         (GetNodeSubType(Instance) == MSG_USB_CLASS_DP ||
          GetNodeSubType(Instance) == MSG_USB_WWID_DP);
}

// Offers Instance to every USB host controller once the root bridges are connected; TRUE when
// any took it.
EFI_STATUS ConnectThroughUsbHosts(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN *Connected) {
  // PCI I/O handles exist only after the root bridges have been connected, so this has to come
  // before the search for host controllers.
  EFI_STATUS Status = ConnectRootBridges();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<EFI_HANDLE> Functions(LocateHandleArray(&EFI_PCI_IO_PROTOCOL_GUID));
  for (UINTN I = 0; Functions && Functions[I] != nullptr; ++I) {
    EFI_PCI_IO_PROTOCOL *Pci = nullptr;
    if (EFI_ERROR(ModuleBootServices->HandleProtocol(Functions[I], &EFI_PCI_IO_PROTOCOL_GUID,
                                                     reinterpret_cast<VOID **>(&Pci)))) {
      continue;
    }
    // Programming interface, subclass and base class.
    UINT8 ClassCode[3] = {};
    // Three bytes from configuration offset 9: an xHCI controller reads 30 03 0C, so ClassCode[2]
    // is the base class and ClassCode[1] the subclass.
    if (EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint8, 9, 3, ClassCode)) ||
        ClassCode[2] != kUsbHostBaseClass || ClassCode[1] != kUsbHostSubClass) {
      continue;
    }
    // The loop goes on after a success, because the short form does not tell which host controller
    // the device hangs on. *Connected is only ever set here, so it adds up over several instances.
    if (!EFI_ERROR(ModuleBootServices->ConnectController(Functions[I], nullptr, Instance, FALSE))) {
      *Connected = TRUE;
    }
  }
  return EFI_SUCCESS;
}

// Handles given to connect: both tested as numbers first, then for a handle.
BOOLEAN ReadConnectHandles(const CommandArguments &Arguments, EFI_HANDLE *First,
                           EFI_HANDLE *Second) {
  const CHAR16 *Texts[2] = {Arguments.Positional(1), Arguments.Positional(2)};
  UINT64 Ignored = 0;
  // The syntax of both texts is checked before either is looked up. A missing argument is skipped,
  // so connect without handles passes.
  for (const CHAR16 *Text : Texts) {
    if (Text != nullptr && ParseNumber(Text, &Ignored, TRUE, FALSE) != EFI_SUCCESS) {
      PrintDriver1(STR_GEN_INV_HANDLE, u"connect", Text);
      return FALSE;
    }
  }
  EFI_HANDLE *Outs[2] = {First, Second};
  for (UINTN I = 0; I < 2; ++I) {
    *Outs[I] = Texts[I] != nullptr ? HandleFromArgument(Texts[I]) : nullptr;
    // A NULL handle is an error only when there was a text for it; without a text it means "not
    // given".
    if (Texts[I] != nullptr && *Outs[I] == nullptr) {
      PrintDriver1(STR_GEN_INV_HANDLE, u"connect", Texts[I]);
      return FALSE;
    }
  }
  if (*Second != nullptr && !HandleCarries(*Second, &EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    PrintDriver1(STR_GEN_INV_HANDLE, u"connect", Texts[1]);
    return FALSE;
  }
  return TRUE;
}

} // namespace

EFI_STATUS ConnectRootBridges() {
  UINTN Count = 0;
  EFI_HANDLE *Bridges = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateHandleBuffer(
      ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Count, &Bridges);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN I = 0; I < Count; ++I) {
    // One bridge that fails does not stop the others, and the result is not kept. The connection
    // is not recursive, so it goes no deeper than the bridge itself.
    ModuleBootServices->ConnectController(Bridges[I], nullptr, nullptr, FALSE);
  }
  ModuleBootServices->FreePool(Bridges);
  return EFI_SUCCESS;
}

// Each round finds the handle that matches the longest part of the path and connects it with the
// unmatched rest, which should bring up a handle one step deeper for the next round. For a root
// bridge, a PCI function and a disk that can take three rounds; the last one connects the disk
// itself.
EFI_STATUS ConnectAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Previous = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  do {
    // Every round starts again from the full path, since LocateDevicePath moves Remaining past the
    // nodes it matched.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    EFI_HANDLE Handle = nullptr;
    Status =
        ModuleBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The same handle twice: no driver made the next one.
    if (Handle == Previous) {
      return EFI_NOT_FOUND;
    }
    Previous = Handle;
    // The remaining path lets a bus driver create just the child that the path needs.
    Status = ModuleBootServices->ConnectController(Handle, nullptr, Remaining, FALSE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (IsEndOfPath(Remaining)) {
      break;
    }
  } while (TRUE);
  return Status;
}

EFI_STATUS ConnectVariableDevicePaths(const CHAR16 *VariableName) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadGlobalVariableIntoPool(VariableName, &Value, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<UINT8> Guard(static_cast<UINT8 *>(Value));
  BOOLEAN Connected = FALSE;
  auto *Rest = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value);
  while (Rest != nullptr) {
    UINTN InstanceSize = 0;
    // Rest moves on to the following instance and becomes NULL after the last one, which ends the
    // loop.
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Instance(TakeNextPathInstance(&Rest, &InstanceSize));
    if (!Instance) {
      return EFI_UNSUPPORTED;
    }
    EFI_DEVICE_PATH_PROTOCOL *Node = Instance.Get();
    while (!IsEndTypeNode(Node)) {
      Node = StepToNextNode(Node);
    }
    // An instance out of a longer list may close with an end-of-instance node. Making it the end
    // of the whole path gives the firmware a complete path of one instance.
    WriteEndOfPathNode(Node);
    if (StartsWithUsbClassNode(Instance.Get())) {
      Status = ConnectThroughUsbHosts(Instance.Get(), &Connected);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else if (!EFI_ERROR(ConnectAlongDevicePath(Instance.Get()))) {
      Connected = TRUE;
    }
  }
  // One connected instance is enough: with three instances of which two fail, the variable still
  // counts as connected.
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN ConnectConsoleVariables() {
  BOOLEAN All = TRUE;
  for (const CHAR16 *Name : kConsoleVariables) {
    // A failure is remembered but the remaining variables are still tried, so one unset variable
    // makes the result FALSE without keeping the other consoles unconnected.
    if (EFI_ERROR(ConnectVariableDevicePaths(Name))) {
      All = FALSE;
    }
  }
  return All;
}

namespace {

EFI_STATUS ConnectHandles(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive,
                          BOOLEAN ShowResults, BOOLEAN BothGiven) {
  EFI_HANDLE DriverList[2] = {Driver, nullptr};
  // ConnectController takes a driver list that ends with NULL; no list at all leaves the choice of
  // drivers to the firmware.
  EFI_HANDLE *Drivers = Driver != nullptr ? DriverList : nullptr;
  auto Report = [&](EFI_HANDLE Handle, EFI_STATUS Status) {
    // A failure is printed only when the user named both handles. In a run over all handles most
    // failures would merely mean that no driver fits.
    if ((ShowResults && !EFI_ERROR(Status)) || BothGiven) {
      PrintDriver1(STR_HANDLE_RESULT, u"Connect", GetHandleIndex(Handle), Status);
    }
  };
  if (Controller != nullptr) {
    EFI_STATUS Status =
        ModuleBootServices->ConnectController(Controller, Drivers, nullptr, Recursive);
    Report(Controller, Status);
    return EFI_ERROR(Status) ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  BOOLEAN Any = FALSE;
  PoolPointer<EFI_HANDLE> Handles(LocateHandleArray(&EFI_DEVICE_PATH_PROTOCOL_GUID));
  for (UINTN I = 0; Handles && Handles[I] != nullptr; ++I) {
    EFI_STATUS Status =
        ModuleBootServices->ConnectController(Handles[I], Drivers, nullptr, Recursive);
    Report(Handles[I], Status);
    Any = Any || !EFI_ERROR(Status);
  }
  return Any ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// One handle is the driver when it carries a driver binding, else the controller; two are the
// controller and the driver.
EFI_STATUS ResolveConnectHandles(EFI_HANDLE First, EFI_HANDLE Second, BOOLEAN Recursive,
                                 BOOLEAN ShowResults) {
  EFI_HANDLE Controller = First;
  EFI_HANDLE Driver = Second;
  // A single handle with a driver binding moves to the driver's place and leaves the controller
  // NULL, so that driver is tried on every handle with a device path.
  if (First != nullptr && Second == nullptr &&
      HandleCarries(First, &EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    Controller = nullptr;
    Driver = First;
  }
  return ConnectHandles(Controller, Driver, Recursive, ShowResults,
                        First != nullptr && Second != nullptr);
}

} // namespace

SHELL_STATUS EFIAPI ConnectCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDriver1Command(u"connect", kConnectOptions, TRUE, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  BOOLEAN Consoles = Arguments.Has(u"-c");
  BOOLEAN Recursive = Arguments.Has(u"-r");
  // Count includes the command name: two handles make 3, -r leaves room for one handle (2) and -c
  // for none (1). One more is accepted while gDriver1InReconnect is set.
  if (Count > (gDriver1InReconnect ? 4U : 3U) || (Consoles && Count > 1) ||
      (Recursive && Count > 2) || (Recursive && Consoles)) {
    PrintDriver1(STR_GEN_TOO_MANY, u"connect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Consoles) {
    return ConnectConsoleVariables() ? SHELL_SUCCESS : SHELL_DEVICE_ERROR;
  }
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  if (!ReadConnectHandles(Arguments, &First, &Second)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(ResolveConnectHandles(First, Second, Recursive, TRUE))) {
    PrintDriver1(STR_CONNECT_NONE);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
