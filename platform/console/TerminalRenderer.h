// Draws a console screen on an ANSI terminal: UEFI attributes as SGR colours, explicit cursor
// positioning, a scrolling region as high as the text mode, and the cursor's visibility.
#pragma once

#include "platform/console/Screen.h"

#include <string>

namespace platform {

class TerminalRenderer : public ScreenRenderer {
public:
  // Fd is where the escape sequences go; TerminalColumns/Rows clip what is drawn.
  TerminalRenderer(int Fd, int TerminalColumns, int TerminalRows)
      : Fd(Fd), TermColumns(TerminalColumns), TermRows(TerminalRows) {}

  void CellChanged(int Row, int Column, char16_t Char, uint8_t Attribute) override;
  void ScrolledUp(uint8_t FillAttribute) override;
  void Cleared(uint8_t Attribute) override;
  void Resized(int Columns, int Rows) override;
  void CursorChanged(int Row, int Column, bool Visible) override;

  // Writes what has been drawn since the last flush.
  void Flush();

  // The SGR sequence of a UEFI attribute.
  static std::string Sgr(uint8_t Attribute);

private:
  void MoveTo(int Row, int Column);
  void UseAttribute(uint8_t Attribute);

  int Fd;
  int TermColumns, TermRows;
  int Rows = 25;
  int AtRow = -1, AtColumn = -1; // where the terminal's cursor is; -1: unknown
  int Current = -1;              // the attribute in force on the terminal; -1: unknown
  int CursorShown = -1;
  std::string Out;
};

} // namespace platform
