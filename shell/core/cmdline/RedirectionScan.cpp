// Redirection operators as text: finding them in a command line, cutting them off, extracting
// their targets, and the refusals that need no file or variable service.
#include "shell/core/cmdline/RedirectionScan.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/sortarray/NameCompare.h"
#include "commonlib/strings/WideString.h"

namespace {

struct OperatorForm {
  const CHAR16 *Text; // with its blank before and after
  RedirectStream Stream;
  RedirectKind Kind;
  BOOLEAN Ascii;
  BOOLEAN Append;
};

constexpr RedirectStream Out = RedirectStream::Output;
constexpr RedirectStream Err = RedirectStream::Error;
constexpr RedirectStream In = RedirectStream::Input;
constexpr RedirectKind File = RedirectKind::File;
constexpr RedirectKind Var = RedirectKind::Variable;

// The twenty operators in the order they are looked for; the order decides which failure is
// reported when a line has several.
constexpr OperatorForm Operators[] = {
    {u" 2>>v ", Err, Var, FALSE, TRUE}, {u" 1>>v ", Out, Var, FALSE, TRUE},
    {u" >>v ", Out, Var, FALSE, TRUE},  {u" >v ", Out, Var, FALSE, FALSE},
    {u" 1>>a ", Out, File, TRUE, TRUE}, {u" 1>> ", Out, File, FALSE, TRUE},
    {u" >> ", Out, File, FALSE, TRUE},  {u" >>a ", Out, File, TRUE, TRUE},
    {u" 1>a ", Out, File, TRUE, FALSE}, {u" >a ", Out, File, TRUE, FALSE},
    {u" 2>> ", Err, File, FALSE, TRUE}, {u" 2>v ", Err, Var, FALSE, FALSE},
    {u" 1>v ", Out, Var, FALSE, FALSE}, {u" 2>a ", Err, File, TRUE, FALSE},
    {u" 2> ", Err, File, FALSE, FALSE}, {u" 1> ", Out, File, FALSE, FALSE},
    {u" > ", Out, File, FALSE, FALSE},  {u" < ", In, File, FALSE, FALSE},
    {u" <a ", In, File, TRUE, FALSE},   {u" <v ", In, Var, FALSE, FALSE},
};
static_assert(sizeof(Operators) / sizeof(Operators[0]) == 20);

constexpr const CHAR16 *ReadOnlyVariables[] = {
    u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion",
};

BOOLEAN IsBlank(CHAR16 C) {
  return C == u' ';
}

BOOLEAN IsRedirected(const RedirectionPlan &Plan, RedirectStream Stream) {
  return PlanTarget(Plan, File, Stream).Name != nullptr ||
         PlanTarget(Plan, Var, Stream).Name != nullptr;
}

// Offsets of the targets while scanning; the names are made once the text is whole again.
struct ScanState {
  UINTN TargetStart[2][RedirectStreamCount];
  BOOLEAN Seen[2][RedirectStreamCount];
};

// Looks for Form in Copy; records its target and blanks it out. EFI_INVALID_PARAMETER when the
// stream already has a target of this kind, EFI_NOT_FOUND when the operator occurs again.
EFI_STATUS ScanOperator(CHAR16 *Copy, const OperatorForm &Form, RedirectionPlan *Plan,
                        ScanState *State, UINTN *FirstOperator) {
  CHAR16 *Found = FindWideSubstring(Copy, Form.Text);
  if (Found == nullptr) {
    return EFI_SUCCESS;
  }
  UINTN Length = CountWideChars(Form.Text);
  UINTN Position = UINTN(Found - Copy);
  if (Position < *FirstOperator) {
    *FirstOperator = Position;
  }
  for (UINTN Index = 0; Index < Length; ++Index) {
    Found[Index] = u' ';
  }
  UINTN K = UINTN(Form.Kind);
  UINTN S = UINTN(Form.Stream);
  if (State->Seen[K][S]) {
    return EFI_INVALID_PARAMETER;
  }
  State->Seen[K][S] = TRUE;
  State->TargetStart[K][S] = Position + Length;
  RedirectTarget &Target = Plan->Targets[K][S];
  Target.Ascii = Form.Ascii;
  Target.Append = Form.Append;
  if (Form.Stream == In && Form.Ascii) {
    Plan->AsciiInput = TRUE;
  }
  // The blank after an operator may also open the next one.
  if (FindWideSubstring(Found + Length - 1, Form.Text) != nullptr) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

} // namespace

void BlankQuotedText(CHAR16 *Text) {
  BOOLEAN Inside = FALSE;
  for (CHAR16 *P = Text; *P != 0; ++P) {
    if (*P == u'"' && (P == Text || P[-1] != u'^')) {
      Inside = !Inside;
      continue;
    }
    if (Inside) {
      *P = u' ';
    }
  }
}

CHAR16 *ExtractTargetName(CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  while (IsBlank(*Text)) {
    ++Text;
  }
  CHAR16 *Start = Text;
  if (*Text == u'"') {
    Start = ++Text;
    while (*Text != 0 && *Text != u'"') {
      ++Text;
    }
  } else {
    while (*Text != 0 && !IsBlank(*Text)) {
      ++Text;
    }
  }
  *Text = 0;
  return *Start == 0 ? nullptr : Start;
}

CHAR16 *ExtractVariableTarget(CHAR16 *Text) {
  // The word is taken first, so that a "%" of a later operator's target is left alone.
  CHAR16 *Name = ExtractTargetName(Text);
  if (Name == nullptr) {
    return nullptr;
  }
  if (*Name == u'%') {
    ++Name;
  }
  for (CHAR16 *P = Name; *P != 0; ++P) {
    if (*P == u'%') {
      *P = 0;
      break;
    }
  }
  return *Name == 0 ? nullptr : Name;
}

EFI_STATUS ScanRedirections(CHAR16 *Line, RedirectionPlan *Plan) {
  ZeroBytes(Plan, sizeof(*Plan));
  if (Line == nullptr) {
    return EFI_SUCCESS;
  }
  UINTN Size = MeasureWideString(Line);
  Plan->Text = static_cast<CHAR16 *>(DuplicateIntoPool(Size, Line));
  if (Plan->Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BlankQuotedText(Plan->Text);

  ScanState State{};
  UINTN FirstOperator = Size / sizeof(CHAR16) - 1;
  EFI_STATUS Status = EFI_SUCCESS;
  // Every operator holds a '<' or a '>': a line with neither (most lines) has none to look for.
  BOOLEAN MayHoldOperator = FALSE;
  for (const CHAR16 *P = Plan->Text; *P != 0 && !MayHoldOperator; ++P) {
    MayHoldOperator = *P == u'<' || *P == u'>';
  }
  for (const OperatorForm &Form : Operators) {
    if (!MayHoldOperator) {
      break;
    }
    Status = ScanOperator(Plan->Text, Form, Plan, &State, &FirstOperator);
    if (EFI_ERROR(Status)) {
      break;
    }
  }

  // Targets are read from the text as given, quotes included.
  MoveBytes(Plan->Text, Line, Size);
  Line[FirstOperator] = 0;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN K = 0; K < 2; ++K) {
    for (UINTN S = 0; S < RedirectStreamCount; ++S) {
      if (!State.Seen[K][S]) {
        continue;
      }
      CHAR16 *At = Plan->Text + State.TargetStart[K][S];
      CHAR16 *Name = K == UINTN(File) ? ExtractTargetName(At) : ExtractVariableTarget(At);
      if (Name == nullptr) {
        Status = EFI_INVALID_PARAMETER;
      }
      Plan->Targets[K][S].Name = Name;
    }
  }
  return Status;
}

void FreeRedirectionPlan(RedirectionPlan *Plan) {
  if (Plan->Text != nullptr) {
    ReleasePool(Plan->Text);
  }
  ZeroBytes(Plan, sizeof(*Plan));
}

BOOLEAN SameNameNoCase(const CHAR16 *A, const CHAR16 *B) {
  if (A == nullptr || B == nullptr) {
    return FALSE;
  }
  return CompareWideEntriesNoCase(&A, &B) == 0;
}

BOOLEAN IsReadOnlyShellVariable(const CHAR16 *Name, BOOLEAN NoNestGiven) {
  for (const CHAR16 *ReadOnly : ReadOnlyVariables) {
    if (CompareWide(Name, ReadOnly) == 0) {
      return TRUE;
    }
  }
  return !NoNestGiven && CompareWide(Name, u"nonesting") == 0;
}

EFI_STATUS CheckRedirectionPlan(const RedirectionPlan *Plan, const CHAR16 *Line,
                                const CHAR16 *const FullFileNames[RedirectStreamCount],
                                BOOLEAN PipeSuppliesInput, BOOLEAN PipeSuppliesOutput,
                                BOOLEAN NoNestGiven) {
  constexpr RedirectStream Pairs[3][2] = {{Err, Out}, {Err, In}, {Out, In}};
  for (const auto &Pair : Pairs) {
    if (SameNameNoCase(FullFileNames[UINTN(Pair[0])], FullFileNames[UINTN(Pair[1])]) ||
        SameNameNoCase(PlanTarget(*Plan, Var, Pair[0]).Name,
                       PlanTarget(*Plan, Var, Pair[1]).Name)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if ((PipeSuppliesInput && IsRedirected(*Plan, In)) ||
      (PipeSuppliesOutput && IsRedirected(*Plan, Out))) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr RedirectStream AllStreams[] = {Out, Err, In};
  for (RedirectStream Stream : AllStreams) {
    if (PlanTarget(*Plan, File, Stream).Name != nullptr &&
        PlanTarget(*Plan, Var, Stream).Name != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  constexpr RedirectStream WrittenStreams[] = {Out, Err};
  for (RedirectStream Stream : WrittenStreams) {
    const CHAR16 *Name = PlanTarget(*Plan, Var, Stream).Name;
    if (Name != nullptr && IsReadOnlyShellVariable(Name, NoNestGiven)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Line != nullptr && FindWideSubstring(Line, u"connect -r") != nullptr &&
      (IsRedirected(*Plan, Out) || IsRedirected(*Plan, Err))) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
