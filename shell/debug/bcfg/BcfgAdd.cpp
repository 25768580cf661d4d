// bcfg add, addp and addh: a new option for a file, a file's partition path or a handle, under
// the lowest number that neither the order lists nor an existing variable holds (an option kept
// only for BootNext, say, is never overwritten), inserted into the order.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/print/Print.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/debug/bcfg/BcfgInternal.h"

namespace {

constexpr UINT32 kLoadOptionActive = 0x00000001;
// Option numbers a new option may take: 0x0000 to 0xFFFE.
constexpr UINTN kNewOptionNumbers = 0xFFFF;

// The path of the handle of an addh: a controller's own path for a boot option, a driver image's
// path for a driver option. *Path may stay NULL (no path to be had) with SHELL_SUCCESS; Owned
// keeps a path made here.
SHELL_STATUS ResolveHandlePath(const BcfgRequest &Request,
                               PoolPointer<EFI_DEVICE_PATH_PROTOCOL> &Owned,
                               const EFI_DEVICE_PATH_PROTOCOL **Path) {
  EFI_HANDLE Handle = GetHandleByIndex(Request.HandleNumber);
  if (Handle == nullptr) {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Related = HasHandleRelations(Handle);
  const EFI_DEVICE_PATH_PROTOCOL *Own = GetHandleDevicePath(Handle);
  if (Request.Target == BcfgTarget::Boot) {
    if (Related) {
      if (Own == nullptr) {
        PrintBcfg(STR_BCFG_NO_DEVICE_PATH, u"bcfg", Request.HandleNumber);
        return SHELL_NOT_FOUND;
      }
      *Path = Own;
    }
    return SHELL_SUCCESS;
  }
  if (Related || Own != nullptr) {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = GetDriverImagePath(Handle, &Image);
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  Owned.Reset(Image);
  *Path = Image;
  return SHELL_SUCCESS;
}

// The lowest free option number into *Number; FALSE when every one is taken.
BOOLEAN PickOptionNumber(const BcfgRequest &Request, UINT16 *Number, BOOLEAN *OutOfMemory) {
  PoolPointer<UINT8> Listed(static_cast<UINT8 *>(ObtainZeroedPool(kNewOptionNumbers / 8 + 1)));
  if (!Listed) {
    *OutOfMemory = TRUE;
    return FALSE;
  }
  for (UINTN Index = 0; Index < Request.OrderCount; ++Index) {
    UINT16 Listed16 = Request.Order[Index];
    Listed[Listed16 / 8] |= static_cast<UINT8>(1u << (Listed16 % 8));
  }
  for (UINTN Candidate = 0; Candidate < kNewOptionNumbers; ++Candidate) {
    if ((Listed[Candidate / 8] & (1u << (Candidate % 8))) != 0) {
      continue;
    }
    auto Candidate16 = static_cast<UINT16>(Candidate);
    if (!GlobalVariableExists(OptionVariableName(Request.Target, Candidate16).Text)) {
      *Number = Candidate16;
      return TRUE;
    }
  }
  return FALSE;
}

// Writes the new option Name (number Number) for Path.
SHELL_STATUS WriteNewOption(const BcfgRequest &Request, const VariableName &Name, UINT16 Number,
                            const EFI_DEVICE_PATH_PROTOCOL *Path) {
  LoadOptionRecord Option;
  EFI_STATUS Status =
      FillLoadOption(&Option, Number, LoadOptionKindOf(Request.Target), kLoadOptionActive,
                     Request.Description != nullptr ? Request.Description : u"", Path, nullptr, 0);
  if (EFI_ERROR(Status)) {
    PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Name.Text);
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  Status = WriteLoadOption(&Option);
  ReleaseLoadOption(&Option);
  if (EFI_ERROR(Status)) {
    PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Name.Text);
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS AddLoadOption(const BcfgRequest &Request) {
  BOOLEAN ByHandle = Request.Action == BcfgAction::AddHandle;
  if (ByHandle ? Request.HandleNumber == 0 : Request.File == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Owned;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  SHELL_STATUS Result =
      ByHandle ? ResolveHandlePath(Request, Owned, &Path)
               : ResolveFilePath(Request.File, Request.Action == BcfgAction::AddPartial, Owned);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (!ByHandle) {
    Path = Owned.Get();
  }

  UINT16 Number = 0;
  BOOLEAN OutOfMemory = FALSE;
  if (!PickOptionNumber(Request, &Number, &OutOfMemory)) {
    if (OutOfMemory) {
      PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
    PrintBcfg(STR_BCFG_NO_UNUSED_TARGET, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  PrintBcfg(STR_BCFG_TARGET, Number);
  VariableName Name = OptionVariableName(Request.Target, Number);
  if (Path == nullptr) {
    PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Name.Text);
    return SHELL_UNSUPPORTED;
  }
  Result = WriteNewOption(Request, Name, Number, Path);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }

  // The written option stays when the order cannot be written.
  UINTN Position = Request.Number1 < Request.OrderCount ? Request.Number1 : Request.OrderCount;
  PoolPointer<UINT16> NewOrder(
      static_cast<UINT16 *>(ObtainPool((Request.OrderCount + 1) * sizeof(UINT16))));
  if (!NewOrder) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  MoveBytes(NewOrder.Get(), Request.Order, Position * sizeof(UINT16));
  NewOrder[Position] = Number;
  MoveBytes(NewOrder.Get() + Position + 1, Request.Order + Position,
            (Request.OrderCount - Position) * sizeof(UINT16));
  Result = WriteOrder(Request.Target, NewOrder.Get(), Request.OrderCount + 1);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  PrintToConsole(u"bcfg: Add %s as %x\n", Name.Text, Position);
  return SHELL_SUCCESS;
}
