// A test shell over one host scratch folder as fs0:: the mappings built, the real shell
// protocol instance and a parameters record installed and bound, fs0:\ current, and the
// parameters' streams on the console. Tests add their screen and commands on top.
#pragma once

#include "commonlib/hii/HiiProtocols.h"
#include "shell/core/ShellState.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/mapping/test/MappingTestPlatform.h"
#include "shell/core/support/lib/ShellBinding.h"

#include <string>

namespace shelltest {

struct ShellOnVolume : MappingPlatform {
  std::string Root;
  EFI_SHELL_PROTOCOL Shell{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};

  void SetUp() override {
    MappingPlatform::SetUp();
    // The processor's messages are the shell core's strings.
    ASSERT_EQ(FindHiiProtocols(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    Root = AddVolume(u"PciRoot(0x0)/Pci(0x1,0x0)");
    ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
    Shell = ShellProtocolInstance;
    ASSERT_EQ(P->BootServices.InstallMultipleProtocolInterfaces(
                  &ImageHandle, &EFI_SHELL_PROTOCOL_GUID, &Shell,
                  &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(BindShellInterfaces(ImageHandle), EFI_SUCCESS);
    ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
    Parameters.StdIn = &ConsoleStdInFile;
    Parameters.StdOut = &ConsoleStdOutFile;
    Parameters.StdErr = &ConsoleStdErrFile;
    CurrentShellState.ShellParameters = &Parameters;
  }
};

} // namespace shelltest
