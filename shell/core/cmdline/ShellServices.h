// The command-line processor bound to the shell's own services.
#pragma once

// Makes RunCommandLine use the shell's registry, environment, mappings, files, console adapters
// and script engine. Image files and variable redirection fail with EFI_UNSUPPORTED until the
// image start and the variable file exist.
void BindShellProcessorServices();
