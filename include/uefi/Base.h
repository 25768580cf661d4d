// Base types of the UEFI specification: integer widths, text units, status codes, GUIDs and
// the calling convention every interface uses.
#pragma once

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using INT8 = signed char;
using INT16 = short;
using INT32 = int;
using INT64 = long long;
using UINTN = unsigned long long;
using INTN = long long;
using BOOLEAN = unsigned char;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

// UINTN holds pointers as well as sizes, and EFI_STATUS keeps its error flag in bit 63, so a
// narrower target would break both.
static_assert(sizeof(UINTN) == 8 && sizeof(void *) == 8, "x86-64 only");
static_assert(sizeof(CHAR16) == 2);

// BOOLEAN is a plain byte, not bool: a value of 2 passes an if test yet does not equal TRUE, so
// test for nonzero rather than comparing.
inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// Must be on both the function and any pointer to it. A System V build would otherwise look for
// the first argument in RDI while the caller puts it in RCX.
#define EFIAPI __attribute__((ms_abi))

// Variable argument lists that cross an interface follow the Microsoft x64 convention in both
// image forms, so a host shared object and a PE32+ image can call each other's variadic routines.
using VA_LIST = __builtin_ms_va_list;
// Valid only inside an EFIAPI function, since the marker walks the Microsoft argument layout.
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
// Variadic arguments are promoted, so a UINT8, UINT16 or CHAR16 has to be fetched as a 32-bit
// type.
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
// Use a copy to walk the arguments twice, as each VA_ARG moves the marker on; the copy needs its
// own VA_END.
#define VA_COPY(Dest, Start) __builtin_ms_va_copy(Dest, Start)

using EFI_STATUS = UINTN;
using EFI_HANDLE = void *;
using EFI_EVENT = void *;
using EFI_TPL = UINTN;
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

// The first three fields are stored little-endian, so the bytes differ from the printed order:
// Data1 0x09576e91 lies in memory as 91 6e 57 09.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Compares field by field so that it also works in constant expressions, where memcmp does not.
constexpr bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) {
      return false;
    }
  }
  return true;
}

// Sized for the longest hardware address; Ethernet uses the first six bytes.
struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};
struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};
// Nothing here records which member is in use, so the address family must come from elsewhere. The
// alignment matters to callers that cast from byte buffers, because the two address structs alone
// need none.
union alignas(4) EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};
static_assert(sizeof(EFI_IP_ADDRESS) == 16);

// Status codes (UEFI specification, appendix D). Errors carry the top bit; warnings do not.
inline constexpr EFI_STATUS MAX_BIT = 0x8000000000000000ULL;
// EFIERR(14) is 0x800000000000000E; the low number stays readable under the error flag.
constexpr EFI_STATUS EFIERR(UINTN Code) {
  return MAX_BIT | Code;
}
// False for warnings as well as for success, so code that cares about a warning must compare with
// EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return (Status & MAX_BIT) != 0;
}

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EFIERR(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFIERR(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EFIERR(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFIERR(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFIERR(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EFIERR(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EFIERR(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EFIERR(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFIERR(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EFIERR(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EFIERR(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EFIERR(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EFIERR(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EFIERR(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EFIERR(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EFIERR(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EFIERR(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EFIERR(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EFIERR(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EFIERR(20);
inline constexpr EFI_STATUS EFI_ABORTED = EFIERR(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EFIERR(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EFIERR(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EFIERR(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EFIERR(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EFIERR(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EFIERR(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EFIERR(28);
// The numbering jumps from 28 to 31; the values are part of the binary interface and must not be
// closed up.
inline constexpr EFI_STATUS EFI_END_OF_FILE = EFIERR(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EFIERR(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EFIERR(33);
inline constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT = EFIERR(34);
inline constexpr EFI_STATUS EFI_HTTP_ERROR = EFIERR(35);

// Warnings reuse the small numbers of errors without the top bit: 1 is this warning, while
// EFIERR(1) is EFI_LOAD_ERROR.
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
inline constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = 6;
inline constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = 7;

// Task priority levels.
inline constexpr EFI_TPL TPL_APPLICATION = 4;
// A higher level preempts a lower one, so code that shares data with a notification raises to at
// least that notification's level.
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Signatures of records behind published interfaces.
constexpr UINT32 SIGNATURE_32(char A, char B, char C, char D) {
  // Each byte is widened to UINT32 before the shift, since a promoted int could overflow at << 24.
  // 'A', 'B', 'C', 'D' give 0x44434241.
  return UINT32(UINT8(A)) | (UINT32(UINT8(B)) << 8) | (UINT32(UINT8(C)) << 16) |
         (UINT32(UINT8(D)) << 24);
}
