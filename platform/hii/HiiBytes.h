// Unaligned little-endian reads and writes for HII package bytes, which callers hand us at any
// alignment.
#pragma once

#include "uefi/Base.h"

#include <cstring>
#include <vector>

namespace platform::hii {

inline UINT16 Read16(const UINT8 *P) {
  return UINT16(P[0] | (P[1] << 8));
}
inline UINT32 Read24(const UINT8 *P) {
  return UINT32(P[0] | (P[1] << 8) | (P[2] << 16));
}
inline UINT32 Read32(const UINT8 *P) {
  return UINT32(P[0] | (P[1] << 8) | (P[2] << 16)) | (UINT32(P[3]) << 24);
}

inline void Append16(std::vector<UINT8> &Out, UINT16 V) {
  Out.push_back(UINT8(V));
  Out.push_back(UINT8(V >> 8));
}
inline void Append32(std::vector<UINT8> &Out, UINT32 V) {
  Append16(Out, UINT16(V));
  Append16(Out, UINT16(V >> 16));
}
inline void Write32(UINT8 *P, UINT32 V) {
  P[0] = UINT8(V);
  P[1] = UINT8(V >> 8);
  P[2] = UINT8(V >> 16);
  P[3] = UINT8(V >> 24);
}

// A package's 24-bit length and its type from its 4-byte header.
inline UINT32 PackageLength(const UINT8 *Header) {
  return Read24(Header);
}
inline UINT8 PackageType(const UINT8 *Header) {
  return Header[3];
}
inline void WritePackageHeader(UINT8 *Header, UINT32 Length, UINT8 Type) {
  Write32(Header, (Length & 0xFFFFFF) | (UINT32(Type) << 24));
}

inline EFI_GUID ReadGuid(const UINT8 *P) {
  EFI_GUID G;
  std::memcpy(&G, P, sizeof G);
  return G;
}

} // namespace platform::hii
