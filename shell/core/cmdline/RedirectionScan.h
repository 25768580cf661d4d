// Redirection operators as text: finding them in a command line, cutting them off, extracting
// their targets, and the refusals that need no file or variable service.
#pragma once

#include "uefi/Base.h"

enum class RedirectStream : UINT8 { Output = 0, Error = 1, Input = 2 };
inline constexpr UINTN RedirectStreamCount = 3;

enum class RedirectKind : UINT8 { File = 0, Variable = 1 };

// One stream's target of one kind.
struct RedirectTarget {
  CHAR16 *Name;   // inside the plan's working text; NULL when the stream is not redirected there
  BOOLEAN Ascii;  // ASCII file (never for variables)
  BOOLEAN Append; // append rather than replace (output and error)
};

// What ScanRedirections found. Text is a pool copy of the line that the target names point into;
// FreeRedirectionPlan releases it.
struct RedirectionPlan {
  CHAR16 *Text;
  RedirectTarget Targets[2][RedirectStreamCount]; // [RedirectKind][RedirectStream]
  BOOLEAN AsciiInput;                             // " <a " was given
};

inline RedirectTarget &PlanTarget(RedirectionPlan &Plan, RedirectKind Kind, RedirectStream S) {
  return Plan.Targets[UINTN(Kind)][UINTN(S)];
}
inline const RedirectTarget &PlanTarget(const RedirectionPlan &Plan, RedirectKind Kind,
                                        RedirectStream S) {
  return Plan.Targets[UINTN(Kind)][UINTN(S)];
}

// Every character strictly inside a pair of double quotes becomes a blank; a quote preceded by
// "^" neither opens nor closes a pair.
void BlankQuotedText(CHAR16 *Text);

// Cuts the target at Text in place and returns its start: a quoted target runs to the next quote
// (both quotes dropped), any other starts after leading blanks and ends at the next blank. NULL
// for an empty target.
CHAR16 *ExtractTargetName(CHAR16 *Text);

// As ExtractTargetName, after skipping one leading "%" and cutting at the next "%".
CHAR16 *ExtractVariableTarget(CHAR16 *Text);

// Finds the redirection operators of Line (operators inside quotes do not count), fills *Plan
// and cuts Line at the first operator. EFI_NOT_FOUND for an operator given twice,
// EFI_INVALID_PARAMETER for two operators of one stream and kind or an empty target (Line is cut
// in every case), EFI_OUT_OF_RESOURCES. *Plan is filled in any case and must be freed.
EFI_STATUS ScanRedirections(CHAR16 *Line, RedirectionPlan *Plan);

void FreeRedirectionPlan(RedirectionPlan *Plan);

// TRUE for a variable that SetEnv refuses to change: redirection must not write it either.
// "nonesting" counts only when NoNestGiven is FALSE.
BOOLEAN IsReadOnlyShellVariable(const CHAR16 *Name, BOOLEAN NoNestGiven);

// The refusals that need only the plan: one variable for two streams, a stream that a pipe
// already feeds (PipeSuppliesInput / PipeSuppliesOutput), a stream sent both to a file and to a
// variable, a read-only variable as output or error, and output or error redirection of
// "connect -r". FullFileNames holds each stream's file target as a full path (NULL for none);
// two streams on the same file are refused. EFI_INVALID_PARAMETER on refusal, else EFI_SUCCESS.
EFI_STATUS CheckRedirectionPlan(const RedirectionPlan *Plan, const CHAR16 *Line,
                                const CHAR16 *const FullFileNames[RedirectStreamCount],
                                BOOLEAN PipeSuppliesInput, BOOLEAN PipeSuppliesOutput,
                                BOOLEAN NoNestGiven);

// Case-insensitive name equality (collation when present, else ASCII folding); NULL equals
// nothing.
BOOLEAN SameNameNoCase(const CHAR16 *A, const CHAR16 *B);
