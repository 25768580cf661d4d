// The graphics output protocol: modes, the frame buffer and block transfers.
#include "platform/graphics/GraphicsOutput.h"

#include "platform/core/Memory.h"
#include "platform/graphics/GraphicsConsole.h"
#include "platform/graphics/Png.h"
#include "platform/graphics/TextOnFrameBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

struct Resolution {
  UINT32 Width;
  UINT32 Height;
};

// The modes, smallest first (the console's 80x25, 100x31 and 128x40 text in 8 x 19 cells); the
// frame buffer is sized for the largest.
constexpr Resolution kModes[] = {{640, 480}, {800, 600}, {1024, 768}};
// A mode number is an index into kModes, so valid modes are 0 to kModeCount - 1, here 0 to 2.
constexpr UINT32 kModeCount = sizeof kModes / sizeof kModes[0];
constexpr UINTN kPixel = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

// Protocol points to Mode and Mode points to Info, so Select changes what callers see by writing
// in place. The object must therefore never move.
struct State {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  EFI_HANDLE Handle = nullptr;
  std::string ScreenshotPath;
  bool ScreenshotWritten = false;
  bool AtExit = false;
};

// Allocated once and never deleted, so the exit handler can still read the screenshot path while
// static objects are being destroyed.
State &S() {
  static State *Instance = new State;
  return *Instance;
}

// Does not check Mode; callers pass an index below kModeCount. A scan line is exactly as long as
// the visible width, so rows follow each other without padding.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(UINT32 Mode) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  Info.Version = 0;
  Info.HorizontalResolution = kModes[Mode].Width;
  Info.VerticalResolution = kModes[Mode].Height;
  Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Info.PixelsPerScanLine = kModes[Mode].Width;
  return Info;
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels() {
  return reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(S().Mode.FrameBufferBase);
}

// Needs a valid mode and an allocated frame buffer, as it clears the memory at once. Only the part
// the mode uses is cleared: for mode 0, 640 * 480 * 4 = 1,228,800 bytes.
void Select(UINT32 Mode) {
  State &St = S();
  St.Mode.Mode = Mode;
  St.Info = InfoOf(Mode);
  St.Mode.FrameBufferSize = UINTN(St.Info.PixelsPerScanLine) * St.Info.VerticalResolution * kPixel;
  std::memset(Pixels(), 0, St.Mode.FrameBufferSize);
}

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                            UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (This != &S().Protocol || SizeOfInfo == nullptr || Info == nullptr ||
      ModeNumber >= kModeCount) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  // From pool, because the caller releases it with FreePool, as GraphicsModeOf does. On failure
  // neither output parameter has been written.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, sizeof **Info, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer) = InfoOf(ModeNumber);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  *SizeOfInfo = sizeof **Info;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  if (This != &S().Protocol) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= kModeCount) {
    return EFI_UNSUPPORTED;
  }
  Select(ModeNumber);
  // After Select, so that the text is laid out for the new resolution; true says the frame buffer
  // is now black and the text on it has to be drawn again.
  NoteGraphicsUse(This, true);
  return EFI_SUCCESS;
}

// True when the rectangle lies inside a surface of Width x Height.
bool Inside(UINTN X, UINTN Y, UINTN Width, UINTN Height, UINTN SurfaceWidth, UINTN SurfaceHeight) {
  // Compares with what is left of the surface instead of adding, as X + Width could wrap around.
  // With X = 600 and Width = 100 on 640 columns, 100 <= 40 fails; X <= SurfaceWidth comes first so
  // that the subtraction cannot wrap.
  return X <= SurfaceWidth && Width <= SurfaceWidth - X && Y <= SurfaceHeight &&
         Height <= SurfaceHeight - Y;
}

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                      UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                      UINTN Delta) {
  State &St = S();
  if (This != &St.Protocol || BltOperation >= EfiGraphicsOutputBltOperationMax || Width == 0 ||
      Height == 0 || (BltOperation != EfiBltVideoToVideo && BltBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN ScreenWidth = St.Info.HorizontalResolution;
  const UINTN ScreenHeight = St.Info.VerticalResolution;
  const UINTN Line = St.Info.PixelsPerScanLine;
  // Delta is the length of a row of BltBuffer in bytes; 0 means the rows are packed, so a width of
  // 100 gives 400. It must be whole pixels and hold at least Width of them, since BufferLine below
  // counts in pixels.
  if (Delta == 0) {
    Delta = Width * kPixel;
  }
  if (Delta % kPixel != 0 || Delta / kPixel < Width) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN BufferLine = Delta / kPixel;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Video = Pixels();
  switch (BltOperation) {
  case EfiBltVideoFill:
    if (!Inside(DestinationX, DestinationY, Width, Height, ScreenWidth, ScreenHeight)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Y = 0; Y < Height; ++Y) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Row = Video + (DestinationY + Y) * Line + DestinationX;
      for (UINTN X = 0; X < Width; ++X) {
        // A fill reads just the first pixel of BltBuffer.
        Row[X] = *BltBuffer;
      }
    }
    break;
  case EfiBltVideoToBltBuffer:
    if (!Inside(SourceX, SourceY, Width, Height, ScreenWidth, ScreenHeight)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Y = 0; Y < Height; ++Y) {
      // The destination coordinates address the caller's buffer here and the source ones the
      // screen, so only the source is checked against the screen. EfiBltBufferToVideo is the
      // mirror image.
      std::memcpy(BltBuffer + (DestinationY + Y) * BufferLine + DestinationX,
                  Video + (SourceY + Y) * Line + SourceX, Width * kPixel);
    }
    break;
  case EfiBltBufferToVideo:
    if (!Inside(DestinationX, DestinationY, Width, Height, ScreenWidth, ScreenHeight)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Y = 0; Y < Height; ++Y) {
      std::memcpy(Video + (DestinationY + Y) * Line + DestinationX,
                  BltBuffer + (SourceY + Y) * BufferLine + SourceX, Width * kPixel);
    }
    break;
  case EfiBltVideoToVideo:
    if (!Inside(SourceX, SourceY, Width, Height, ScreenWidth, ScreenHeight) ||
        !Inside(DestinationX, DestinationY, Width, Height, ScreenWidth, ScreenHeight)) {
      return EFI_INVALID_PARAMETER;
    }
    // Rows in the order that never reads a row already overwritten; memmove within a row.
    for (UINTN I = 0; I < Height; ++I) {
      // Moving 5 rows from row 10 to row 12 starts with 14 to 16, then 13 to 15, so row 14 is read
      // before 12 is copied onto it.
      UINTN Y = DestinationY > SourceY ? Height - 1 - I : I;
      std::memmove(Video + (DestinationY + Y) * Line + DestinationX,
                   Video + (SourceY + Y) * Line + SourceX, Width * kPixel);
    }
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  // False, because the block's pixels are to stay: only text cells that changed are drawn, except
  // on first use, when the text console starts drawing here.
  NoteGraphicsUse(This, false);
  return EFI_SUCCESS;
}

void ScreenshotAtExit() {
  std::string Error;
  if (!WriteScreenshot(Error)) {
    std::fprintf(stderr, "fwrun: --screenshot %s\n", Error.c_str());
  }
}

} // namespace

void ConfigureGraphics(const GraphicsConfig &Config) {
  State &St = S();
  St.ScreenshotPath = Config.ScreenshotPath;
  St.ScreenshotWritten = false;
  // An exit handler cannot be taken back, so AtExit keeps repeated calls from registering a second
  // one. The handler looks at the path when it runs; a later empty path turns it into a no-op.
  if (!St.ScreenshotPath.empty() && !St.AtExit) {
    St.AtExit = true;
    std::atexit(ScreenshotAtExit);
  }
}

void InstallGraphicsOutput(Platform &P) {
  State &St = S();
  St.Protocol = EFI_GRAPHICS_OUTPUT_PROTOCOL{
      .QueryMode = QueryMode,
      .SetMode = SetMode,
      .Blt = Blt,
      .Mode = &St.Mode,
  };
  // This also zeroes FrameBufferBase, so if the allocation below fails, WriteScreenshot can report
  // that there is no frame buffer.
  St.Mode = EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE{};
  St.Mode.MaxMode = kModeCount;
  St.Mode.Info = &St.Info;
  St.Mode.SizeOfInfo = sizeof St.Info;
  const Resolution &Largest = kModes[kModeCount - 1];
  // 1024 * 768 * 4 bytes are 3,145,728, or 768 pages of 4 KiB. One allocation serves every mode,
  // so the base address never changes with the mode.
  UINTN Pages = EFI_SIZE_TO_PAGES(UINTN(Largest.Width) * Largest.Height * kPixel);
  EFI_PHYSICAL_ADDRESS Base = 0;
  if (EFI_ERROR(AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Base))) {
    return;
  }
  St.Mode.FrameBufferBase = Base;
  // The mode the video resolution tokens ask for, else the first.
  UINT32 Width = ReadConsoleToken(P.BootServices, 36);
  UINT32 Height = ReadConsoleToken(P.BootServices, 37);
  UINT32 Start = 0;
  // Start stays 0 unless a mode matches both numbers, which also covers tokens that read as 0.
  for (UINT32 M = 0; M < kModeCount; ++M) {
    Start = kModes[M].Width == Width && kModes[M].Height == Height ? M : Start;
  }
  Select(Start);
  ResetTextOnFrameBuffer(P);
  // On the console's handle, where programs look for the display of the text console.
  St.Handle = P.SystemTable.ConsoleOutHandle;
  if (EFI_ERROR(P.BootServices.InstallProtocolInterface(
          &St.Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &St.Protocol))) {
    St.Handle = nullptr;
    return;
  }
  // Without a console handle the install above created a new one, so the two differ and no
  // graphics console is started.
  if (P.SystemTable.ConsoleOutHandle == St.Handle) {
    StartGraphicsConsole(P, St.Handle, &St.Protocol);
  }
}

EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput() {
  return &S().Protocol;
}

bool WriteScreenshot(std::string &Error) {
  State &St = S();
  if (St.ScreenshotPath.empty() || St.ScreenshotWritten) {
    return true;
  }
  // Set before the attempt, so a failed write is not tried again at exit.
  St.ScreenshotWritten = true;
  if (St.Mode.FrameBufferBase == 0) {
    Error = "no frame buffer";
    return false;
  }
  return WritePng(St.ScreenshotPath, reinterpret_cast<const uint8_t *>(Pixels()),
                  St.Info.HorizontalResolution, St.Info.VerticalResolution,
                  St.Info.PixelsPerScanLine, Error);
}

} // namespace platform
