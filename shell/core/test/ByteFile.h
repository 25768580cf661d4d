// A file of bytes in host memory with a position, for tests of the shell's file objects.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace shelltest {

// Keeps a file's bytes in a vector and serves them through a table of function pointers, so code
// written against the firmware's file protocol runs on host memory. The constructor fills the
// table, and entries that need state get from the protocol pointer back to the object through Of.
// Read and Write share one position and advance it, while Close and Delete merely set flags, so a
// test can still inspect the object afterwards.
struct ByteFile {
  EFI_FILE_PROTOCOL Protocol{};
  std::vector<unsigned char> Bytes;
  UINT64 Position = 0;
  bool Closed = false;
  bool Deleted = false;
  bool HasPosition = true; // false: GetPosition and GetInfo fail, as for a stream
  UINT64 Attribute = 0;

  explicit ByteFile(std::vector<unsigned char> Initial = {}) : Bytes(std::move(Initial)) {
    Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    Protocol.Open = [](EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64)
                        EFIAPI -> EFI_STATUS { return EFI_ACCESS_DENIED; };
    Protocol.Close = [](EFI_FILE_PROTOCOL *This) EFIAPI -> EFI_STATUS {
      Of(This)->Closed = true;
      return EFI_SUCCESS;
    };
    Protocol.Delete = [](EFI_FILE_PROTOCOL *This) EFIAPI -> EFI_STATUS {
      Of(This)->Deleted = true;
      return EFI_SUCCESS;
    };
    Protocol.Read = [](EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) EFIAPI -> EFI_STATUS {
      ByteFile *F = Of(This);
      // A position at or past the end leaves nothing, which also keeps the unsigned subtraction
      // from wrapping. With 10 bytes and position 8, a request for 4 returns 2; the next returns 0
      // with success, which is how the end of the file shows.
      UINT64 Left = F->Position < F->Bytes.size() ? F->Bytes.size() - F->Position : 0;
      if (*Size > Left) {
        *Size = Left;
      }
      if (*Size > 0) {
        std::memcpy(Buffer, F->Bytes.data() + F->Position, *Size);
      }
      F->Position += *Size;
      return EFI_SUCCESS;
    };
    Protocol.Write = [](EFI_FILE_PROTOCOL *This, UINTN *Size, const VOID *Buffer)
                         EFIAPI -> EFI_STATUS {
      ByteFile *F = Of(This);
      auto *B = static_cast<const unsigned char *>(Buffer);
      // Writing past the end grows the file, and resize fills the gap with zeros: 3 bytes,
      // position 5 and 2 bytes to write give 7 bytes, of which those at 3 and 4 are zero.
      if (F->Bytes.size() < F->Position + *Size) {
        F->Bytes.resize(F->Position + *Size);
      }
      if (*Size > 0) {
        std::memcpy(F->Bytes.data() + F->Position, B, *Size);
      }
      F->Position += *Size;
      return EFI_SUCCESS;
    };
    Protocol.GetPosition = [](EFI_FILE_PROTOCOL *This, UINT64 *Position) EFIAPI -> EFI_STATUS {
      if (!Of(This)->HasPosition) {
        return EFI_UNSUPPORTED;
      }
      *Position = Of(This)->Position;
      return EFI_SUCCESS;
    };
    Protocol.SetPosition = [](EFI_FILE_PROTOCOL *This, UINT64 Position) EFIAPI -> EFI_STATUS {
      Of(This)->Position = Position;
      return EFI_SUCCESS;
    };
    Protocol.GetInfo = [](EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN *Size, VOID *Buffer)
                           EFIAPI -> EFI_STATUS {
      if (!Of(This)->HasPosition) {
        return EFI_UNSUPPORTED;
      }
      // Callers learn the needed size from a first call with a small buffer. The 2 extra bytes are
      // the NUL of an empty file name, left by the zeroing below.
      if (*Size < SIZE_OF_EFI_FILE_INFO + 2) {
        *Size = SIZE_OF_EFI_FILE_INFO + 2;
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memset(Buffer, 0, SIZE_OF_EFI_FILE_INFO + 2);
      auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
      Info->Size = SIZE_OF_EFI_FILE_INFO + 2;
      Info->FileSize = Of(This)->Bytes.size();
      Info->Attribute = Of(This)->Attribute;
      return EFI_SUCCESS;
    };
    Protocol.SetInfo = [](EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN, const VOID *Buffer)
                           EFIAPI -> EFI_STATUS {
      // The attribute alone is taken over; a different size in Buffer does not resize Bytes.
      Of(This)->Attribute = static_cast<const EFI_FILE_INFO *>(Buffer)->Attribute;
      return EFI_SUCCESS;
    };
    Protocol.Flush = [](EFI_FILE_PROTOCOL *) EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
  }
  ByteFile(const ByteFile &) = delete;
  ByteFile &operator=(const ByteFile &) = delete;

  static ByteFile *Of(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<ByteFile *>(This); }
};
// Of casts the protocol pointer straight to ByteFile, which works only while Protocol is the first
// member.
static_assert(offsetof(ByteFile, Protocol) == 0);

// The bytes of a UCS-2 text (little-endian), without a NUL.
inline std::vector<unsigned char> Ucs2Bytes(const std::u16string &Text) {
  std::vector<unsigned char> Out;
  for (char16_t C : Text) {
    // Low byte first: 0x20AC becomes AC 20.
    Out.push_back(static_cast<unsigned char>(C & 0xFF));
    Out.push_back(static_cast<unsigned char>(C >> 8));
  }
  return Out;
}

} // namespace shelltest
