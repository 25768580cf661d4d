// The library list of the shell core test images: the service tables, then the command registry
// with the shell-wide collation.
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "shell/core/registry/CommandRegistry.h"

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {CommandRegistryConstructor, CommandRegistryDestructor},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);
