// Random numbers through EFI_RNG_PROTOCOL.
#include "net/support/NetRandom.h"

#include "commonlib/pool/ServiceTables.h"
#include "uefi/protocol/Rng.h"

namespace {

// Fills a buffer by asking the platform's generator for each algorithm of this table in turn, so
// the order of the entries is the order of preference.
constexpr const EFI_GUID *kAlgorithms[] = {
    &EFI_RNG_ALGORITHM_SP800_90_CTR_256_GUID, &EFI_RNG_ALGORITHM_SP800_90_HMAC_256_GUID,
    &EFI_RNG_ALGORITHM_SP800_90_HASH_256_GUID, &EFI_RNG_ALGORITHM_ARM_RNDR, &EFI_RNG_ALGORITHM_RAW};

} // namespace

EFI_STATUS FillRandomBytes(VOID *Output, UINTN Length) {
  if (Output == nullptr || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_RNG_PROTOCOL *Rng = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr,
                                                         reinterpret_cast<VOID **>(&Rng));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (const EFI_GUID *Algorithm : kAlgorithms) {
    // GetRNG takes a pointer to non-const, so it gets a copy and not the constant itself.
    EFI_GUID Asked = *Algorithm;
    Status = Rng->GetRNG(Rng, &Asked, Length, static_cast<UINT8 *>(Output));
    // Only an unsupported algorithm leads to the next one; success and every other failure end the
    // search at once.
    if (Status != EFI_UNSUPPORTED) {
      return Status;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS GetRandomUint32(UINT32 *Output) {
  return FillRandomBytes(Output, sizeof(*Output));
}
