// The console variables. "ConInDev", "ConOutDev" and "ErrOutDev" (boot and runtime access, not
// kept across runs) list the device paths of every text input and output there is, one instance
// each in handle order, and follow the devices as they appear: a notification on each new text
// input or output writes them again when they changed. "ConIn", "ConOut" and "ErrOut"
// (non-volatile), the consoles the operator chose, are left alone when they exist; at start-up a
// missing one gets the devices found then. A device that goes away stays listed until the next
// start.
#include "platform/console/ConsoleInternal.h"
#include "platform/core/Platform.h"
#include "platform/handles/DevicePathMatch.h"
#include "uefi/DevicePath.h"

#include <cstring>
#include <vector>

namespace platform::console {
namespace {

constexpr UINT32 kDeviceAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kChosenAttributes = EFI_VARIABLE_NON_VOLATILE | kDeviceAttributes;

struct State {
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_RUNTIME_SERVICES *Rt = nullptr;
  EFI_EVENT Events[2] = {};
  VOID *Registrations[2] = {};
};

State &S() {
  static State *Instance = new State;
  return *Instance;
}

// The device paths of the handles with Protocol as one multi-instance path; empty without any.
std::vector<uint8_t> PathsWith(const EFI_GUID &Protocol) {
  State &St = S();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  std::vector<uint8_t> Paths;
  if (EFI_ERROR(St.Bs->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) {
    return Paths;
  }
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Path = nullptr;
    size_t Size = 0;
    if (EFI_ERROR(St.Bs->HandleProtocol(Handles[I], &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path)) ||
        !handles::DevicePathPrefixSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), Size)) {
      continue;
    }
    if (!Paths.empty()) {
      Paths[Paths.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    const auto *Bytes = static_cast<const uint8_t *>(Path);
    Paths.insert(Paths.end(), Bytes, Bytes + Size);
    Paths.insert(Paths.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  }
  St.Bs->FreePool(Handles);
  return Paths;
}

CHAR16 *Name(const char16_t *Text) {
  return const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Text));
}

// The variable's value; false when it does not exist (or cannot be read).
bool Read(const char16_t *Variable, std::vector<uint8_t> &Data) {
  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  UINTN Size = 0;
  if (S().Rt->GetVariable(Name(Variable), &Guid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  Data.resize(Size);
  return !EFI_ERROR(S().Rt->GetVariable(Name(Variable), &Guid, nullptr, &Size, Data.data()));
}

void Write(const char16_t *Variable, UINT32 Attributes, std::vector<uint8_t> Data) {
  std::vector<uint8_t> Old;
  if (Read(Variable, Old) == !Data.empty() && Old == Data) {
    return;
  }
  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  S().Rt->SetVariable(Name(Variable), &Guid, Attributes, Data.size(),
                      Data.empty() ? nullptr : Data.data());
}

void Update(bool AtStart) {
  std::vector<uint8_t> In = PathsWith(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID);
  std::vector<uint8_t> Out = PathsWith(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID);
  Write(u"ConInDev", kDeviceAttributes, In);
  Write(u"ConOutDev", kDeviceAttributes, Out);
  Write(u"ErrOutDev", kDeviceAttributes, Out);
  if (!AtStart) {
    return;
  }
  std::vector<uint8_t> Chosen;
  for (const auto &[Variable, Devices] :
       {std::pair{u"ConIn", &In}, std::pair{u"ConOut", &Out}, std::pair{u"ErrOut", &Out}}) {
    if (!Devices->empty() && !Read(Variable, Chosen)) {
      Write(Variable, kChosenAttributes, *Devices);
    }
  }
}

VOID EFIAPI DeviceAppeared(EFI_EVENT, VOID *) {
  Update(false);
}

} // namespace

void StartConsoleVariables(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt) {
  State &St = S();
  St = State{};
  St.Bs = &Bs;
  St.Rt = &Rt;
  const EFI_GUID *Protocols[2] = {&EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
                                  &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID};
  for (int I = 0; I < 2; ++I) {
    if (EFI_ERROR(Bs.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DeviceAppeared, nullptr,
                                 &St.Events[I]))) {
      continue;
    }
    Bs.RegisterProtocolNotify(Protocols[I], St.Events[I], &St.Registrations[I]);
  }
  Update(true);
}

} // namespace platform::console
