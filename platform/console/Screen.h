// The text screen behind a console: a grid of characters and attributes with a cursor, written
// the way a UEFI text console writes (CR, LF, backspace, wrapping at the last column, scrolling at
// the last row), reporting each change to an optional renderer, and dumped as text for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Receives the changes of a screen (the terminal draws them). All positions are 0-based.
class ScreenRenderer {
public:
  virtual ~ScreenRenderer() = default;
  virtual void CellChanged(int Row, int Column, char16_t Char, uint8_t Attribute) = 0;
  virtual void ScrolledUp(uint8_t FillAttribute) = 0; // the rows moved up by one
  virtual void Cleared(uint8_t Attribute) = 0;
  virtual void Resized(int Columns, int Rows) = 0;
  virtual void CursorChanged(int Row, int Column, bool Visible) = 0;
};

class Screen {
public:
  // The attribute bit that draws a character over two cells (the second holds a blank).
  static constexpr uint8_t kWideAttribute = 0x80;

  struct Cell {
    char16_t Char = u' ';
    uint8_t Attribute = 0x07;
  };

  // Sets the size and clears the screen with the current attribute; the cursor goes home.
  void Resize(int Columns, int Rows);
  void Clear();
  // Writes one character at the cursor: CR, LF and backspace move the cursor; other characters
  // are stored (over two cells with the wide attribute) and the cursor advances, wrapping and
  // scrolling. Control characters other than
  // those are not stored; the result is false for them.
  bool Put(char16_t Char);
  void SetAttribute(uint8_t Attribute) { Attribute_ = Attribute; }
  // Moves the cursor; false (and no move) outside the screen.
  bool MoveCursor(int Column, int Row);
  void ShowCursor(bool Visible);
  // Tells the renderer where the cursor is now (once per call, after a run of Put).
  void SyncCursor();

  void SetRenderer(ScreenRenderer *R) { Renderer = R; }

  int Columns() const { return Columns_; }
  int Rows() const { return Rows_; }
  int CursorColumn() const { return Column; }
  int CursorRow() const { return Row; }
  bool CursorVisible() const { return Visible; }
  uint8_t Attribute() const { return Attribute_; }
  const Cell &At(int R, int C) const { return Cells[size_t(R) * size_t(Columns_) + size_t(C)]; }

  // The dump format (one block per dump):
  //   == screen COLUMNSxROWS cursor COLUMN,ROW visible|hidden
  //   ROWS lines of text (UTF-8, trailing blanks removed)
  //   == attributes
  //   ROWS lines of two hex digits per cell (trailing cells of attribute 07 removed)
  std::string Dump() const;
  // The text rows of a dump alone, without trailing empty rows.
  std::string Text() const;

private:
  void LineFeed();
  std::string RowText(int R) const;
  Cell &CellAt(int R, int C) { return Cells[size_t(R) * size_t(Columns_) + size_t(C)]; }

  int Columns_ = 80, Rows_ = 25;
  int Column = 0, Row = 0;
  bool Visible = true;
  uint8_t Attribute_ = 0x07;
  std::vector<Cell> Cells = std::vector<Cell>(80 * 25);
  ScreenRenderer *Renderer = nullptr;
};

} // namespace platform
