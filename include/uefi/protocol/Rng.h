// The random number generator protocol and the algorithm GUIDs callers ask it for.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};

using EFI_RNG_ALGORITHM = EFI_GUID;

inline constexpr EFI_GUID EFI_RNG_ALGORITHM_SP800_90_CTR_256_GUID = {
    0x44f0de6e, 0x4d8c, 0x4045, {0xa8, 0xc7, 0x4d, 0xd1, 0x68, 0x85, 0x6b, 0x9e}};
inline constexpr EFI_GUID EFI_RNG_ALGORITHM_SP800_90_HMAC_256_GUID = {
    0xc5149b43, 0xae85, 0x4f53, {0x99, 0x82, 0xb9, 0x43, 0x35, 0xd3, 0xa9, 0xe7}};
inline constexpr EFI_GUID EFI_RNG_ALGORITHM_SP800_90_HASH_256_GUID = {
    0xa7af67cb, 0x603b, 0x4d42, {0xba, 0x21, 0x70, 0xbf, 0xb6, 0x29, 0x3f, 0x96}};
inline constexpr EFI_GUID EFI_RNG_ALGORITHM_ARM_RNDR = {
    0x43d2fde3, 0x9d4e, 0x4d79, {0x02, 0x96, 0xa8, 0x9b, 0xca, 0x78, 0x08, 0x41}};
inline constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

struct EFI_RNG_PROTOCOL;

// *RNGAlgorithmListSize: bytes of the list; too small gives EFI_BUFFER_TOO_SMALL and the size.
using EFI_RNG_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize,
                                              EFI_RNG_ALGORITHM *RNGAlgorithmList);
// RNGAlgorithm NULL: the generator's default algorithm.
using EFI_RNG_GET_RNG = EFI_STATUS(EFIAPI *)(EFI_RNG_PROTOCOL *This,
                                             EFI_RNG_ALGORITHM *RNGAlgorithm, UINTN RNGValueLength,
                                             UINT8 *RNGValue);

struct EFI_RNG_PROTOCOL {
  EFI_RNG_GET_INFO GetInfo;
  EFI_RNG_GET_RNG GetRNG;
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 16);
