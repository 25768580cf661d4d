// The text console drawn onto the frame buffer once an image uses graphics, as a firmware's
// graphics console shows its text: 8x16 cells centred in the mode, colours from the cells'
// attributes. Only cells that changed since they were last drawn are drawn, so graphics an image
// puts elsewhere stay. The console's text output members (OutputString, ClearScreen, SetMode,
// Reset) are wrapped while this is on, so that every change of the text screen reaches the frame
// buffer; the text screen is read through the console's screen dump.
#pragma once

#include "uefi/protocol/GraphicsOutput.h"

namespace platform {

struct Platform;

// Off, for a new platform: nothing drawn, no member wrapped. Takes the console's text output
// protocol from P's system table, so it runs right after the console started.
void ResetTextOnFrameBuffer(Platform &P);

// An image used graphics: turns the drawing on (the first time) and draws what changed. Cleared:
// the frame buffer was just cleared (a mode was set), so every cell that is not blank is drawn.
void NoteGraphicsUse(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, bool Cleared);

} // namespace platform
