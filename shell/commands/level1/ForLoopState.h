// The state of an active for loop, kept in the data pointer of its "for" script line: one pool
// block holding the record and its text area.
#pragma once

#include "shell/core/registry/RunningScript.h"
#include "uefi/Base.h"

inline constexpr UINT32 ForLoopStateSignature = 0x73494653; // "SFIs"

struct ForLoopState {
  UINT32 Signature;
  INT64 Current;        // range loop: the number of this pass
  INT64 End;            // range loop: the last number
  INT64 Step;           // range loop: the increment; 0 marks an item loop
  CHAR16 *VariableName; // with its "%", in the text area
  CHAR16 *Position;     // item loop: where the next item starts; range loop: NULL
  BOOLEAN RemoveAtEnd;  // the variable did not exist when the loop began
  ScriptLine *EndLine;  // the matching "endfor" line, found on the first pass
  // The text area follows the record: the item text (item loop), then the variable name.
  CHAR16 *TextArea() { return reinterpret_cast<CHAR16 *>(this + 1); }
};

// TRUE when Text is a range number token: one optional "-", then 1 to 6 characters up to the
// next blank or the end, the first of them a decimal digit.
BOOLEAN IsRangeNumberToken(const CHAR16 *Text);

// The number Text begins (stopping at a blank); all ones when it is none. A leading "-" is the
// caller's.
INT64 ParseRangeNumber(const CHAR16 *Text);
