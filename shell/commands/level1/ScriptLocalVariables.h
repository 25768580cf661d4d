// The script-local variables of a running script (the index variables of for loops), which the
// command-line processor substitutes in the script's later lines.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/Base.h"

// Replaces the value of the variable Name (with its "%", compared with case) or appends a new one
// at the tail. EFI_OUT_OF_RESOURCES without memory (the variable is then unchanged).
EFI_STATUS SetScriptLocalVariable(const CHAR16 *Name, const CHAR16 *Value, ListLink *List);
// The same with the Length characters at Value as the value.
EFI_STATUS SetScriptLocalVariableText(const CHAR16 *Name, const CHAR16 *Value, UINTN Length,
                                      ListLink *List);
BOOLEAN HasScriptLocalVariable(const CHAR16 *Name, ListLink *List);
// Unlinks and frees the variable; TRUE when it existed.
BOOLEAN RemoveScriptLocalVariable(const CHAR16 *Name, ListLink *List);
