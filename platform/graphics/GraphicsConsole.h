// The graphics console driver: a driver-model driver that puts the console's text output on the
// display's handle, in the modes the console tokens give. Start takes the graphics output
// (opened by driver), sets the graphics mode of tokens 36 and 37 (video resolution) when the
// display has it and is in another, tells the console which text modes that resolution gives,
// sets the text mode of tokens 21 and 22 (columns and rows; 80x25 when none fits) and installs the
// text output; Stop takes the text output away. So a disconnect and connect of the display's
// handle, as setup does after it changed the graphics mode, restarts the console in the mode the
// tokens hold then.
#pragma once

#include "platform/core/Platform.h"
#include "uefi/protocol/GraphicsOutput.h"

namespace platform {

// The u32 value of a dynamic PCD token through the vendor PCD protocol; 0 without it.
UINT32 ReadConsoleToken(EFI_BOOT_SERVICES &Bs, UINTN Token);

// Installs the driver (binding on a handle of its own) and connects it to Display, the handle
// with Gop and the console's input and output.
void StartGraphicsConsole(Platform &P, EFI_HANDLE Display, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop);

} // namespace platform
