// The IFR parser and expression evaluator on hand-encoded packages: what a formset turns into,
// the packages it refuses, and the values of conditions.
#include "platform/forms/Ifr.h"
#include "platform/forms/Expression.h"
#include "platform/forms/test/IfrBytes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace ifrbytes;
using platform::forms::FormSet;
using platform::forms::IfrValue;

constexpr EFI_GUID kSet = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr EFI_GUID kClass = {
    0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};
constexpr EFI_GUID kStore = {0xa, 0xb, 0xc, {1, 2, 3, 4, 5, 6, 7, 8}};

// P is gone when this returns, yet the tests go on to read opcodes through the views. A parsed
// formset must therefore hold its own copy of the package.
EFI_STATUS Parse(const Bytes &Ops, std::vector<std::unique_ptr<FormSet>> &Out) {
  Bytes P = Package(Ops);
  return platform::forms::ParseFormsPackage(P.data(), P.size(), Out);
}

// One form of every statement kind, with a varstore of 16 bytes.
Bytes EveryKind() {
  // Placed between the varstore and the first form, this opcode belongs to the formset and must
  // turn up in Outside.
  Bytes Guid = Op(EFI_IFR_GUID_OP, false, [] {
    Bytes B;
    PutGuid(B, kStore);
    return B;
  }());
  // The stored fields lie side by side in the 16-byte varstore: checkbox at 0, numeric at 1,
  // one-of at 2, ordered list at 3 to 5 and string at 6 to 13. Questions with varstore 0 take no
  // room in it. Changing an offset or a size here can push a field past the end, which the parser
  // refuses.
  return Cat({
      FormSetOp(kSet, 7, {kClass}),
      VarStoreOp(kStore, 1, 16, "Data"),
      Guid,
      FormOp(1, 8),
      Op(EFI_IFR_MODAL_TAG_OP, false),
      Subtitle(3, true),
      Text(4),
      QuestionOp(EFI_IFR_CHECKBOX_OP, false, 0x10, 1, 0, EFI_IFR_FLAG_CALLBACK, {0x01}),
      End(),
      Numeric8(EFI_IFR_NUMERIC_OP, true, 0x11, 1, 1, 0, 100, 1),
      DefaultOp(0, 42),
      End(),
      Numeric8(EFI_IFR_ONE_OF_OP, true, 0x12, 1, 2, 0, 0, 0),
      OptionOp(5, 0, 1),
      OptionOp(6, EFI_IFR_OPTION_DEFAULT, 2),
      End(),
      QuestionOp(EFI_IFR_ORDERED_LIST_OP, true, 0x13, 1, 3, 0, {3, 0}),
      OptionOp(5, 0, 1),
      OptionOp(6, 0, 2),
      End(),
      QuestionOp(EFI_IFR_DATE_OP, false, 0x14, 0, 0, 0, {0}),
      QuestionOp(EFI_IFR_TIME_OP, false, 0x15, 0, 0, 0, {0}),
      QuestionOp(EFI_IFR_STRING_OP, false, 0x16, 1, 6, 0, {0, 4, 0}),
      QuestionOp(EFI_IFR_PASSWORD_OP, false, 0x17, 0, 0, EFI_IFR_FLAG_CALLBACK, {0, 0, 8, 0}),
      QuestionOp(EFI_IFR_REF_OP, false, 0x18, 0, 0, 0, {2, 0}),
      QuestionOp(EFI_IFR_ACTION_OP, false, 0x19, 0, 0, EFI_IFR_FLAG_CALLBACK, {0, 0}),
      End(),
      FormOp(2, 9),
      Op(EFI_IFR_LOCKED_OP, false),
      End(),
      End(),
  });
}

TEST(IfrParser, AFormsetOfEveryStatementKindBecomesFormsStatementsAndStorage) {
  std::vector<std::unique_ptr<FormSet>> Sets;
  ASSERT_EQ(Parse(EveryKind(), Sets), EFI_SUCCESS);
  ASSERT_EQ(Sets.size(), 1U);
  const FormSet &S = *Sets[0];
  EXPECT_EQ(S.Title, 7);
  ASSERT_EQ(S.ClassGuids.size(), 1U);
  EXPECT_EQ(S.ClassGuids[0].Data1, kClass.Data1);
  ASSERT_EQ(S.VarStores.size(), 1U);
  EXPECT_EQ(S.VarStores[0].Name, u"Data");
  EXPECT_EQ(S.VarStores[0].Size, 16);
  // The formset opcode and the formset-level GUID opcode are outside any form.
  ASSERT_EQ(S.Outside.size(), 2U);
  EXPECT_EQ(S.Outside[0]->OpCode, EFI_IFR_FORM_SET_OP);
  EXPECT_EQ(S.Outside[1]->OpCode, EFI_IFR_GUID_OP);

  ASSERT_EQ(S.Forms.size(), 2U);
  const auto &F = *S.Forms[0];
  EXPECT_TRUE(F.Modal);
  EXPECT_FALSE(F.Locked);
  EXPECT_TRUE(S.Forms[1]->Locked);
  // Subtitle, text, checkbox, numeric, one-of, ordered list, date, time, string, password, ref and
  // action. Nested statements count here as well as in their parent's Children, while the modal
  // tag only sets a flag on the form.
  ASSERT_EQ(F.Statements.size(), 12U);
  // The subtitle's scope holds the text and the checkbox.
  EXPECT_EQ(F.Statements[0]->Children.size(), 2U);
  EXPECT_EQ(F.Statements[2]->Parent, F.Statements[0]);
  // The numeric comes after the End that closes the subtitle, so it has no parent.
  EXPECT_EQ(F.Statements[3]->Parent, nullptr);

  // Widths are in bytes. The ordered list has room for 3 entries of one byte, a width it takes
  // from its options. Strings count two bytes a character: a maximum of 4 gives 8, and the
  // password's 8 gives 16.
  struct Row {
    EFI_QUESTION_ID Id;
    UINT16 Width;
    UINT8 Type;
  } Rows[] = {{0x10, 1, EFI_IFR_TYPE_BOOLEAN},    {0x11, 1, EFI_IFR_TYPE_NUM_SIZE_8},
              {0x12, 1, EFI_IFR_TYPE_NUM_SIZE_8}, {0x13, 3, EFI_IFR_TYPE_BUFFER},
              {0x14, 4, EFI_IFR_TYPE_DATE},       {0x15, 3, EFI_IFR_TYPE_TIME},
              {0x16, 8, EFI_IFR_TYPE_STRING},     {0x17, 16, EFI_IFR_TYPE_STRING}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Id);
    auto *Q = S.FindQuestion(R.Id);
    // Stops the test on a missing question, since the next lines read through the pointer.
    ASSERT_NE(Q, nullptr);
    EXPECT_EQ(Q->Width, R.Width);
    EXPECT_EQ(Q->ValueType, R.Type);
  }
  EXPECT_EQ(S.FindQuestion(0x12)->Options.size(), 2U);
  ASSERT_EQ(S.FindQuestion(0x11)->Defaults.size(), 1U);
  EXPECT_EQ(S.FindQuestion(0x11)->Defaults[0].Value.u8, 42);
  EXPECT_EQ(S.FindQuestion(0x10)->QuestionFlags, EFI_IFR_FLAG_CALLBACK);
  // Every view carries the opcode it stands for.
  EXPECT_EQ(S.FindQuestion(0x19)->View.OpCode->OpCode, EFI_IFR_ACTION_OP);
  EXPECT_EQ(S.FindQuestion(0x19)->View.Signature, FORM_VIEW_STATEMENT_SIGNATURE);
}

TEST(IfrParser, ConditionsCoverWhatTheirScopeHoldsAfterTheExpression) {
  // The suppress-if encloses form 3 and the gray-out-if encloses one text. The inconsistent-if
  // sits inside its question and encloses nothing but its expression, which reads: value of
  // question 0x20, then 5, then greater than. Its own body is a string id.
  Bytes Ops = Cat({
      FormSetOp(kSet, 7, {}),
      Op(EFI_IFR_SUPPRESS_IF_OP, true),
      Op(EFI_IFR_TRUE_OP, false),
      FormOp(3, 1),
      End(),
      End(),
      FormOp(1, 8),
      Op(EFI_IFR_GRAY_OUT_IF_OP, true),
      EqIdVal(0x20, 1),
      Text(1),
      End(),
      Numeric8(EFI_IFR_NUMERIC_OP, true, 0x20, 0, 0, 0, 9, 1),
      Op(EFI_IFR_INCONSISTENT_IF_OP, true, {0x05, 0x00}),
      QuestionRef(0x20),
      U8(5),
      Op(EFI_IFR_GREATER_THAN_OP, false),
      End(),
      End(),
      End(),
      End(),
  });
  std::vector<std::unique_ptr<FormSet>> Sets;
  ASSERT_EQ(Parse(Ops, Sets), EFI_SUCCESS);
  const FormSet &S = *Sets[0];
  ASSERT_EQ(S.Forms.size(), 2U);
  // Forms keep the order of the package, so the suppressed form 3 is the first entry.
  ASSERT_EQ(S.Forms[0]->Conditions.size(), 1U);
  EXPECT_EQ(S.Forms[0]->Conditions[0]->OpCode, EFI_IFR_SUPPRESS_IF_OP);
  // The End of the suppress-if comes before this form, so the condition must not carry over to it.
  EXPECT_TRUE(S.Forms[1]->Conditions.empty());
  const auto *Text = S.Forms[1]->Statements[0];
  ASSERT_EQ(Text->Conditions.size(), 1U);
  // The expression is the opcodes from the condition up to the first one that isn't part of an
  // expression, here the text.
  EXPECT_EQ(Text->Conditions[0]->Expr.Ops.size(), 1U);
  const auto *Q = S.FindQuestion(0x20);
  // The gray-out-if was closed before the question began. The inconsistent-if goes into Checks,
  // because it judges a value and doesn't govern whether the question is shown.
  EXPECT_TRUE(Q->Conditions.empty());
  ASSERT_EQ(Q->Checks.size(), 1U);
  EXPECT_EQ(Q->Checks[0]->Expr.Ops.size(), 3U);
  EXPECT_EQ(Q->Checks[0]->View.OpCode->OpCode, EFI_IFR_INCONSISTENT_IF_OP);

  // With 7 the check holds (7 > 5) and the gray-out doesn't (7 is not 1).
  std::map<EFI_QUESTION_ID, UINT64> Values = {{0x20, 7}};
  // Reads Values by reference, so changing the map changes the next evaluation without parsing
  // again. Returning false says that the question has no value.
  auto Lookup = [&](EFI_QUESTION_ID Id, IfrValue &V) {
    auto It = Values.find(Id);
    if (It == Values.end()) {
      return false;
    }
    V = IfrValue::Num(It->second);
    return true;
  };
  EXPECT_TRUE(platform::forms::ExpressionHolds(S, Q->Checks[0]->Expr, Lookup));
  EXPECT_FALSE(platform::forms::ExpressionHolds(S, Text->Conditions[0]->Expr, Lookup));
  // With 1 both results flip: 1 is not above 5, but it equals the 1 that the text's condition asks
  // for.
  Values[0x20] = 1;
  EXPECT_FALSE(platform::forms::ExpressionHolds(S, Q->Checks[0]->Expr, Lookup));
  EXPECT_TRUE(platform::forms::ExpressionHolds(S, Text->Conditions[0]->Expr, Lookup));
}

TEST(IfrExpressions, OperatorsGiveTheirValuesAndAnythingIllTypedIsUndefined) {
  using K = IfrValue::Kind;
  const Bytes True = Op(EFI_IFR_TRUE_OP, false), False = Op(EFI_IFR_FALSE_OP, false);
  // These operators have no body; they take their operands from the values pushed before them.
  auto Bin = [](UINT8 Code) { return Op(Code, false); };
  // Operands are pushed left to right, so 9, 2, subtract is 9 - 2 = 7. Division drops the
  // remainder, 9 / 2 = 4, and the complement of zero is all 64 bits set. The undefined rows expect
  // a Number of 0 as well.
  struct Row {
    const char *Name;
    Bytes Ops;
    K Kind;
    UINT64 Value;
  } Rows[] = {
      {"subtract takes the left operand first", Cat({U8(9), U8(2), Bin(EFI_IFR_SUBTRACT_OP)}),
       K::Number, 7},
      {"add", Cat({U8(9), U8(2), Bin(EFI_IFR_ADD_OP)}), K::Number, 11},
      {"multiply", Cat({U8(9), U8(2), Bin(EFI_IFR_MULTIPLY_OP)}), K::Number, 18},
      {"divide", Cat({U8(9), U8(2), Bin(EFI_IFR_DIVIDE_OP)}), K::Number, 4},
      {"modulo", Cat({U8(9), U8(2), Bin(EFI_IFR_MODULO_OP)}), K::Number, 1},
      {"division by zero", Cat({U8(9), U8(0), Bin(EFI_IFR_DIVIDE_OP)}), K::Undefined, 0},
      {"bitwise and", Cat({U8(6), U8(3), Bin(EFI_IFR_BITWISE_AND_OP)}), K::Number, 2},
      {"bitwise or", Cat({U8(6), U8(3), Bin(EFI_IFR_BITWISE_OR_OP)}), K::Number, 7},
      {"bitwise not", Cat({Op(EFI_IFR_ZERO_OP, false), Bin(EFI_IFR_BITWISE_NOT_OP)}), K::Number,
       ~UINT64(0)},
      {"shift left", Cat({U8(1), U8(4), Bin(EFI_IFR_SHIFT_LEFT_OP)}), K::Number, 16},
      {"shift right", Cat({U8(16), U8(4), Bin(EFI_IFR_SHIFT_RIGHT_OP)}), K::Number, 1},
      {"less than", Cat({U8(1), U8(4), Bin(EFI_IFR_LESS_THAN_OP)}), K::Boolean, 1},
      {"greater or equal", Cat({U8(1), U8(4), Bin(EFI_IFR_GREATER_EQUAL_OP)}), K::Boolean, 0},
      {"not equal", Cat({U8(1), U8(4), Bin(EFI_IFR_NOT_EQUAL_OP)}), K::Boolean, 1},
      {"and", Cat({True, False, Bin(EFI_IFR_AND_OP)}), K::Boolean, 0},
      {"or", Cat({True, False, Bin(EFI_IFR_OR_OP)}), K::Boolean, 1},
      {"not", Cat({False, Bin(EFI_IFR_NOT_OP)}), K::Boolean, 1},
      {"not of a number", Cat({U8(1), Bin(EFI_IFR_NOT_OP)}), K::Undefined, 0},
      {"a boolean compared with a number", Cat({True, U8(1), Bin(EFI_IFR_EQUAL_OP)}), K::Undefined,
       0},
      {"an operator short of operands", Cat({U8(1), Bin(EFI_IFR_ADD_OP)}), K::Undefined, 0},
      {"two values left", Cat({U8(1), U8(2)}), K::Undefined, 0},
      {"an opcode not evaluated", Cat({U8(1), Bin(EFI_IFR_LENGTH_OP)}), K::Undefined, 0},
      {"a question that is not there", QuestionRef(0x99), K::Undefined, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The row's expression becomes the condition of a suppress-if, and the form after it both ends
    // the expression and carries the condition. The three Ends close the form, the suppress-if and
    // the formset.
    Bytes Ops = Cat({FormSetOp(kSet, 1, {}), Op(EFI_IFR_SUPPRESS_IF_OP, true), R.Ops, FormOp(1, 1),
                     End(), End(), End()});
    std::vector<std::unique_ptr<FormSet>> Sets;
    // An expression without a usable value is no parse error: even the rows short of operands must
    // get through the parser and fail in evaluation.
    ASSERT_EQ(Parse(Ops, Sets), EFI_SUCCESS);
    IfrValue V =
        platform::forms::EvaluateExpression(*Sets[0], Sets[0]->Forms[0]->Conditions[0]->Expr,
                                            [](EFI_QUESTION_ID, IfrValue &) { return false; });
    EXPECT_EQ(V.Type, R.Kind);
    // Boolean results are read from Number too, as 0 or 1.
    EXPECT_EQ(V.Number, R.Value);
  }
}

TEST(IfrParser, MalformedPackagesAreRefusedWhole) {
  // Both scopes stay open here and Tail closes them, so a row can put its defect inside the form,
  // or after Tail, outside the formset.
  const Bytes Head = Cat({FormSetOp(kSet, 1, {}), VarStoreOp(kStore, 1, 4, "V"), FormOp(1, 1)});
  const Bytes Tail = Cat({End(), End()});
  // Sizes behind the less obvious rows: the 4-byte numeric needs three limits of 4 bytes but has 3
  // bytes in all. The value list claims 9 values and brings one. The field at offset 4 with width
  // 1 ends at 5 in a store of 4. The varstore body of 22 bytes leaves two for the name, neither of
  // them zero. The 32-bit option has one value byte.
  struct Row {
    const char *Name;
    Bytes Ops;
  } Rows[] = {
      {"an opcode of length 0", Cat({Head, Bytes{EFI_IFR_TEXT_OP, 0x00}, Tail})},
      {"an opcode of length 1", Cat({Head, Bytes{EFI_IFR_TEXT_OP, 0x01}, Tail})},
      {"an opcode past the package", Cat({Head, Tail, Bytes{EFI_IFR_TEXT_OP, 0x08, 1, 0}})},
      {"a lone byte at the end", Cat({Head, Tail, Bytes{EFI_IFR_END_OP}})},
      {"a scope left open", Head},
      {"an END with no scope open", Cat({Head, Tail, End()})},
      {"a text shorter than its fields", Cat({Head, Op(EFI_IFR_TEXT_OP, false, {1, 0}), Tail})},
      {"a formset shorter than its class GUIDs",
       Cat({Op(EFI_IFR_FORM_SET_OP, true, Bytes(21, 0x03)), End()})},
      {"a numeric whose width needs more bytes",
       Cat({Head,
            QuestionOp(EFI_IFR_NUMERIC_OP, false, 1, 1, 0, 0, {EFI_IFR_NUMERIC_SIZE_4, 0, 0, 0}),
            Tail})},
      {"a list of values longer than its opcode",
       Cat({Head, Op(EFI_IFR_SUPPRESS_IF_OP, true, {}),
            Op(EFI_IFR_EQ_ID_VAL_LIST_OP, false, {1, 0, 9, 0, 1, 0}), Text(1), End(), Tail})},
      {"a statement outside a form", Cat({FormSetOp(kSet, 1, {}), Text(1), End()})},
      {"a form outside a formset", Cat({FormOp(1, 1), End()})},
      {"a form inside a form", Cat({Head, FormOp(2, 1), End(), Tail})},
      {"a field past its varstore",
       Cat({Head, Numeric8(EFI_IFR_NUMERIC_OP, false, 1, 1, 4, 0, 1, 1), Tail})},
      {"a field of a varstore not declared",
       Cat({Head, Numeric8(EFI_IFR_NUMERIC_OP, false, 1, 2, 0, 0, 1, 1), Tail})},
      {"a varstore name without its end",
       Cat({FormSetOp(kSet, 1, {}), Op(EFI_IFR_VARSTORE_OP, false, Bytes(22, 1)), End()})},
      {"two varstores of one id", Cat({FormSetOp(kSet, 1, {}), VarStoreOp(kStore, 1, 4, "A"),
                                       VarStoreOp(kStore, 1, 4, "B"), End()})},
      {"an ordered list whose options differ in width",
       Cat({Head, QuestionOp(EFI_IFR_ORDERED_LIST_OP, true, 1, 1, 0, 0, {1, 0}), OptionOp(5, 0, 1),
            Op(EFI_IFR_ONE_OF_OPTION_OP, false, {1, 0, 0, EFI_IFR_TYPE_NUM_SIZE_16, 1, 0}), End(),
            Tail})},
      {"an option without its value",
       Cat({Head, Numeric8(EFI_IFR_ONE_OF_OP, true, 1, 1, 0, 0, 0, 0),
            Op(EFI_IFR_ONE_OF_OPTION_OP, false, {1, 0, 0, EFI_IFR_TYPE_NUM_SIZE_32, 1}), End(),
            Tail})},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new vector for each row, so the check for emptiness speaks about this package alone.
    std::vector<std::unique_ptr<FormSet>> Sets;
    EXPECT_EQ(Parse(R.Ops, Sets), EFI_INVALID_PARAMETER);
    // A refusal must leave nothing behind, not even what was parsed before the defect.
    EXPECT_TRUE(Sets.empty());
  }
  std::vector<std::unique_ptr<FormSet>> Sets;
  // The frame without a defect is accepted, so the refusals above come from what each row adds to
  // it.
  EXPECT_EQ(Parse(Cat({Head, Tail}), Sets), EFI_SUCCESS);
}

} // namespace
