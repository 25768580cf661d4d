// The command-line processor bound to the shell's own services.
#pragma once

// Makes RunCommandLine use the shell's registry, environment, mappings, files, console adapters
// and script engine; image files start with their command line. The processor's messages are the
// shell core's strings: they are published here when the shell has not published them yet.
void BindShellProcessorServices();
