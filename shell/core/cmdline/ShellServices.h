// The command-line processor bound to the shell's own services.
#pragma once

// Makes RunCommandLine use the shell's registry, environment, mappings, files, console adapters
// and script engine. Image files fail with EFI_UNSUPPORTED until images can be started.
void BindShellProcessorServices();
