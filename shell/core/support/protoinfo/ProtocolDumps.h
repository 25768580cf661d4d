// The dump operations of the built-in GUID name table, one per protocol family. Each opens its
// protocol on Handle and returns a new pool text (the caller releases it), or NULL when the
// protocol cannot be opened, a format is missing or memory runs out.
#pragma once

#include "shell/core/support/protoinfo/GuidNames.h"

CHAR16 *EFIAPI DumpLoadedImage(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpDevicePathText(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpImageDevicePathText(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpOverrideDrivers(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpSupportedVersion(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpTextModes(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpGraphicsModes(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpEdidDiscovered(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpEdidActive(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpBlockMedia(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpRootBridgeResources(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpPciFunction(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpUsbInterface(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpInstructionSet(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpFirmwareImages(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpAdapterInformation(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpPartition(EFI_HANDLE Handle, BOOLEAN Verbose);

// The protocol's interface on Handle (GET_PROTOCOL, agent the image); NULL when absent.
VOID *OpenProtocolForDump(EFI_HANDLE Handle, const EFI_GUID *Guid);

// Appends the library string Id, formatted with the arguments, to *Text (a pool string or
// NULL, replaced by the longer one). FALSE (and *Text released) when the string is missing or
// memory runs out.
BOOLEAN EFIAPI AppendLibraryFormat(CHAR16 **Text, UINTN Id, ...);

// Appends Literal to *Text as AppendLibraryFormat does; FALSE (and *Text released) when memory
// runs out.
BOOLEAN AppendText(CHAR16 **Text, const CHAR16 *Literal);
