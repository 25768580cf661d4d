// The network1 command set's frame: registration of ping and ifconfig under the network1
// profile, with the set's string package.
#include "shell/commands/network1/Network1Commands.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/network1/Network1Strings.h"

// Registers ping and ifconfig with the shell as one command set and removes them again, and gives
// their handlers two shared helpers. The package handle defined here ties these together:
// construction and destruction receive its address, and messages are looked up through it, so it
// must be set before a handler prints. Handlers start through StartNetwork1Command, and
// ReadInterfaceInfo fetches interface data of variable length.
EFI_HII_HANDLE gNetwork1HiiHandle = nullptr;

namespace {

constexpr UINT32 kNetwork1ProfileBit = 3; // mask bit 0x08

// The set is passed without a count, so the row of nulls marks its end; new commands go before it.
const CommandDefinition kNetwork1Commands[] = {
    {u"ping", PingCommand, TRUE, STR_GET_HELP_PING},
    {u"ifconfig", IfconfigCommand, TRUE, STR_GET_HELP_IFCONFIG},
    {nullptr, nullptr, FALSE, 0},
};

} // namespace

EFI_STATUS EFIAPI RegisterNetwork1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const CommandSetDefinition Set = {
      .Level = 0,
      .ProfileBit = kNetwork1ProfileBit,
      .Profile = u"network1",
      .PackageListGuid = &Network1PackageListGuid,
      .Strings = reinterpret_cast<const HiiPackageBlock *>(Network1StringPackages),
      .GetManName = GetShellCommandsManName,
      .Commands = kNetwork1Commands,
      .Aliases = nullptr,
      .HelpOnlyWhenInteractive = FALSE,
  };
  return ConstructCommandSet(Set, &gNetwork1HiiHandle);
}

EFI_STATUS EFIAPI UnregisterNetwork1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return DestructCommandSet(&gNetwork1HiiHandle);
}

BOOLEAN StartNetwork1Command(const CHAR16 *Command, const OptionDefinition *Table,
                             CommandArguments &Arguments) {
  return StartCommand(Command, Table, FALSE, FALSE, {&gNetwork1HiiHandle, STR_GEN_INVALID_ARG},
                      Arguments);
}

EFI_STATUS ReadInterfaceInfo(EFI_IP4_CONFIG2_PROTOCOL *Config,
                             EFI_IP4_CONFIG2_INTERFACE_INFO **Info) {
  UINTN Size = 0;
  EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  // A probe with size 0 should fail for lack of room. A success gives no usable size, so it is
  // turned into EFI_DEVICE_ERROR, and callers never see success without a buffer.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  PoolPointer<EFI_IP4_CONFIG2_INTERFACE_INFO> Buffer(
      static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(ObtainZeroedPool(Size)));
  if (Buffer.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size now holds what the probe asked for. If this call fails, Buffer frees the memory and *Info
  // stays untouched.
  Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Info = Buffer.Release();
  return EFI_SUCCESS;
}
