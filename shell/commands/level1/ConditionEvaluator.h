// The condition evaluator of if: terms joined by "and" and "or" up to "then", read left to
// right from the running command's arguments, with the file, profile and number tests and the
// signed, unsigned and string comparisons.
#pragma once

#include "uefi/Base.h"

// The word after a condition term.
enum class ConditionJoiner : UINT32 { Or = 0, And = 1, Then = 2, None = 3 };

// The operators of a binary term; Unknown marks one that was not recognised.
enum class ConditionOperator : UINT32 {
  Gt = 0,
  Lt = 1,
  Eq = 2,
  Ne = 3,
  Ge = 4,
  Le = 5,
  Ugt = 6,
  Ult = 7,
  Uge = 8,
  Ule = 9,
  Unknown = 10,
};

// Finds the first "or", "and" or "then" argument from Start on: *End becomes the index before
// it and *Joiner the word. FALSE (and *Joiner None) when there is none.
BOOLEAN FindConditionTermEnd(UINTN Start, UINTN *End, ConditionJoiner *Joiner);

// Evaluates the term in arguments Start to End and combines it into *Result by PreviousJoiner
// (None: the term is the result). EFI_INVALID_PARAMETER, after its message and with *Result
// unchanged, for a term that cannot be read.
EFI_STATUS EvaluateCondition(BOOLEAN *Result, UINTN Start, UINTN End,
                             ConditionJoiner PreviousJoiner, BOOLEAN CaseInsensitive,
                             BOOLEAN ForceString);

// Tests whether *Text begins with Keyword (without case); on a match *Text moves past it and
// the blanks after it. EFI_OUT_OF_RESOURCES when the comparison copy cannot be made.
EFI_STATUS ConsumeKeyword(const CHAR16 **Text, const CHAR16 *Keyword, BOOLEAN *Matched);

// TRUE when Name stands between two ";" in the shell variable "profiles".
BOOLEAN IsProfileListed(const CHAR16 *Name);

// Compares two operand texts: as numbers unless ForceString or either is no number, else as
// strings (with CaseInsensitive a match without case also counts).
BOOLEAN CompareConditionOperands(const CHAR16 *Left, const CHAR16 *Right,
                                 ConditionOperator Operator, BOOLEAN CaseInsensitive,
                                 BOOLEAN ForceString);
