// The Debug1 command set's registration: its command table in registration order, the alias
// "mem" and bcfg. A command joins with one row here once its handler is built; a command that
// is not built is left out rather than faked.
#include "shell/debug/Debug1Commands.h"

#include "shell/core/registry/CommandSetFrame.h"
#include "shell/debug/bcfg/BcfgCommand.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"

namespace {

constexpr UINT32 kDebug1ProfileBit = 1; // mask bit 0x02

// Registration order: setsize, comp, mode, memmap, eficompress, efidecompress, dmem, loadpcirom,
// mm, setvar, sermode, pci, smbiosview, dmpstore, dblk, edit, hexedit. Every command may set
// lasterror.
const CommandDefinition kDebug1Commands[] = {
    {u"setsize", SetSizeCommand, TRUE, STR_GET_HELP_SETSIZE},
    {u"comp", CompCommand, TRUE, STR_GET_HELP_COMP},
    {u"mode", ModeCommand, TRUE, STR_GET_HELP_MODE},
    {u"memmap", MemMapCommand, TRUE, STR_GET_HELP_MEMMAP},
    {u"eficompress", EfiCompressCommand, TRUE, STR_GET_HELP_EFICOMPRESS},
    {u"efidecompress", EfiDecompressCommand, TRUE, STR_GET_HELP_EFIDECOMPRESS},
    {u"dmem", DmemCommand, TRUE, STR_GET_HELP_DMEM},
    {u"loadpcirom", LoadPciRomCommand, TRUE, STR_GET_HELP_LOADPCIROM},
    {u"mm", MmCommand, TRUE, STR_GET_HELP_MM},
    {u"setvar", SetVarCommand, TRUE, STR_GET_HELP_SETVAR},
    {u"sermode", SerModeCommand, TRUE, STR_GET_HELP_SERMODE},
    {u"pci", PciCommand, TRUE, STR_GET_HELP_PCI},
    {u"smbiosview", SmbiosViewCommand, TRUE, STR_GET_HELP_SMBIOSVIEW},
    {u"dmpstore", DmpStoreCommand, TRUE, STR_GET_HELP_DMPSTORE},
    {u"dblk", DblkCommand, TRUE, STR_GET_HELP_DBLK},
    {u"edit", EditCommand, TRUE, STR_GET_HELP_EDIT},
    {u"hexedit", HexEditCommand, TRUE, STR_GET_HELP_HEXEDIT},
    {nullptr, nullptr, FALSE, 0},
};

const AliasDefinition kDebug1Aliases[] = {{u"dmem", u"mem"}, {nullptr, nullptr}};

} // namespace

EFI_STATUS EFIAPI RegisterDebug1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if ((kShellProfileMask & (1u << kDebug1ProfileBit)) == 0) {
    return EFI_SUCCESS;
  }
  const CommandSetDefinition Set = {
      .Level = 0,
      .ProfileBit = kDebug1ProfileBit,
      .Profile = u"Debug1",
      .PackageListGuid = &Debug1PackageListGuid,
      .Strings = reinterpret_cast<const HiiPackageBlock *>(Debug1StringPackages),
      .GetManName = GetDebug1ManName,
      .Commands = kDebug1Commands,
      .Aliases = kDebug1Aliases,
      .HelpOnlyWhenInteractive = FALSE,
  };
  EFI_STATUS Status = ConstructCommandSet(Set, &gDebug1HiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The first profile set to come installs bcfg; its result does not concern this set.
  InstallBcfgCommand(ImageHandle, SystemTable, u"Debug1");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterDebug1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  DestructCommandSet(&gDebug1HiiHandle);
  RemoveBcfgStrings();
  return EFI_SUCCESS;
}
