// Text steps of the command-line processor that need no shell service: comments, escapes,
// pipe characters, variable references and the script-flow command names.
#pragma once

#include "uefi/Base.h"

// The first occurrence of Pattern in Text that does not follow a "^"; NULL when there is none.
CHAR16 *FindUnescapedText(CHAR16 *Text, const CHAR16 *Pattern);

// Ends Text at its first "#" that does not follow a "^" (quotes do not protect it); TRUE when
// there was one.
BOOLEAN CutLineComment(CHAR16 *Text);

// Removes each "^" that stands right before a "#", so the command sees a plain "#".
void DropCaretsBeforeHash(CHAR16 *Text);

// The first pipe character of Text: a "|" that does not follow a "^" and lies outside a pair of
// double quotes (an unclosed quote hides nothing). NULL when there is none.
CHAR16 *FindPipeCharacter(CHAR16 *Text);
inline BOOLEAN HasPipeCharacter(CHAR16 *Text) {
  return FindPipeCharacter(Text) != nullptr;
}

// TRUE for Length characters at Text that form a variable name: a letter or "_", then letters,
// digits or "_".
BOOLEAN IsVariableNameText(const CHAR16 *Text, UINTN Length);

// Deletes every "%name%" left in Line (an unset variable), outside double quotes, in place.
void RemoveUnsetVariables(CHAR16 *Line);

// Turns every "^%" into "%", unless its "^" itself follows a "^".
void ResolveEscapedPercents(CHAR16 *Line);

// A pool copy of Text in which every occurrence of Pattern is replaced by Value; with SkipEscaped
// an occurrence that follows a "^" is kept. NULL when out of memory.
CHAR16 *ReplaceText(const CHAR16 *Text, const CHAR16 *Pattern, const CHAR16 *Value,
                    BOOLEAN SkipEscaped);

// "for", "endfor", "if", "else", "endif" and "goto", without case: the commands whose failure
// ends a running script.
BOOLEAN IsScriptFlowCommand(const CHAR16 *Name);
