// The graphics output protocol: its modes, the block transfers' edges (bounds, row pitch,
// overlapping copies), and the text console drawn onto the frame buffer once graphics are used.
#include "platform/graphics/GraphicsOutput.h"
#include "pi/VendorPcd.h"
#include "platform/console/Console.h"
#include "platform/pcd/PcdStandIn.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// The reserved byte is left out, so pixels match on colour alone.
bool Same(const Pixel &A, const Pixel &B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

// SetUp runs before each test body. A fatal assertion there keeps the body from running, so Gop
// and P are set wherever a test uses them.
struct GraphicsTest : ::testing::Test {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  platform::Platform *P = nullptr;
  void SetUp() override {
    P = &platform::CreatePlatform();
    VOID *Found = nullptr;
    ASSERT_EQ(P->BootServices.LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &Found),
              EFI_SUCCESS);
    Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Found);
  }
  // Reads frame buffer memory directly, so Blt is checked by something other than itself. Base and
  // row pitch are fetched on each call and so follow a SetMode. With a pitch of 640, At(639, 479)
  // is index 479 * 640 + 639 = 307199, the last pixel of 640x480.
  Pixel At(UINTN X, UINTN Y) {
    auto *Frame = reinterpret_cast<Pixel *>(Gop->Mode->FrameBufferBase);
    return Frame[Y * Gop->Mode->Info->PixelsPerScanLine + X];
  }
};

TEST_F(GraphicsTest, ModesAreQueriedAndSetWithTheFrameBufferToMatch) {
  ASSERT_GE(Gop->Mode->MaxMode, 3u);
  for (UINT32 M = 0; M < Gop->Mode->MaxMode; ++M) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    ASSERT_EQ(Gop->QueryMode(Gop, M, &Size, &Info), EFI_SUCCESS);
    EXPECT_EQ(Size, sizeof *Info);
    ASSERT_EQ(Gop->SetMode(Gop, M), EFI_SUCCESS);
    EXPECT_EQ(Gop->Mode->Mode, M);
    EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, Info->HorizontalResolution);
    EXPECT_EQ(Gop->Mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    // The size counts the pitch, not the visible width, at 4 bytes a pixel.
    EXPECT_EQ(Gop->Mode->FrameBufferSize,
              UINTN(Info->PixelsPerScanLine) * Info->VerticalResolution * 4);
    // QueryMode hands over a pool buffer that the caller has to free, one for each mode asked
    // about.
    P->BootServices.FreePool(Info);
  }
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  // Modes are numbered from 0, so MaxMode is the first number that names none. The two members
  // refuse it with different status codes.
  EXPECT_EQ(Gop->QueryMode(Gop, Gop->Mode->MaxMode, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop->SetMode(Gop, Gop->Mode->MaxMode), EFI_UNSUPPORTED);
}

TEST_F(GraphicsTest, TransfersOutsideTheScreenOrWithABadPitchAreRefused) {
  ASSERT_EQ(Gop->SetMode(Gop, 0), EFI_SUCCESS); // 640x480
  Pixel Colour = {1, 2, 3, 0};
  std::vector<Pixel> Buffer(64 * 64);
  struct Case {
    const char *Name;
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Op;
    UINTN Sx, Sy, Dx, Dy, W, H, Delta;
  };
  // Each case breaks one rule, mostly by the smallest step: 630 + 11 = 641 columns, 479 + 2 = 481
  // rows, 600 + 41 = 641 columns, 470 + 11 = 481 rows. A row of 8 pixels takes 32 bytes, so a
  // pitch of 28 is too short, and 34 is long enough but no multiple of 4.
  const Case Cases[] = {
      {"fill past the right edge", EfiBltVideoFill, 0, 0, 630, 0, 11, 1, 0},
      {"fill past the bottom", EfiBltVideoFill, 0, 0, 0, 479, 1, 2, 0},
      {"empty rectangle", EfiBltVideoFill, 0, 0, 0, 0, 0, 5, 0},
      {"read past the edge", EfiBltVideoToBltBuffer, 600, 0, 0, 0, 41, 1, 0},
      {"pitch shorter than a row", EfiBltBufferToVideo, 0, 0, 0, 0, 8, 2, 4 * 7},
      {"pitch not whole pixels", EfiBltBufferToVideo, 0, 0, 0, 0, 8, 2, 4 * 8 + 2},
      {"copy to past the edge", EfiBltVideoToVideo, 0, 0, 0, 470, 4, 11, 0},
      {"no such operation", EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, 0},
  };
  for (const Case &C : Cases) {
    // A fill reads a single pixel as its colour; the other operations get the whole buffer.
    Pixel *B = C.Op == EfiBltVideoFill ? &Colour : Buffer.data();
    EXPECT_EQ(Gop->Blt(Gop, B, C.Op, C.Sx, C.Sy, C.Dx, C.Dy, C.W, C.H, C.Delta),
              EFI_INVALID_PARAMETER)
        << C.Name;
  }
  EXPECT_TRUE(Same(At(639, 479), Pixel{0, 0, 0, 0})) << "nothing drawn";
  // 639 + 1 and 479 + 1 equal the resolution exactly, so the bounds check has to accept an end
  // that touches the edge.
  EXPECT_EQ(Gop->Blt(Gop, &Colour, EfiBltVideoFill, 0, 0, 639, 479, 1, 1, 0), EFI_SUCCESS);
  EXPECT_TRUE(Same(At(639, 479), Colour));
}

TEST_F(GraphicsTest, OverlappingCopiesMoveTheBlockWhole) {
  ASSERT_EQ(Gop->SetMode(Gop, 0), EFI_SUCCESS);
  // A column of distinct rows, copied one row down and one row up over itself.
  for (UINT8 Y = 0; Y < 10; ++Y) {
    // Blue holds the row number, so a row overwritten before it was copied shows up as the wrong
    // number.
    Pixel Row = {Y, UINT8(Y * 2), 0x40, 0};
    ASSERT_EQ(Gop->Blt(Gop, &Row, EfiBltVideoFill, 0, 0, 5, 100 + Y, 20, 1, 0), EFI_SUCCESS);
  }
  // Rows 100 to 109 go to 101 to 110. Copying from the top would overwrite row 101 before it is
  // read and smear the first row downwards, so the last row has to go first.
  ASSERT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, 5, 100, 7, 101, 20, 10, 0), EFI_SUCCESS);
  for (UINT8 Y = 0; Y < 10; ++Y) {
    EXPECT_TRUE(Same(At(7, 101 + Y), Pixel{Y, UINT8(Y * 2), 0x40, 0})) << int(Y);
    // Columns 7 and 26 are the first and last of the 20 copied.
    EXPECT_TRUE(Same(At(26, 101 + Y), Pixel{Y, UINT8(Y * 2), 0x40, 0})) << int(Y);
  }
  // Now the block moves up, from rows 101 to 110 to rows 99 to 108. Here the top row has to go
  // first, since starting at the bottom would overwrite row 108 before it is read.
  ASSERT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, 7, 101, 3, 99, 20, 10, 0), EFI_SUCCESS);
  for (UINT8 Y = 0; Y < 10; ++Y) {
    EXPECT_TRUE(Same(At(3, 99 + Y), Pixel{Y, UINT8(Y * 2), 0x40, 0})) << int(Y);
  }
}

TEST_F(GraphicsTest, TextIsDrawnOnceAProgramUsesGraphics) {
  ASSERT_EQ(Gop->SetMode(Gop, 0), EFI_SUCCESS); // 640x480: 80x25 cells from row 40
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = P->SystemTable.ConOut;
  ASSERT_EQ(Out->SetAttribute(Out, 0x1F), EFI_SUCCESS); // white on blue
  ASSERT_EQ(Out->OutputString(Out, u"H"), EFI_SUCCESS);
  // The cell at the top left: a blue background with white dots of the glyph in it.
  bool White = false, Blue = false;
  // 25 rows of 16 lines take 400 of 480, which leaves 40 above. 80 columns of 8 fill all 640
  // pixels, so there is no margin on the left.
  for (UINTN Y = 40; Y < 56; ++Y) {
    for (UINTN X = 0; X < 8; ++X) {
      Pixel Px = At(X, Y);
      White = White || (Px.Red == 0xFF && Px.Green == 0xFF && Px.Blue == 0xFF);
      Blue = Blue || (Px.Red == 0 && Px.Green == 0 && Px.Blue != 0);
    }
  }
  EXPECT_TRUE(White);
  EXPECT_TRUE(Blue);
  // Graphics drawn where no text changed stay.
  Pixel Green = {0, 0xFF, 0, 0};
  // The square lies inside the text area, in row 16 (260 / 16) and columns 37 and 38, so redrawing
  // every cell would wipe it out.
  ASSERT_EQ(Gop->Blt(Gop, &Green, EfiBltVideoFill, 0, 0, 300, 300, 10, 10, 0), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"i"), EFI_SUCCESS);
  EXPECT_TRUE(Same(At(305, 305), Green));
}

// The console as the display's driver: it starts in the mode the tokens give, leaves the handle
// when disconnected, and comes back in the mode the tokens give then.
TEST(GraphicsConsole, ReconnectingTheDisplayRestartsTheConsoleInTheTokensMode) {
  std::string Error;
  platform::ConsoleConfig Script;
  Script.Kind = platform::ConsoleKind::Script;
  ASSERT_TRUE(platform::ConfigureConsole(Script, Error)) << Error;
  platform::PcdConfig Pcd;
  // Tokens 36 and 37 give the resolution, 21 and 22 the text columns and rows. They are configured
  // before CreatePlatform because the console starts in their mode.
  Pcd.Values = {{36, 1024}, {37, 768}, {21, 128}, {22, 40}};
  ASSERT_TRUE(platform::ConfigurePcd(Pcd, Error)) << Error;
  platform::Platform &P = platform::CreatePlatform();
  EFI_BOOT_SERVICES &Bs = P.BootServices;
  EFI_HANDLE Display = P.SystemTable.ConsoleOutHandle;
  ASSERT_NE(Display, nullptr);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  ASSERT_EQ(Bs.HandleProtocol(Display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                              reinterpret_cast<VOID **>(&Gop)),
            EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = P.SystemTable.ConOut;
  VENDOR_PCD_PROTOCOL *Tokens = nullptr;
  ASSERT_EQ(
      Bs.LocateProtocol(&VENDOR_PCD_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Tokens)),
      EFI_SUCCESS);
  auto Size = [&] {
    UINTN Columns = 0, Rows = 0;
    Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &Rows);
    return std::to_string(Gop->Mode->Info->HorizontalResolution) + "x" +
           std::to_string(Gop->Mode->Info->VerticalResolution) + " " + std::to_string(Columns) +
           "x" + std::to_string(Rows);
  };
  // The tokens are written between disconnect and connect, since the console takes its mode from
  // them when it starts.
  auto Restart = [&](UINT32 Width, UINT32 Height, UINT32 Columns, UINT32 Rows) {
    VOID *Text = nullptr;
    EXPECT_EQ(Bs.DisconnectController(Display, nullptr, nullptr), EFI_SUCCESS);
    // EFI_UNSUPPORTED means that the handle is still live and only lacks the protocol; a retired
    // handle would give EFI_INVALID_PARAMETER.
    EXPECT_EQ(Bs.HandleProtocol(Display, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Text),
              EFI_UNSUPPORTED);
    Tokens->Set32ByNumber(36, Width);
    Tokens->Set32ByNumber(37, Height);
    Tokens->Set32ByNumber(21, Columns);
    Tokens->Set32ByNumber(22, Rows);
    EXPECT_EQ(Bs.ConnectController(Display, nullptr, nullptr, TRUE), EFI_SUCCESS);
    EXPECT_EQ(Bs.HandleProtocol(Display, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Text),
              EFI_SUCCESS);
    // The restarted console has the same interface address, so pointers taken earlier, such as
    // Out, still serve.
    EXPECT_EQ(Text, Out);
  };
  EXPECT_EQ(Size(), "1024x768 128x40");
  // Connecting again while it runs changes nothing.
  EXPECT_EQ(Bs.ConnectController(Display, nullptr, nullptr, TRUE), EFI_NOT_FOUND);

  Restart(800, 600, 100, 31);
  EXPECT_EQ(Size(), "800x600 100x31");
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 3, &Columns, &Rows), EFI_UNSUPPORTED) << "128x40 needs 1024x768";
  // A text mode the display cannot show falls back to 80 x 25; a resolution it has not keeps
  // the mode it is in.
  Restart(800, 600, 128, 40);
  EXPECT_EQ(Size(), "800x600 80x25");
  Restart(1920, 1080, 100, 31);
  // Resolution and text size are judged separately: 1920x1080 is refused, yet 100x31 takes effect,
  // as it needs only 800x496 pixels.
  EXPECT_EQ(Size(), "800x600 100x31");

  // The configuration outlives this test's platform, so the defaults are put back for tests that
  // run later in the same process.
  ASSERT_TRUE(platform::ConfigurePcd({}, Error));
  ASSERT_TRUE(platform::ConfigureConsole({}, Error));
}

} // namespace
