// The platform's display: the graphics output protocol on the console handle, with several
// modes over one frame buffer in the platform's RAM (32-bit pixels, blue-green-red-reserved, no
// padding between rows), block transfers, and a screenshot of the frame buffer as PNG when the
// run ends.
//
// Start-up: the runner calls ConfigureGraphics with its options; CreatePlatform installs the
// protocol (InstallGraphicsOutput) after the console, on its output handle when there is one, in
// the mode that the video resolution tokens (36, 37) give; the console's text output on that
// handle is then the graphics console driver's (GraphicsConsole.h).
// Once an image asks for graphics (sets a mode or transfers a block), the text console is drawn
// onto the frame buffer as well, so that what it prints stays visible among the graphics.
#pragma once

#include "platform/core/Platform.h"
#include "uefi/protocol/GraphicsOutput.h"

#include <string>

namespace platform {

struct GraphicsConfig {
  std::string ScreenshotPath; // where the frame buffer goes as PNG at the end; empty: nowhere
};

// Takes the options for the next run; the screenshot is written when the process exits.
void ConfigureGraphics(const GraphicsConfig &Config);

// Builds the frame buffer in the mode of tokens 36 and 37 (the first when none has that
// resolution) and installs the protocol.
void InstallGraphicsOutput(Platform &P);

// The protocol InstallGraphicsOutput installed.
EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput();

// Writes the frame buffer of the current mode to the configured screenshot file (once; later
// calls do nothing). False with the reason in Error when it cannot.
bool WriteScreenshot(std::string &Error);

} // namespace platform
