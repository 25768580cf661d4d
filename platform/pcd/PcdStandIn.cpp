/*
 * Keeps a small fixed table of numbered settings and serves them to firmware code through a
 * protocol of function pointers. Settings given as text are checked and gathered into a
 * configuration, which ConfigurePcd stores for later. InstallPcdStandIn then loads the defaults,
 * lays the configured values over them, opens the optional log and installs the protocol. From
 * there the getters and setters work on the same process-wide map, so a new install resets the
 * values for everyone. Calls that name a token space by GUID find nothing or are refused.
 */
#include "platform/pcd/PcdStandIn.h"
#include "pi/VendorPcd.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// One setting the table holds. Width decides which setter may write it and how large a configured
// value may be.
struct Token {
  uint32_t Number;
  unsigned Width; // bytes; 1 for a boolean
  uint64_t Default;
};

// The boot-time console is 80 x 25 on 640 x 480, and setup asks for the same.
constexpr Token kTokens[] = {{21, 4, 80}, {22, 4, 25},  {30, 4, 640}, {31, 4, 480},
                             {35, 1, 0},  {36, 4, 640}, {37, 4, 480}, {38, 2, 5}};

// Takes effect at the next InstallPcdStandIn; values already being served do not change when it
// does.
PcdConfig gConfig;
std::map<uint32_t, uint64_t> gValues;
FILE *gLog = nullptr;
// Static because the installed interface points at it for as long as the platform uses it.
VENDOR_PCD_PROTOCOL gProtocol;

// Compares at full UINTN width, so a number above 32 bits cannot match a token by truncation.
// Gives null for an unknown one.
const Token *Find(UINTN Number) {
  for (const Token &T : kTokens) {
    if (T.Number == Number) {
      return &T;
    }
  }
  return nullptr;
}

uint64_t Get(UINTN Number) {
  // The check comes first because indexing the map would add an entry for an unknown number.
  return Find(Number) != nullptr ? gValues[static_cast<uint32_t>(Number)] : 0;
}

// The stand-in stores what it is given when the width is the token's.
EFI_STATUS Set(UINTN Number, uint64_t Value, unsigned Width) {
  const Token *T = Find(Number);
  if (T == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The width must match exactly: a 2-byte write to token 21, which is 4 bytes wide, is refused
  // even if the value would fit.
  if (T->Width != Width) {
    return EFI_INVALID_PARAMETER;
  }
  gValues[T->Number] = Value;
  if (gLog != nullptr) {
    std::fprintf(gLog, "set %u=%llu\n", T->Number, static_cast<unsigned long long>(Value));
    // Flushed after each write so that the log is complete even if the process ends abruptly.
    std::fflush(gLog);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI SetSku(UINTN) {}
// Unlike the setters, the getters do not check the width but cut the value down: reading 640
// (0x280) through here gives 0x80.
UINT8 EFIAPI Get8(UINTN N) {
  return static_cast<UINT8>(Get(N));
}
UINT16 EFIAPI Get16(UINTN N) {
  return static_cast<UINT16>(Get(N));
}
UINT32 EFIAPI Get32(UINTN N) {
  return static_cast<UINT32>(Get(N));
}
UINT64 EFIAPI Get64(UINTN N) {
  return Get(N);
}
VOID *EFIAPI GetPtr(UINTN) {
  return nullptr;
}
BOOLEAN EFIAPI GetBool(UINTN N) {
  return Get(N) != 0 ? TRUE : FALSE;
}
UINTN EFIAPI GetSize(UINTN N) {
  const Token *T = Find(N);
  return T != nullptr ? T->Width : 0;
}
UINT8 EFIAPI Get8S(const EFI_GUID *, UINTN) {
  return 0;
}
UINT16 EFIAPI Get16S(const EFI_GUID *, UINTN) {
  return 0;
}
UINT32 EFIAPI Get32S(const EFI_GUID *, UINTN) {
  return 0;
}
UINT64 EFIAPI Get64S(const EFI_GUID *, UINTN) {
  return 0;
}
VOID *EFIAPI GetPtrS(const EFI_GUID *, UINTN) {
  return nullptr;
}
BOOLEAN EFIAPI GetBoolS(const EFI_GUID *, UINTN) {
  return FALSE;
}
UINTN EFIAPI GetSizeS(const EFI_GUID *, UINTN) {
  return 0;
}
EFI_STATUS EFIAPI Set8(UINTN N, UINT8 V) {
  return Set(N, V, 1);
}
EFI_STATUS EFIAPI Set16(UINTN N, UINT16 V) {
  return Set(N, V, 2);
}
EFI_STATUS EFIAPI Set32(UINTN N, UINT32 V) {
  return Set(N, V, 4);
}
EFI_STATUS EFIAPI Set64(UINTN N, UINT64 V) {
  return Set(N, V, 8);
}
EFI_STATUS EFIAPI SetPtr(UINTN, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetBool(UINTN N, BOOLEAN V) {
  // Stores exactly 1 for any nonzero value.
  return Set(N, V != 0 ? 1 : 0, 1);
}
EFI_STATUS EFIAPI Set8S(const EFI_GUID *, UINTN, UINT8) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Set16S(const EFI_GUID *, UINTN, UINT16) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Set32S(const EFI_GUID *, UINTN, UINT32) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Set64S(const EFI_GUID *, UINTN, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetPtrS(const EFI_GUID *, UINTN, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetBoolS(const EFI_GUID *, UINTN, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Callback(const EFI_GUID *, UINTN, PCD_CALLBACK) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NextToken(const EFI_GUID *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NextSpace(const EFI_GUID **) {
  return EFI_UNSUPPORTED;
}

} // namespace

bool ParsePcdSetting(const std::string &Text, PcdConfig &Config, std::string &Error) {
  size_t Eq = Text.find('=');
  char *End = nullptr;
  if (Eq == std::string::npos || Eq == 0 || Eq + 1 == Text.size()) {
    Error = "--pcd needs TOKEN=VALUE, not '" + Text + "'";
    return false;
  }
  std::string Name = Text.substr(0, Eq);
  std::string Value = Text.substr(Eq + 1);
  // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal.
  unsigned long long N = std::strtoull(Name.c_str(), &End, 0);
  if (*End != 0) {
    Error = "--pcd: bad token number '" + Name + "'";
    return false;
  }
  unsigned long long V = std::strtoull(Value.c_str(), &End, 0);
  // strtoull accepts a minus sign and wraps the result, so the sign is refused by hand.
  if (*End != 0 || Value[0] == '-') {
    Error = "--pcd: bad value '" + Value + "'";
    return false;
  }
  const Token *T = Find(N);
  if (T == nullptr) {
    Error = "--pcd: token " + Name + " is not one the platform holds";
    return false;
  }
  // The shift leaves whatever lies above the token's width: for the 2-byte token 38, 65536 >> 16
  // is 1 and is refused. Testing the width first avoids a shift by 64 bits, which is undefined.
  if (T->Width < 8 && V >> (T->Width * 8) != 0) {
    Error = "--pcd: " + Value + " does not fit token " + Name;
    return false;
  }
  Config.Values[T->Number] = V;
  return true;
}

// Checks all values before storing any, so a refused configuration leaves the former one in place.
bool ConfigurePcd(const PcdConfig &Config, std::string &Error) {
  for (const auto &[Number, Value] : Config.Values) {
    const Token *T = Find(Number);
    if (T == nullptr || (T->Width < 8 && Value >> (T->Width * 8) != 0)) {
      Error = "token " + std::to_string(Number) + " cannot hold " + std::to_string(Value);
      return false;
    }
  }
  gConfig = Config;
  return true;
}

uint64_t PcdValue(uint32_t Token) {
  return Get(Token);
}

void InstallPcdStandIn(Platform &P) {
  // Writes made under an earlier platform are dropped here. The defaults go in first so that the
  // configured values override them.
  gValues.clear();
  for (const Token &T : kTokens) {
    gValues[T.Number] = T.Default;
  }
  for (const auto &[Number, Value] : gConfig.Values) {
    gValues[Number] = Value;
  }
  if (gLog != nullptr) {
    std::fclose(gLog);
    gLog = nullptr;
  }
  if (!gConfig.LogPath.empty()) {
    gLog = std::fopen(gConfig.LogPath.c_str(), "w");
    // A log that cannot be opened is reported but does not stop the install; Set simply skips
    // logging.
    if (gLog == nullptr) {
      std::fprintf(stderr, "fwrun: cannot write the PCD log '%s'\n", gConfig.LogPath.c_str());
    }
  }
  // The entries are positional and must follow the member order of VENDOR_PCD_PROTOCOL. Callback
  // fills two neighbouring slots, as both refuse in the same way.
  gProtocol = {SetSku, Get8,    Get16,    Get32,    Get64,    GetPtr,    GetBool,  GetSize,
               Get8S,  Get16S,  Get32S,   Get64S,   GetPtrS,  GetBoolS,  GetSizeS, Set8,
               Set16,  Set32,   Set64,    SetPtr,   SetBool,  Set8S,     Set16S,   Set32S,
               Set64S, SetPtrS, SetBoolS, Callback, Callback, NextToken, NextSpace};
  EFI_HANDLE Handle = nullptr;
  P.BootServices.InstallProtocolInterface(&Handle, &VENDOR_PCD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          &gProtocol);
}

} // namespace platform
