// Drawing the text screen onto the frame buffer.
#include "platform/graphics/TextOnFrameBuffer.h"

#include "platform/console/Console.h"
#include "platform/core/Platform.h"
#include "platform/core/Utf.h"
#include "platform/graphics/Font.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

struct Cell {
  char16_t Char = u' ';
  uint8_t Attribute = 0x07;
  bool operator==(const Cell &O) const { return Char == O.Char && Attribute == O.Attribute; }
};

struct State {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  bool Active = false;
  int Columns = 0;
  int Rows = 0;
  std::vector<Cell> Drawn; // what the frame buffer shows of each cell
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output = nullptr;
  EFI_TEXT_STRING OutputString = nullptr;
  EFI_TEXT_CLEAR_SCREEN ClearScreen = nullptr;
  EFI_TEXT_SET_MODE SetMode = nullptr;
  EFI_TEXT_RESET Reset = nullptr;
};

State &S() {
  static State *Instance = new State;
  return *Instance;
}

// The text console's colours.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kPalette[16] = {
    {0x00, 0x00, 0x00, 0}, {0x98, 0x00, 0x00, 0}, {0x00, 0x98, 0x00, 0}, {0x98, 0x98, 0x00, 0},
    {0x00, 0x00, 0x98, 0}, {0x98, 0x00, 0x98, 0}, {0x00, 0x98, 0x98, 0}, {0x98, 0x98, 0x98, 0},
    {0x30, 0x30, 0x30, 0}, {0xFF, 0x00, 0x00, 0}, {0x00, 0xFF, 0x00, 0}, {0xFF, 0xFF, 0x00, 0},
    {0x00, 0x00, 0xFF, 0}, {0xFF, 0x00, 0xFF, 0}, {0x00, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
};

// Reads the text screen from the console's dump: the size, the rows' text and attributes.
bool ReadScreen(int &Columns, int &Rows, std::vector<Cell> &Cells) {
  std::istringstream In(ConsoleScreenDump());
  std::string Line;
  if (!std::getline(In, Line) ||
      std::sscanf(Line.c_str(), "== screen %dx%d", &Columns, &Rows) != 2 || Columns <= 0 ||
      Rows <= 0) {
    return false;
  }
  Cells.assign(size_t(Columns) * size_t(Rows), Cell{});
  for (int R = 0; R < Rows && std::getline(In, Line); ++R) {
    std::u16string Text = Ucs2FromUtf8(Line);
    for (int C = 0; C < Columns && size_t(C) < Text.size(); ++C) {
      Cells[size_t(R) * size_t(Columns) + size_t(C)].Char = Text[size_t(C)];
    }
  }
  if (!std::getline(In, Line) || Line != "== attributes") {
    return false;
  }
  for (int R = 0; R < Rows && std::getline(In, Line); ++R) {
    for (int C = 0; C < Columns && size_t(C) * 2 + 1 < Line.size(); ++C) {
      Cells[size_t(R) * size_t(Columns) + size_t(C)].Attribute =
          uint8_t(std::stoul(Line.substr(size_t(C) * 2, 2), nullptr, 16));
    }
  }
  return true;
}

void DrawCell(int Row, int Column, const Cell &C) {
  State &St = S();
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info = *St.Gop->Mode->Info;
  int Left = (int(Info.HorizontalResolution) - St.Columns * kCellWidth) / 2;
  int Top = (int(Info.VerticalResolution) - St.Rows * kCellHeight) / 2;
  Left = Left < 0 ? 0 : Left;
  Top = Top < 0 ? 0 : Top;
  int X0 = Left + Column * kCellWidth;
  int Y0 = Top + Row * kCellHeight;
  if (X0 + kCellWidth > int(Info.HorizontalResolution) ||
      Y0 + kCellHeight > int(Info.VerticalResolution)) {
    return; // a text mode larger than the graphics mode shows its top left
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground = kPalette[C.Attribute & 0x0F];
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background = kPalette[(C.Attribute >> 4) & 0x07];
  const uint8_t *Glyph = GlyphColumns(C.Char);
  auto *Frame = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(St.Gop->Mode->FrameBufferBase);
  for (int Y = 0; Y < kCellHeight; ++Y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Row = Frame + size_t(Y0 + Y) * Info.PixelsPerScanLine + X0;
    int Dot = (Y - 1) / 2; // each dot two pixels high, below a blank top line
    for (int X = 0; X < kCellWidth; ++X) {
      int GlyphColumn = X - 1;
      bool On = Glyph != nullptr && Y >= 1 && Dot < 7 && GlyphColumn >= 0 &&
                GlyphColumn < kGlyphColumns && (Glyph[GlyphColumn] >> Dot & 1) != 0;
      Row[X] = On ? Foreground : Background;
    }
  }
}

// Draws every cell that differs from what the frame buffer shows of it.
void Redraw() {
  State &St = S();
  int Columns = 0, Rows = 0;
  std::vector<Cell> Cells;
  if (!St.Active || !ReadScreen(Columns, Rows, Cells)) {
    return;
  }
  if (Columns != St.Columns || Rows != St.Rows) {
    St.Columns = Columns;
    St.Rows = Rows;
    St.Drawn.assign(Cells.size(), Cell{'?', 0xFF}); // a new grid: draw every cell
  }
  for (int R = 0; R < Rows; ++R) {
    for (int C = 0; C < Columns; ++C) {
      size_t I = size_t(R) * size_t(Columns) + size_t(C);
      if (!(Cells[I] == St.Drawn[I])) {
        DrawCell(R, C, Cells[I]);
        St.Drawn[I] = Cells[I];
      }
    }
  }
}

// Calls the console's own member, then draws what it changed. The members are only wrapped once
// the originals are taken, so a missing one is never called.
template <auto Member, typename... Args> EFI_STATUS CallAndRedraw(Args... A) {
  auto Original = S().*Member;
  if (Original == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Original(A...);
  Redraw();
  return Status;
}

EFI_STATUS EFIAPI DrawnOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return CallAndRedraw<&State::OutputString>(This, String);
}

EFI_STATUS EFIAPI DrawnClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return CallAndRedraw<&State::ClearScreen>(This);
}

EFI_STATUS EFIAPI DrawnSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  return CallAndRedraw<&State::SetMode>(This, ModeNumber);
}

EFI_STATUS EFIAPI DrawnReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  return CallAndRedraw<&State::Reset>(This, Extended);
}

} // namespace

void ResetTextOnFrameBuffer(Platform &P) {
  State &St = S();
  St = State{};
  // The console's own protocol, not whatever a shell puts in the system table later.
  St.Output = P.SystemTable.ConOut;
}

void NoteGraphicsUse(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, bool Cleared) {
  State &St = S();
  St.Gop = Gop;
  if (!St.Active && St.Output != nullptr) {
    St.Active = true;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St.Output;
    St.OutputString = Out->OutputString;
    St.ClearScreen = Out->ClearScreen;
    St.SetMode = Out->SetMode;
    St.Reset = Out->Reset;
    Out->OutputString = DrawnOutputString;
    Out->ClearScreen = DrawnClearScreen;
    Out->SetMode = DrawnSetMode;
    Out->Reset = DrawnReset;
    Cleared = true;
  }
  if (Cleared) {
    // What a cleared frame buffer shows: blanks on black.
    St.Drawn.assign(St.Drawn.size(), Cell{});
  }
  Redraw();
}

} // namespace platform
