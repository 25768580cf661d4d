// The text screen behind a console.
#include "platform/console/Screen.h"

#include "platform/core/Utf.h"

#include <cstdio>

namespace platform {

// Keeps a grid of character cells and a cursor, and tells the Renderer, when there is one, how the
// cells change. Resize drops the old contents and ends in Clear, so the renderer hears of the new
// size before the clearing. Put writes cells and scrolls through LineFeed without reporting the
// cursor; Clear, MoveCursor and ShowCursor report it through SyncCursor. Text and Dump read the
// cells back and need no renderer.
void Screen::Resize(int NewColumns, int NewRows) {
  Columns_ = NewColumns;
  Rows_ = NewRows;
  Cells.assign(size_t(Columns_) * size_t(Rows_), Cell{});
  if (Renderer != nullptr) {
    Renderer->Resized(Columns_, Rows_);
  }
  Clear();
}

void Screen::Clear() {
  for (Cell &C : Cells) {
    C = {u' ', uint8_t(Attribute_ & 0x7F)};
  }
  Column = Row = 0;
  if (Renderer != nullptr) {
    Renderer->Cleared(Attribute_ & 0x7F);
  }
  SyncCursor();
}

// The column stays as it is, so starting a fresh line takes a '\r' as well. On the last row the
// cursor stays and the contents move up instead.
void Screen::LineFeed() {
  if (Row + 1 < Rows_) {
    ++Row;
    return;
  }
  // Scroll: the top row goes, a blank row in the current attribute comes in at the bottom.
  for (int R = 1; R < Rows_; ++R) {
    for (int C = 0; C < Columns_; ++C) {
      CellAt(R - 1, C) = CellAt(R, C);
    }
  }
  for (int C = 0; C < Columns_; ++C) {
    CellAt(Rows_ - 1, C) = {u' ', uint8_t(Attribute_ & 0x7F)};
  }
  if (Renderer != nullptr) {
    Renderer->ScrolledUp(Attribute_ & 0x7F);
  }
}

bool Screen::Put(char16_t Char) {
  switch (Char) {
  case u'\r':
    Column = 0;
    return true;
  case u'\n':
    LineFeed();
    return true;
  case u'\b':
    if (Column > 0) {
      --Column;
    }
    return true;
  default:
    break;
  }
  if (Char < 0x20 || Char == 0x7F || (Char >= 0xD800 && Char <= 0xDFFF)) {
    return false;
  }
  const uint8_t Colours = Attribute_ & 0x7F;
  if (Attribute_ & kWideAttribute) {
    // A wide glyph takes this cell and the next; one that does not fit goes to the next line.
    if (Column + 1 >= Columns_) {
      Column = 0;
      LineFeed();
    }
    // The blank half goes first, so the glyph is the last thing the renderer hears of. With 80
    // columns a glyph at column 78 fills 78 and 79, and the ++Column below then wraps.
    CellAt(Row, Column + 1) = {u' ', Colours};
    if (Renderer != nullptr) {
      Renderer->CellChanged(Row, Column + 1, u' ', Colours);
    }
    ++Column;
    CellAt(Row, Column - 1) = {Char, Colours};
    if (Renderer != nullptr) {
      Renderer->CellChanged(Row, Column - 1, Char, Colours);
    }
  } else {
    CellAt(Row, Column) = {Char, Colours};
    if (Renderer != nullptr) {
      Renderer->CellChanged(Row, Column, Char, Colours);
    }
  }
  // The wrap comes right after the last column is filled, not with the next character, so filling
  // the bottom right cell scrolls at once.
  if (++Column == Columns_) {
    Column = 0;
    LineFeed();
  }
  return true;
}

bool Screen::MoveCursor(int NewColumn, int NewRow) {
  if (NewColumn < 0 || NewRow < 0 || NewColumn >= Columns_ || NewRow >= Rows_) {
    return false;
  }
  Column = NewColumn;
  Row = NewRow;
  SyncCursor();
  return true;
}

void Screen::ShowCursor(bool Show) {
  Visible = Show;
  SyncCursor();
}

void Screen::SyncCursor() {
  if (Renderer != nullptr) {
    Renderer->CursorChanged(Row, Column, Visible);
  }
}

std::string Screen::RowText(int R) const {
  std::u16string Line;
  for (int C = 0; C < Columns_; ++C) {
    Line += At(R, C).Char;
  }
  size_t Last = Line.find_last_not_of(u' ');
  Line.resize(Last == std::u16string::npos ? 0 : Last + 1);
  return Utf8FromUcs2(Line.c_str(), Line.size());
}

std::string Screen::Text() const {
  std::string Out;
  std::string Pending; // empty rows, kept only when a row with text follows
  for (int R = 0; R < Rows_; ++R) {
    std::string Line = RowText(R);
    // Rows "A", empty, "B", empty give "A", an empty line and "B"; the last empty row stays in
    // Pending and is dropped.
    Pending += Line + "\n";
    if (!Line.empty()) {
      Out += Pending;
      Pending.clear();
    }
  }
  return Out;
}

std::string Screen::Dump() const {
  char Header[96];
  std::snprintf(Header, sizeof Header, "== screen %dx%d cursor %d,%d %s\n", Columns_, Rows_, Column,
                Row, Visible ? "visible" : "hidden");
  std::string Out = Header;
  std::string Attributes = "== attributes\n";
  for (int R = 0; R < Rows_; ++R) {
    Out += RowText(R) + "\n";
    int Last = Columns_ - 1;
    // Trailing 07 attributes are left out: 1F 1F 07 07 prints as 1F1F, and a row of nothing but 07
    // as an empty line.
    while (Last >= 0 && At(R, Last).Attribute == 0x07) {
      --Last;
    }
    for (int C = 0; C <= Last; ++C) {
      char Hex[3];
      std::snprintf(Hex, sizeof Hex, "%02X", At(R, C).Attribute);
      Attributes += Hex;
    }
    Attributes += "\n";
  }
  return Out + Attributes;
}

} // namespace platform
