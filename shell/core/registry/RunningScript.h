// The records of a running script: the script itself, its lines and its local variables.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/Base.h"

struct ScriptLine {
  ListLink Link;
  UINT64 LineNumber; // 1-based, every line of the file counted
  CHAR16 *Text;      // pool
  VOID *Data;        // pool state of a script-flow command on this line, or NULL
  BOOLEAN ReachedByFallingThrough;
};

// A variable of a "for" loop, substituted in the script's lines.
struct ScriptLocalVariable {
  ListLink Link;
  CHAR16 *Value; // pool
  CHAR16 *Name;  // pool, with its "%"
};

struct RunningScript {
  CHAR16 *ScriptName; // pool copy of the full name
  CHAR16 **Arguments; // ArgumentCount entries (from 10 on NULL); NULL when the count is 0
  UINT64 ArgumentCount;
  ListLink Lines;          // ScriptLine in file order
  ScriptLine *CurrentLine; // the line that runs next; the list head once the script ended
  ListLink LocalVariables; // ScriptLocalVariable
};
