// Splitting of command lines into argument vectors: arguments are separated by blanks, a
// double-quoted stretch may hold blanks, and "^" makes the next character literal.
#pragma once

#include "uefi/Base.h"

// Removes blanks and tabs at both ends of *Text in place (the start moves forward).
void TrimBlanks(CHAR16 **Text);

// The first character of Text that is in Set, skipping every character that follows Escape; the
// terminating NUL when there is none.
const CHAR16 *FindFirstOfUnescaped(const CHAR16 *Text, const CHAR16 *Set, CHAR16 Escape);

// The blank or NUL that ends the first argument of Text; NULL when a quoted stretch is not
// closed.
const CHAR16 *FindArgumentEnd(const CHAR16 *Text);

// Copies the argument at *Walker into Buffer (BufferSize bytes, terminated, cut to fit), with
// "^" escapes resolved and, with StripQuotes, the quotes removed, and moves *Walker past it.
// EFI_INVALID_PARAMETER for NULL arguments or when no argument is left (*Walker becomes NULL);
// EFI_NOT_FOUND for an unclosed quote (*Walker becomes NULL).
EFI_STATUS TakeNextArgument(CHAR16 **Walker, CHAR16 *Buffer, UINTN BufferSize, BOOLEAN StripQuotes);

// Splits Line into *Argv (freed with FreeArgumentVector) and *Argc. An empty or NULL line gives
// NULL and 0. EFI_INVALID_PARAMETER for an unclosed quote, with the arguments before it left in
// *Argv and *Argc; EFI_OUT_OF_RESOURCES with NULL and 0.
EFI_STATUS SplitIntoArguments(const CHAR16 *Line, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);

// A pool copy of the first argument SplitIntoArguments (quotes stripped) finds in Line, or of ""
// when it finds none; NULL when the pool runs out.
CHAR16 *CopyFirstArgument(const CHAR16 *Line);

// The same argument into Buffer (BufferChars characters with the NUL). EFI_BUFFER_TOO_SMALL when
// it does not fit (Buffer then holds nothing useful); EFI_OUT_OF_RESOURCES.
EFI_STATUS CopyFirstArgumentInto(const CHAR16 *Line, CHAR16 *Buffer, UINTN BufferChars);

// Frees every string of Argv and the array; a NULL Argv is ignored. A vector SplitIntoArguments
// made is one pool block holding its strings: an entry a caller put in its place (a pool
// string) is freed with it.
void FreeArgumentVector(CHAR16 **Argv, UINTN Argc);

// Puts the pool string Text at Argv[Index] (Index < the vector's count), freeing what was there.
void ReplaceArgument(CHAR16 **Argv, UINTN Index, CHAR16 *Text);
