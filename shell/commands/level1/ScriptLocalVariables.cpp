// The script-local variable list.
#include "shell/commands/level1/ScriptLocalVariables.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/RunningScript.h"

namespace {

// Keeps named text values in a list the caller supplies. Each record, its name and its value are
// separate pool blocks that belong to the list until the variable is removed. Setting looks the
// name up first, so a name is added just once and later sets replace its value. A set that runs
// out of memory leaves the list and the old value as they were.
ScriptLocalVariable *FindVariable(const CHAR16 *Name, ListLink *List) {
  for (ScriptLocalVariable &Variable :
       ListRange<ScriptLocalVariable, &ScriptLocalVariable::Link>(List)) {
    if (CompareWide(Variable.Name, Name) == 0) {
      return &Variable;
    }
  }
  return nullptr;
}

// A pool copy of the Length characters at Text, terminated; NULL without memory.
CHAR16 *CopyText(const CHAR16 *Text, UINTN Length) {
  // The extra character holds the terminator; Text itself needs none at Length, so a slice of a
  // longer text can be passed.
  auto *Copy = static_cast<CHAR16 *>(ObtainPool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    MoveBytes(Copy, Text, Length * sizeof(CHAR16));
    Copy[Length] = 0;
  }
  return Copy;
}

} // namespace

EFI_STATUS SetScriptLocalVariableText(const CHAR16 *Name, const CHAR16 *Value, UINTN Length,
                                      ListLink *List) {
  if (ScriptLocalVariable *Existing = FindVariable(Name, List)) {
    // A loop sets its variable on every pass: a value that fits where the old one stands is
    // written over it.
    if (CountWideChars(Existing->Value) >= Length) {
      MoveBytes(Existing->Value, Value, Length * sizeof(CHAR16));
      Existing->Value[Length] = 0;
      return EFI_SUCCESS;
    }
    CHAR16 *Copy = CopyText(Value, Length);
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The old value goes only after its replacement exists, so a failed copy leaves the variable
    // usable.
    ReleasePool(Existing->Value);
    Existing->Value = Copy;
    return EFI_SUCCESS;
  }
  PoolPointer<ScriptLocalVariable> Variable(ObtainZeroedPool(sizeof(ScriptLocalVariable)));
  PoolPointer<CHAR16> Copy(CopyText(Value, Length));
  PoolPointer<CHAR16> NameCopy(CopyText(Name, CountWideChars(Name)));
  // All three blocks are needed before anything is linked; on failure the holders give back those
  // that were obtained.
  if (!Variable || !Copy || !NameCopy) {
    return EFI_OUT_OF_RESOURCES;
  }
  Variable.Get()->Name = NameCopy.Release();
  Variable.Get()->Value = Copy.Release();
  // Released last, since the lines above still reach the record through its holder; from here the
  // list owns it.
  LinkAtBack(List, &Variable.Release()->Link);
  return EFI_SUCCESS;
}

EFI_STATUS SetScriptLocalVariable(const CHAR16 *Name, const CHAR16 *Value, ListLink *List) {
  return SetScriptLocalVariableText(Name, Value, CountWideChars(Value), List);
}

BOOLEAN HasScriptLocalVariable(const CHAR16 *Name, ListLink *List) {
  return FindVariable(Name, List) != nullptr;
}

BOOLEAN RemoveScriptLocalVariable(const CHAR16 *Name, ListLink *List) {
  ScriptLocalVariable *Variable = FindVariable(Name, List);
  if (Variable == nullptr) {
    return FALSE;
  }
  // The link and both text pointers lie inside the record, so it is unlinked first and freed last.
  UnlinkNode(&Variable->Link);
  ReleasePool(Variable->Value);
  ReleasePool(Variable->Name);
  ReleasePool(Variable);
  return TRUE;
}
