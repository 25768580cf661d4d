// Fuzz target: arbitrary bytes as a forms package through the IFR parser, and every expression
// of what it accepts through the evaluator, with question values that change with the input.
#include "platform/forms/Expression.h"
#include "platform/forms/Ifr.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using namespace platform::forms;
  std::vector<std::unique_ptr<FormSet>> Sets;
  if (EFI_ERROR(ParseFormsPackage(Data, Size, Sets))) {
    Require(Sets.empty());
    return 0;
  }
  const UINT64 Seed = Size;
  QuestionLookup Lookup = [Seed](EFI_QUESTION_ID Id, IfrValue &V) {
    V = (Id & 1) != 0 ? IfrValue::Bool((Seed + Id) & 2) : IfrValue::Num(Seed * Id);
    return Id != 0;
  };
  for (const auto &Set : Sets) {
    for (const auto &C : Set->Conditions) {
      EvaluateExpression(*Set, C->Expr, Lookup);
    }
    for (const auto &S : Set->Statements) {
      Require(S->View.OpCode != nullptr && S->Op < Set->Package->size());
      for (const auto &C : S->Checks) {
        ExpressionHolds(*Set, C->Expr, Lookup);
      }
      for (const auto &D : S->Defaults) {
        EvaluateExpression(*Set, D.Expr, Lookup);
      }
      for (const auto &O : S->Options) {
        Require(O->Op + 6 <= Set->Package->size());
      }
      if (S->IsQuestion && S->VarStoreId != 0) {
        const VarStore *V = Set->FindVarStore(S->VarStoreId);
        Require(V != nullptr);
        Require(V->OpCode != EFI_IFR_VARSTORE_OP || size_t(S->VarOffset) + S->Width <= V->Size);
      }
    }
  }
  return 0;
}
