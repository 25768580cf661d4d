// Test image: reads what other tools stored: BootOrder, each Boot#### it names (load option
// attributes and description) and Timeout, with size probing; then lists the global variables
// through GetNextVariableName, growing its name buffer when asked to.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/runtime-services/images/ImageOutput.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

EFI_SYSTEM_TABLE *gSt;

// Reads a global variable into pool memory the caller frees; NULL when it is missing.
UINT8 *ReadGlobal(const CHAR16 *Name, UINTN *Size) {
  *Size = 0;
  EFI_STATUS Status =
      gSt->RuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gSt->BootServices->AllocatePool(EfiBootServicesData, *Size, &Buffer))) {
    return nullptr;
  }
  if (EFI_ERROR(
          gSt->RuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, Size, Buffer))) {
    gSt->BootServices->FreePool(Buffer);
    return nullptr;
  }
  return static_cast<UINT8 *>(Buffer);
}

UINT16 Load16(const UINT8 *At) {
  return UINT16(At[0] | At[1] << 8);
}

void ShowBootOption(UINT16 Number) {
  CHAR16 Name[] = u"Boot0000";
  for (unsigned I = 0; I < 4; ++I) {
    unsigned Nibble = (Number >> (12 - 4 * I)) & 0xF;
    Name[4 + I] = CHAR16(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
  }
  image::Print(gSt, Name);
  UINTN Size;
  UINT8 *Option = ReadGlobal(Name, &Size);
  if (Option == nullptr || Size < 8) {
    image::Print(gSt, u": missing\r\n");
    return;
  }
  image::Print(gSt, u": attributes ");
  image::PrintHex(gSt, UINT32(Option[0] | Option[1] << 8 | Option[2] << 16 | Option[3] << 24), 8);
  image::Print(gSt, u" paths ");
  image::PrintDecimal(gSt, Load16(Option + 4));
  image::Print(gSt, u" \"");
  // The description is the UCS-2 text after the header, up to its terminator.
  CHAR16 Text[2] = {0, 0};
  for (UINTN At = 6; At + 1 < Size && Load16(Option + At) != 0; At += 2) {
    Text[0] = Load16(Option + At);
    image::Print(gSt, Text);
  }
  image::Print(gSt, u"\"\r\n");
  gSt->BootServices->FreePool(Option);
}

void ListGlobalVariables() {
  UINTN Capacity = 2; // start with the empty name and let the service ask for more
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gSt->BootServices->AllocatePool(EfiBootServicesData, Capacity, &Buffer))) {
    return;
  }
  CHAR16 *Name = static_cast<CHAR16 *>(Buffer);
  Name[0] = 0;
  EFI_GUID Guid{};
  for (;;) {
    UINTN Size = Capacity;
    EFI_STATUS Status = gSt->RuntimeServices->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      VOID *Bigger = nullptr;
      if (EFI_ERROR(gSt->BootServices->AllocatePool(EfiBootServicesData, Size, &Bigger))) {
        break;
      }
      for (UINTN I = 0; I < Capacity; ++I) {
        static_cast<UINT8 *>(Bigger)[I] = reinterpret_cast<UINT8 *>(Name)[I];
      }
      gSt->BootServices->FreePool(Name);
      Name = static_cast<CHAR16 *>(Bigger);
      Capacity = Size;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Guid == EFI_GLOBAL_VARIABLE) {
      image::Print(gSt, u"global ");
      image::Print(gSt, Name);
      image::Print(gSt, u"\r\n");
    }
  }
  gSt->BootServices->FreePool(Name);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  gSt = St;
  UINTN Size;
  UINT8 *Order = ReadGlobal(u"BootOrder", &Size);
  if (Order == nullptr) {
    image::Print(St, u"BootOrder: missing\r\n");
    return EFI_NOT_FOUND;
  }
  image::Print(St, u"BootOrder:");
  for (UINTN I = 0; I + 1 < Size; I += 2) {
    image::Print(St, u" ");
    image::PrintHex(St, Load16(Order + I), 4);
  }
  image::Print(St, u"\r\n");
  for (UINTN I = 0; I + 1 < Size; I += 2) {
    ShowBootOption(Load16(Order + I));
  }
  St->BootServices->FreePool(Order);

  if (UINT8 *Timeout = ReadGlobal(u"Timeout", &Size)) {
    image::Print(St, u"Timeout: ");
    image::PrintDecimal(St, Size >= 2 ? Load16(Timeout) : 0);
    image::Print(St, u"\r\n");
    St->BootServices->FreePool(Timeout);
  }
  ListGlobalVariables();
  return EFI_SUCCESS;
}
