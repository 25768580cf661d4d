// The random number generator: the raw algorithm, filled from the host's getrandom().
#include "platform/network/Network.h"

#include "uefi/protocol/Rng.h"

#include <sys/random.h>

#include <cerrno>

namespace platform::net {
namespace {

// Offers a single algorithm and fills the caller's buffer from the kernel's random source, with
// one static protocol table and no state between calls.
EFI_STATUS EFIAPI RngGetInfo(EFI_RNG_PROTOCOL *, UINTN *Size, EFI_RNG_ALGORITHM *List) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Have = *Size;
  *Size = sizeof(EFI_RNG_ALGORITHM);
  if (Have < sizeof(EFI_RNG_ALGORITHM)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  List[0] = EFI_RNG_ALGORITHM_RAW;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RngGetRng(EFI_RNG_PROTOCOL *, EFI_RNG_ALGORITHM *Algorithm, UINTN Length,
                            UINT8 *Value) {
  if (Length == 0 || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Algorithm != nullptr && !(*Algorithm == EFI_RNG_ALGORITHM_RAW)) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Done = 0; Done < Length;) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal. Done advances
    // only by what arrived, so the loop asks again for the rest.
    ssize_t Got = getrandom(Value + Done, Length - Done, 0);
    if (Got < 0 && errno != EINTR) {
      return EFI_DEVICE_ERROR;
    }
    Done += Got > 0 ? UINTN(Got) : 0;
  }
  return EFI_SUCCESS;
}

EFI_RNG_PROTOCOL gRng = {.GetInfo = RngGetInfo, .GetRNG = RngGetRng};

} // namespace

EFI_STATUS InstallRandomNumberGenerator(EFI_BOOT_SERVICES *BS) {
  EFI_HANDLE Handle = nullptr;
  return BS->InstallMultipleProtocolInterfaces(&Handle, &EFI_RNG_PROTOCOL_GUID, &gRng, nullptr);
}

} // namespace platform::net
