// Drawing a console screen on an ANSI terminal.
#include "platform/console/TerminalRenderer.h"

#include "platform/core/Utf.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

std::string TerminalRenderer::Sgr(uint8_t Attribute) {
  // UEFI numbers its colours blue-green-red; ANSI red-green-blue.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int Foreground = Attribute & 0x0F;
  int Background = (Attribute >> 4) & 0x07;
  int Fg = (Foreground & 0x08 ? 90 : 30) + kAnsi[Foreground & 0x07];
  return "\x1b[0;" + std::to_string(Fg) + ";" + std::to_string(40 + kAnsi[Background]) + "m";
}

void TerminalRenderer::MoveTo(int Row, int Column) {
  if (Row == AtRow && Column == AtColumn) {
    return;
  }
  Out += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
  AtRow = Row;
  AtColumn = Column;
}

void TerminalRenderer::UseAttribute(uint8_t Attribute) {
  if (Current != Attribute) {
    Out += Sgr(Attribute);
    Current = Attribute;
  }
}

void TerminalRenderer::CellChanged(int Row, int Column, char16_t Char, uint8_t Attribute) {
  if (Row >= TermRows || Column >= TermColumns) {
    return; // outside the terminal: kept in the screen, not drawn
  }
  MoveTo(Row, Column);
  UseAttribute(Attribute);
  Out += Utf8FromUcs2(&Char, 1);
  // In the last column the terminal's cursor waits to wrap; position it afresh next time.
  AtColumn = Column + 1 >= TermColumns ? -1 : Column + 1;
}

void TerminalRenderer::ScrolledUp(uint8_t FillAttribute) {
  int Bottom = (Rows < TermRows ? Rows : TermRows) - 1;
  MoveTo(Bottom, 0);
  UseAttribute(FillAttribute); // the new line takes the background in force
  Out += "\n";
}

void TerminalRenderer::Cleared(uint8_t Attribute) {
  UseAttribute(Attribute);
  Out += "\x1b[2J";
  AtRow = AtColumn = -1;
}

void TerminalRenderer::Resized(int, int NewRows) {
  Rows = NewRows;
  // Scrolling stays inside the mode's rows when the terminal is taller.
  int Bottom = Rows < TermRows ? Rows : TermRows;
  Out += "\x1b[1;" + std::to_string(Bottom) + "r";
  AtRow = AtColumn = -1;
}

void TerminalRenderer::CursorChanged(int Row, int Column, bool Visible) {
  if (Row < TermRows && Column < TermColumns) {
    MoveTo(Row, Column);
  }
  if (CursorShown != int(Visible)) {
    Out += Visible ? "\x1b[?25h" : "\x1b[?25l";
    CursorShown = Visible;
  }
}

void TerminalRenderer::Flush() {
  size_t Done = 0;
  while (Done < Out.size()) {
    ssize_t N = ::write(Fd, Out.data() + Done, Out.size() - Done);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N <= 0) {
      break;
    }
    Done += size_t(N);
  }
  Out.clear();
}

} // namespace platform
