// Small routines several level 2 commands share: absolute paths, prefix comparison without case,
// quote removal and numeric field checks.
#pragma once

#include "uefi/Base.h"

// How many levels of directories the tree walks of ls -r, cp -r and rm go down: a volume whose
// directories lead back to themselves ends the walk with a message instead of running away.
constexpr UINTN kMaxTreeDepth = 64;

// Path made absolute: a path without ':' continues the shell's current directory (one leading
// '\' dropped), then normalised, with every trailing '*' removed. Pool string (the caller frees
// it); NULL when memory runs out.
CHAR16 *BuildAbsolutePath(const CHAR16 *Path);

// Compares (without case) the first Count characters of A and B, each cut at its own end.
// 0 for Count 0; -1 when memory runs out.
INTN CompareFirstChars(const CHAR16 *StringA, const CHAR16 *StringB, UINTN Count);

// *Copy receives a pool copy of Source without its '"' characters. EFI_INVALID_PARAMETER for a
// NULL argument, EFI_OUT_OF_RESOURCES.
EFI_STATUS CopyWithoutQuotes(const CHAR16 *Source, CHAR16 **Copy);

// TRUE when Text is digits and Separator characters, starting with a digit (after one '-' when
// AllowLeadingMinus), with MinSeparators to MaxSeparators separators.
BOOLEAN IsNumericField(const CHAR16 *Text, CHAR16 Separator, UINTN MinSeparators,
                       UINTN MaxSeparators, BOOLEAN AllowLeadingMinus);

// TRUE when Path starts with Prefix (without case) and continues there with '\' or ends; a
// Prefix that ends with '\' needs nothing more. Used to tell "inside a directory" apart from a
// name that merely shares the first characters.
BOOLEAN IsPathInside(const CHAR16 *Path, const CHAR16 *Prefix);

// A pool copy of the first Count characters of Text; NULL when memory runs out.
CHAR16 *CopyWidePrefix(const CHAR16 *Text, UINTN Count);

// A pool string joining up to three parts; NULL when memory runs out. NULL parts are empty.
CHAR16 *JoinWide(const CHAR16 *A, const CHAR16 *B, const CHAR16 *C = nullptr);

// The root of Directory's mapping: its text up to and including ':', then '\'. Pool string;
// NULL when memory runs out.
CHAR16 *MappingRoot(const CHAR16 *Directory);

// Normalises Path in place (NormalizePath) when it names its mapping; a relative path only gets
// '\' for every '/', since its "." and ".." elements are resolved once it is joined to the
// current directory (normalised alone, "..\.." would become "..\" and lose a level). Path.
CHAR16 *NormalizeArgumentPath(CHAR16 *Path);
