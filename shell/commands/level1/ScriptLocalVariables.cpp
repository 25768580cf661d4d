// The script-local variable list.
#include "shell/commands/level1/ScriptLocalVariables.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/RunningScript.h"

namespace {

ScriptLocalVariable *FindVariable(const CHAR16 *Name, ListLink *List) {
  for (ScriptLocalVariable &Variable :
       ListRange<ScriptLocalVariable, &ScriptLocalVariable::Link>(List)) {
    if (CompareWide(Variable.Name, Name) == 0) {
      return &Variable;
    }
  }
  return nullptr;
}

} // namespace

EFI_STATUS SetScriptLocalVariable(const CHAR16 *Name, const CHAR16 *Value, ListLink *List) {
  PoolPointer<CHAR16> Copy(AppendFormatted(nullptr, u"%s", Value));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (ScriptLocalVariable *Existing = FindVariable(Name, List)) {
    ReleasePool(Existing->Value);
    Existing->Value = Copy.Release();
    return EFI_SUCCESS;
  }
  PoolPointer<ScriptLocalVariable> Variable(ObtainZeroedPool(sizeof(ScriptLocalVariable)));
  PoolPointer<CHAR16> NameCopy(AppendFormatted(nullptr, u"%s", Name));
  if (!Variable || !NameCopy) {
    return EFI_OUT_OF_RESOURCES;
  }
  Variable.Get()->Name = NameCopy.Release();
  Variable.Get()->Value = Copy.Release();
  LinkAtBack(List, &Variable.Release()->Link);
  return EFI_SUCCESS;
}

BOOLEAN HasScriptLocalVariable(const CHAR16 *Name, ListLink *List) {
  return FindVariable(Name, List) != nullptr;
}

BOOLEAN RemoveScriptLocalVariable(const CHAR16 *Name, ListLink *List) {
  ScriptLocalVariable *Variable = FindVariable(Name, List);
  if (Variable == nullptr) {
    return FALSE;
  }
  UnlinkNode(&Variable->Link);
  ReleasePool(Variable->Value);
  ReleasePool(Variable->Name);
  ReleasePool(Variable);
  return TRUE;
}
