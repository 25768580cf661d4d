// Preparation of a command line before it is classified: comments cut, the leading alias
// substituted, variables expanded and a "-?" argument turned into a call of help.
#pragma once

#include "uefi/Base.h"

// The shell services the preparation reads; the processor binds the shell's own, tests stub them.
struct CommandLineServices {
  BOOLEAN (*IsCommandNameKnown)(const CHAR16 *Name);
  const CHAR16 *(*GetAlias)(const CHAR16 *Name); // NULL when there is no such alias
  // The value of a shell variable, or with a NULL name every name, each followed by a NUL, the
  // list ending with one more NUL.
  const CHAR16 *(*GetEnv)(const CHAR16 *Name);
  // Local variable Index of the running script (its name with its "%"); FALSE past the last one
  // or when no script runs.
  BOOLEAN (*GetScriptLocal)(UINTN Index, const CHAR16 **Name, const CHAR16 **Value);
  // The argument splitter: pool array of pool strings; on failure the arguments made so far.
  EFI_STATUS(*SplitIntoArguments)
  (const CHAR16 *Line, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);
  // The value of the shell variable named by Chars characters at Name, with its place in the
  // order GetEnv lists the names in (*Order rises along it); NULL when unset. Optional: without
  // it, expansion tries every variable GetEnv lists.
  const CHAR16 *(*FindVariable)(const CHAR16 *Name, UINTN Chars, UINT64 *Order);
};

// Replaces *Line (pool, freed here) by the line with its leading alias, unless the first word
// names a command. EFI_OUT_OF_RESOURCES leaves *Line as it was.
EFI_STATUS SubstituteLeadingAlias(const CommandLineServices *Services, CHAR16 **Line);

// A pool copy of Line with shell and script-local variables replaced by their values, unset
// ones removed and "^%" resolved. NULL when out of memory.
CHAR16 *ExpandVariables(const CommandLineServices *Services, const CHAR16 *Line);

// Replaces *Line (pool) by "help " and the whole line when one of its arguments begins with
// "-?". EFI_OUT_OF_RESOURCES leaves *Line as it was.
EFI_STATUS RewriteHelpRequest(const CommandLineServices *Services, CHAR16 **Line);

// Steps before classification: trims, cuts the comment, then alias, variables and help, with a
// trim around each. *Prepared is a pool string (caller frees; possibly empty) on success. A
// failure of a step is returned without a message; *Prepared is then NULL.
EFI_STATUS PrepareCommandLine(const CommandLineServices *Services, const CHAR16 *Line,
                              CHAR16 **Prepared);

// PrepareCommandLine in Buffer (BufferChars characters) when the line and some room for its
// variables fit there: *Prepared is then Buffer (nothing to free) unless a step had to give a
// longer line, which is a pool string as PrepareCommandLine's is.
EFI_STATUS PrepareCommandLineInto(const CommandLineServices *Services, const CHAR16 *Line,
                                  CHAR16 *Buffer, UINTN BufferChars, CHAR16 **Prepared);

// The first word of Line, quotes removed and escapes resolved, as a pool string (caller frees);
// empty when no word can be taken (an unclosed quote). NULL when out of memory.
CHAR16 *TakeFirstWord(const CommandLineServices *Services, const CHAR16 *Line);

// TakeFirstWord into Buffer (BufferChars characters) when the word fits there, else as a pool
// string that *Pooled holds (caller frees). The word, or NULL when out of memory.
const CHAR16 *TakeFirstWordInto(const CommandLineServices *Services, const CHAR16 *Line,
                                CHAR16 *Buffer, UINTN BufferChars, CHAR16 **Pooled);

// PrepareCommandLine, then TakeFirstWord of the result: both pool strings (caller frees), or both
// NULL on failure.
EFI_STATUS PrepareLineAndWord(const CommandLineServices *Services, const CHAR16 *Line,
                              CHAR16 **Prepared, CHAR16 **Word);
