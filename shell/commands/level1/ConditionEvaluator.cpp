// The condition evaluator of if.
#include "shell/commands/level1/ConditionEvaluator.h"

#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/PathSearch.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/options/NumberSyntax.h"

namespace {

// Evaluates the condition of an if command directly from the bound shell parameters, addressing
// words by their index in Argv. FindConditionTermEnd marks where a term ends and which word
// follows it; EvaluateCondition takes such a range, strips a leading "not" and classifies the
// rest. Function terms go to EvaluateFunctionTerm, all others through EvaluateBinaryTerm to
// CompareConditionOperands. ConsumeKeyword is the shared matcher for "not", function names and
// operators. The running result lives with the caller, who passes it in again for each term.
const CHAR16 *Argument(UINTN Index) {
  return BoundShellParameters->Argv[Index];
}

// A pool copy of the text between a leading "(" and the final ")" of Text; NULL (after the
// syntax message naming Function) when Text is not of that form or memory runs out.
CHAR16 *CopyParenthesised(const CHAR16 *Text, const CHAR16 *Function) {
  UINTN Length = CountWideChars(Text);
  // The length test comes first because an empty text would make Length - 1 wrap around.
  if (Length < 2 || Text[0] != u'(' || Text[Length - 1] != u')') {
    PrintLevel1Message(STR_SYNTAX_IN, Function);
    return nullptr;
  }
  CHAR16 *Inner = AppendFormatted(nullptr, u"%s", Text + 1);
  if (Inner != nullptr) {
    // The copy starts after the "(", so its last character is at Length - 2. For "(abc)" Length is
    // 5, the copy is "abc)" and index 3 is cut, leaving "abc"; "()" gives an empty text.
    Inner[Length - 2] = 0;
  }
  return Inner;
}

struct ErrorClass {
  const CHAR16 *Function;
  // Set by OR into the number in the parentheses.
  UINT64 Bits;
};
constexpr ErrorClass ErrorClasses[] = {
    {u"efierror", 0x8000000000000000ull},
    {u"pierror", 0xA000000000000000ull},
    {u"oemerror", 0xC000000000000000ull},
};

// An operand of a binary term: the argument itself, or the status value an error-class function
// names, in hexadecimal, in Owned.
struct Operand {
  // Points either at the argument, which is not owned, or into Owned, so it must not be used after
  // the Operand is gone.
  const CHAR16 *Text = nullptr;
  PoolPointer<CHAR16> Owned;
};

// Reads the operand Text into *Result; *IsFunction tells which form it had. FALSE on a malformed
// function (after its message) or without memory.
BOOLEAN ReadOperand(const CHAR16 *Text, BOOLEAN *IsFunction, Operand *Result) {
  *IsFunction = FALSE;
  for (const ErrorClass &Class : ErrorClasses) {
    const CHAR16 *Rest = Text;
    BOOLEAN Matched = FALSE;
    if (EFI_ERROR(ConsumeKeyword(&Rest, Class.Function, &Matched))) {
      return FALSE;
    }
    if (!Matched) {
      continue;
    }
    *IsFunction = TRUE;
    // Works on a copy, because the closing parenthesis is overwritten below and the argument must
    // stay intact.
    PoolPointer<CHAR16> Number(AppendFormatted(nullptr, u"%s", Rest));
    if (!Number) {
      return FALSE;
    }
    CHAR16 *Close = Number.Get();
    while (*Close != 0 && *Close != u')') {
      ++Close;
    }
    // The order matters: only once both parentheses are found does the comma expression cut the
    // copy at the ")", so that the number check sees just the digits.
    if (Number[0] != u'(' || *Close != u')' ||
        (*Close = 0, !IsNumberArgument(Number.Get() + 1, FALSE, FALSE))) {
      PrintLevel1Message(STR_SYNTAX_IN, Class.Function);
      return FALSE;
    }
    // For example, efierror(5) gives 5 | 0x8000000000000000, so the operand text becomes
    // "0x8000000000000005" and is later compared like a typed number.
    UINT64 Value = TextToUintn(Number.Get() + 1) | Class.Bits;
    Result->Owned.Reset(AppendFormatted(nullptr, u"0x%Lx", Value));
    Result->Text = Result->Owned.Get();
    return Result->Text != nullptr;
  }
  Result->Text = Text;
  return TRUE;
}

struct OperatorName {
  const CHAR16 *Name;
  ConditionOperator Operator;
};
// Tested as beginnings of the argument, in this order.
constexpr OperatorName OperatorNames[] = {
    {u"gt", ConditionOperator::Gt},   {u"lt", ConditionOperator::Lt},
    {u"eq", ConditionOperator::Eq},   {u"ne", ConditionOperator::Ne},
    {u"ge", ConditionOperator::Ge},   {u"le", ConditionOperator::Le},
    {u"==", ConditionOperator::Eq},   {u"ugt", ConditionOperator::Ugt},
    {u"ult", ConditionOperator::Ult}, {u"uge", ConditionOperator::Uge},
    {u"ule", ConditionOperator::Ule},
};

// An unrecognised operator is not a failure here: it returns success with Unknown, and the caller
// prints the message. An error status only means that the comparison in ConsumeKeyword could not
// be made.
EFI_STATUS ReadOperator(const CHAR16 *Text, ConditionOperator *Operator) {
  *Operator = ConditionOperator::Unknown;
  for (const OperatorName &Name : OperatorNames) {
    const CHAR16 *Rest = Text;
    BOOLEAN Matched = FALSE;
    EFI_STATUS Status = ConsumeKeyword(&Rest, Name.Name, &Matched);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Matched) {
      *Operator = Name.Operator;
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// The binary term of arguments Start to End.
EFI_STATUS EvaluateBinaryTerm(BOOLEAN *Term, UINTN Start, UINTN End, BOOLEAN CaseInsensitive,
                              BOOLEAN ForceString) {
  // A binary term needs three arguments. With Start 1, "a == b" has End 3 and passes, while "a =="
  // has End 2 and is refused. Adding to Start also handles an End before Start, where End - Start
  // would wrap.
  if (Start + 1 >= End) {
    PrintLevel1Message(STR_SYNTAX_IN, Argument(Start));
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN IsFunction = FALSE;
  Operand Left;
  if (!ReadOperand(Argument(Start), &IsFunction, &Left)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsFunction && End - Start > 2) {
    PrintLevel1Message(STR_SYNTAX_STARTING, Argument(Start + 2));
    return EFI_INVALID_PARAMETER;
  }
  ConditionOperator Operator = ConditionOperator::Unknown;
  if (EFI_ERROR(ReadOperator(Argument(Start + 1), &Operator))) {
    return EFI_INVALID_PARAMETER;
  }
  // No return yet: the right operand is still read, so a malformed function there gets its message
  // too. The test after it then ends the term.
  if (Operator == ConditionOperator::Unknown) {
    PrintLevel1Message(STR_IF_INVALID_BINOP, Argument(Start + 1));
  }
  Operand Right;
  if (!ReadOperand(Argument(Start + 2), &IsFunction, &Right) ||
      Operator == ConditionOperator::Unknown) {
    return EFI_INVALID_PARAMETER;
  }
  *Term = CompareConditionOperands(Left.Text, Right.Text, Operator, CaseInsensitive, ForceString);
  return EFI_SUCCESS;
}

// An operand of plain decimal digits (at most 19, so no overflow), a "-" before them negating
// them, read in one walk into *Value. For such a text IsNumberArgument holds and OperandValue
// gives the same value; any other text answers FALSE and takes the general checks.
BOOLEAN ReadPlainDecimal(const CHAR16 *Text, UINT64 *Value) {
  BOOLEAN Negative = *Text == u'-';
  const CHAR16 *Digit = Negative ? Text + 1 : Text;
  UINT64 Result = 0;
  UINTN Count = 0;
  for (; *Digit >= u'0' && *Digit <= u'9'; ++Digit, ++Count) {
    // Stops before a twentieth digit is added. Nineteen nines are still below 2^64, but twenty
    // digits may not be.
    if (Count == 19) {
      return FALSE;
    }
    Result = Result * 10 + UINT64(*Digit - u'0');
  }
  // Refuses an empty text, a lone "-" and anything with a character after the digits, such as
  // "0x10", which stops at the "x".
  if (Count == 0 || *Digit != 0) {
    return FALSE;
  }
  *Value = Negative ? 0 - Result : Result;
  return TRUE;
}

// The value of a number operand: a leading "-" negates the rest.
UINT64 OperandValue(const CHAR16 *Text) {
  if (*Text == u'-') {
    // Negation is done unsigned, where wrapping is defined: "-1" becomes 0xFFFFFFFFFFFFFFFF, which
    // reads as -1 again once cast to INT64.
    return 0 - static_cast<UINT64>(TextToUintn(Text + 1));
  }
  return TextToUintn(Text);
}

// Order is negative, zero or positive, as from a string comparison. Signed and unsigned operators
// share their cases because signedness was already settled when Order was computed. Unknown is
// never true.
BOOLEAN Compare(INTN Order, ConditionOperator Operator) {
  switch (Operator) {
  case ConditionOperator::Gt:
  case ConditionOperator::Ugt:
    return Order > 0;
  case ConditionOperator::Lt:
  case ConditionOperator::Ult:
    return Order < 0;
  case ConditionOperator::Eq:
    return Order == 0;
  case ConditionOperator::Ne:
    return Order != 0;
  case ConditionOperator::Ge:
  case ConditionOperator::Uge:
    return Order >= 0;
  case ConditionOperator::Le:
  case ConditionOperator::Ule:
    return Order <= 0;
  default:
    return FALSE;
  }
}

// Binary has no keyword in the table below; it is what remains when no function name matches.
enum class TermKind { IsInt, Exist, Available, Profile, Binary };

struct TermFunction {
  const CHAR16 *Keyword;
  TermKind Kind;
};
// "exists" before "exist", which begins it.
constexpr TermFunction TermFunctions[] = {
    {u"isint", TermKind::IsInt},     {u"exists", TermKind::Exist},
    {u"exist", TermKind::Exist},     {u"available", TermKind::Available},
    {u"profile", TermKind::Profile},
};

// The name shown in syntax messages; both spellings of exist share one kind and hence one text.
// The default stands for Profile, since binary terms do not come here.
const CHAR16 *TermFunctionName(TermKind Kind) {
  switch (Kind) {
  case TermKind::IsInt:
    return u"isint";
  case TermKind::Exist:
    return u"exist(s)";
  case TermKind::Available:
    return u"available";
  default:
    return u"profile";
  }
}

// The kind of the term that Text begins, with *Rest after its keyword.
EFI_STATUS ClassifyTerm(const CHAR16 *Text, TermKind *Kind, const CHAR16 **Rest) {
  *Kind = TermKind::Binary;
  for (const TermFunction &Function : TermFunctions) {
    *Rest = Text;
    BOOLEAN Matched = FALSE;
    EFI_STATUS Status = ConsumeKeyword(Rest, Function.Keyword, &Matched);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Matched) {
      *Kind = Function.Kind;
      return EFI_SUCCESS;
    }
  }
  *Rest = Text;
  return EFI_SUCCESS;
}

// A failing file probe counts as a false term, not as an error of the condition.
BOOLEAN EvaluateFunctionTerm(TermKind Kind, const CHAR16 *Name) {
  switch (Kind) {
  case TermKind::IsInt:
    return IsNumberArgument(Name, FALSE, FALSE);
  case TermKind::Exist:
    return !EFI_ERROR(ProbeFilePattern(Name));
  case TermKind::Available:
    return !EFI_ERROR(IsFileAvailable(Name));
  default:
    return IsProfileListed(Name);
  }
}

} // namespace

BOOLEAN FindConditionTermEnd(UINTN Start, UINTN *End, ConditionJoiner *Joiner) {
  *Joiner = ConditionJoiner::None;
  // In "if a == b then", a search from 1 passes over "a", "==" and "b", meets "then" at 4 and
  // answers End 3 with Then. The joining word is therefore at End + 1.
  for (UINTN Index = Start; Index < BoundShellParameters->Argc; ++Index) {
    const CHAR16 *Word = Argument(Index);
    if (SameWithoutCase(Word, u"or")) {
      *Joiner = ConditionJoiner::Or;
    } else if (SameWithoutCase(Word, u"and")) {
      *Joiner = ConditionJoiner::And;
    } else if (SameWithoutCase(Word, u"then")) {
      *Joiner = ConditionJoiner::Then;
    } else {
      continue;
    }
    *End = Index - 1;
    return TRUE;
  }
  // *End is left as it was, so it may be used only after TRUE.
  return FALSE;
}

EFI_STATUS ConsumeKeyword(const CHAR16 **Text, const CHAR16 *Keyword, BOOLEAN *Matched) {
  *Matched = FALSE;
  // A differing first character settles most candidates without the comparison below, which needs
  // a copy and can fail.
  if (DifferAsAscii(**Text, Keyword[0])) {
    return EFI_SUCCESS;
  }
  // The keyword's length of Text (less where Text ends first) is compared with it.
  UINTN Compared = 0;
  // Stopping at the end of either text keeps the comparison from reading past a short argument.
  while (Keyword[Compared] != 0 && (*Text)[Compared] != 0) {
    ++Compared;
  }
  BOOLEAN CopyFailed = FALSE;
  // Only the beginning has to match: "isint(5)" against "isint" compares five characters and
  // leaves *Text at "(5)", ready for CopyParenthesised.
  if (MatchesWithoutCase(*Text, Compared, Keyword, &CopyFailed)) {
    // A match is as long as the keyword.
    *Matched = TRUE;
    *Text += Compared;
    while (**Text == u' ') {
      ++*Text;
    }
  }
  return CopyFailed ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

BOOLEAN IsProfileListed(const CHAR16 *Name) {
  const CHAR16 *Profiles = GetShellVariable(u"profiles");
  // An unset variable lists nothing. An empty name is refused here because it would be found in
  // any text.
  if (Profiles == nullptr || *Name == 0) {
    return FALSE;
  }
  const CHAR16 *Found = FindWideSubstring(Profiles, Name);
  // Found > Profiles must be tested before Found[-1] is read. In ";abc;" the name "abc" is found
  // at index 1, with ";" at 0 and at 4. At the end of the list the last read meets the terminating
  // NUL and fails.
  return Found != nullptr && Found > Profiles && Found[-1] == u';' &&
         Found[CountWideChars(Name)] == u';';
}

BOOLEAN CompareConditionOperands(const CHAR16 *Left, const CHAR16 *Right,
                                 ConditionOperator Operator, BOOLEAN CaseInsensitive,
                                 BOOLEAN ForceString) {
  UINT64 L = 0;
  UINT64 R = 0;
  BOOLEAN Numbers = FALSE;
  if (!ForceString) {
    // A shortcut for the common case. If only one side is plain decimal, the value already stored
    // is not used: either both are read anew below or the texts are compared as strings.
    if (ReadPlainDecimal(Left, &L) && ReadPlainDecimal(Right, &R)) {
      Numbers = TRUE;
    } else if (IsNumberArgument(Left, FALSE, FALSE) && IsNumberArgument(Right, FALSE, FALSE)) {
      L = OperandValue(Left);
      R = OperandValue(Right);
      Numbers = TRUE;
    }
  }
  if (Numbers) {
    INTN Order = 0;
    // Relies on the enum's order, with the unsigned operators after all the signed ones. For -1
    // against 1, ugt sees 0xFFFFFFFFFFFFFFFF and holds, while gt sees -1 and does not.
    if (Operator >= ConditionOperator::Ugt) {
      Order = L > R ? 1 : (L < R ? -1 : 0);
    } else {
      INT64 SL = static_cast<INT64>(L);
      INT64 SR = static_cast<INT64>(R);
      // Compared rather than subtracted, because the difference of two 64-bit values can overflow.
      Order = SL > SR ? 1 : (SL < SR ? -1 : 0);
    }
    return Compare(Order, Operator);
  }
  if (CaseInsensitive && Compare(StriColl(Left, Right), Operator)) {
    return TRUE;
  }
  return Compare(CompareWide(Left, Right), Operator);
}

// *Result is both input and output for And and Or, so terms must be passed in their order on the
// line. There is no precedence: "a or b and c" is taken as (a or b) and c. Each term is evaluated
// even when the result is already settled, so a malformed later term is still reported.
EFI_STATUS EvaluateCondition(BOOLEAN *Result, UINTN Start, UINTN End,
                             ConditionJoiner PreviousJoiner, BOOLEAN CaseInsensitive,
                             BOOLEAN ForceString) {
  const CHAR16 *Text = Argument(Start);
  BOOLEAN Negate = FALSE;
  BOOLEAN Matched = FALSE;
  if (EFI_ERROR(ConsumeKeyword(&Text, u"not", &Matched))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Matched) {
    // The rest of the "not" argument is ignored.
    Negate = TRUE;
    // Start itself moves on, since the binary term and the "exist name" form below count their
    // arguments from it.
    Text = Argument(++Start);
  }

  TermKind Kind = TermKind::Binary;
  const CHAR16 *Rest = Text;
  if (EFI_ERROR(ClassifyTerm(Text, &Kind, &Rest))) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Term = FALSE;
  if (Kind == TermKind::Binary) {
    if (EFI_ERROR(EvaluateBinaryTerm(&Term, Start, End, CaseInsensitive, ForceString))) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    PoolPointer<CHAR16> Name;
    // Only exist may do without parentheses; every other function must have them, and
    // CopyParenthesised reports their absence.
    if (Kind != TermKind::Exist || *Rest == u'(') {
      Name.Reset(CopyParenthesised(Rest, TermFunctionName(Kind)));
    } else if (*Rest == 0 && Start + 1 == End) {
      // "exist name": the name is the next argument.
      Name.Reset(AppendFormatted(nullptr, u"%s", Argument(Start + 1)));
    } else {
      PrintLevel1Message(STR_SYNTAX_IN, TermFunctionName(Kind));
    }
    // Reached with no name after a syntax message or when the copy could not be allocated; both
    // end the term before *Result is touched.
    if (!Name) {
      return EFI_INVALID_PARAMETER;
    }
    Term = EvaluateFunctionTerm(Kind, Name.Get());
  }

  if (Negate) {
    Term = !Term;
  }
  // The negation above applies to this term alone, not to the result gathered so far. The default
  // starts afresh and ignores the old *Result.
  switch (PreviousJoiner) {
  case ConditionJoiner::And:
    *Result = *Result && Term;
    break;
  case ConditionJoiner::Or:
    *Result = *Result || Term;
    break;
  default:
    *Result = Term;
    break;
  }
  return EFI_SUCCESS;
}
