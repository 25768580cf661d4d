// The image range table and the fault report. The table is a fixed array, so that the signal
// handler reads it without locks or allocation; faults are synchronous, so a handler never sees
// a half-written row.
#include "platform/ports/FaultReport.h"

#include "platform/core/Memory.h"

#include <csignal>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace platform {
namespace {

struct ImageRange {
  uint64_t Base = 0;
  uint64_t Size = 0; // 0: a free row
  char Name[80] = {};
};

constexpr size_t kMaxImages = 512;

ImageRange *Table() {
  static ImageRange *Rows = new ImageRange[kMaxImages]; // never freed: read by signal handlers
  return Rows;
}

// Appending formatter into a fixed buffer, since printf is not async-signal-safe.
class Line {
public:
  void Text(const char *S) {
    for (; *S != 0; ++S) {
      Char(*S);
    }
  }
  void Hex(uint64_t V, unsigned MinDigits = 1) {
    char Digits[16];
    unsigned N = 0;
    do {
      Digits[N++] = "0123456789abcdef"[V & 0xF];
      V >>= 4;
    } while (V != 0 || N < MinDigits);
    while (N > 0) {
      Char(Digits[--N]);
    }
  }
  void Char(char C) {
    if (Used < sizeof Buffer) {
      Buffer[Used++] = C;
    }
  }
  void WriteTo(int Fd) const {
    size_t Done = 0;
    while (Done < Used) {
      ssize_t N = ::write(Fd, Buffer + Done, Used - Done);
      if (N <= 0) {
        return;
      }
      Done += size_t(N);
    }
  }

private:
  char Buffer[256];
  size_t Used = 0;
};

const char *SignalName(int Signal) {
  switch (Signal) {
  case SIGSEGV:
    return "SIGSEGV";
  case SIGILL:
    return "SIGILL";
  case SIGBUS:
    return "SIGBUS";
  case SIGFPE:
    return "SIGFPE";
  default:
    return "signal";
  }
}

} // namespace

void RegisterImageRange(const void *Base, uint64_t Size, const char *Name) {
  if (Base == nullptr || Size == 0) {
    return;
  }
  ForgetImageRange(Base);
  for (size_t I = 0; I < kMaxImages; ++I) {
    ImageRange &R = Table()[I];
    if (R.Size != 0) {
      continue;
    }
    std::strncpy(R.Name, Name != nullptr ? Name : "?", sizeof R.Name - 1);
    R.Name[sizeof R.Name - 1] = 0;
    R.Base = reinterpret_cast<uint64_t>(Base);
    R.Size = Size;
    return;
  }
}

void ForgetImageRange(const void *Base) {
  for (size_t I = 0; I < kMaxImages; ++I) {
    ImageRange &R = Table()[I];
    if (R.Size != 0 && R.Base == reinterpret_cast<uint64_t>(Base)) {
      R.Size = 0;
    }
  }
}

bool ReportImageFault(int Signal, uint64_t Rip, uint64_t Address) {
  const ImageRange *Hit = nullptr;
  for (size_t I = 0; I < kMaxImages && Hit == nullptr; ++I) {
    const ImageRange &R = Table()[I];
    if (R.Size != 0 && Rip >= R.Base && Rip - R.Base < R.Size) {
      Hit = &R;
    }
  }
  // Code an image placed in memory it allocated (modules it loaded itself) is the image's too.
  uint64_t End = 0;
  Line L;
  L.Text("platform: ");
  L.Text(SignalName(Signal));
  if (Hit != nullptr) {
    L.Text(" in ");
    L.Text(Hit->Name);
    L.Text(" at offset 0x");
    L.Hex(Rip - Hit->Base);
    End = Hit->Base + Hit->Size;
  } else if (InRam(Rip, 1)) {
    L.Text(" in code an image loaded, outside every image, at 0x");
    L.Hex(Rip);
    End = RamBase() + RamSize();
  } else {
    return false;
  }
  L.Text(" (bytes");
  // The instruction's first bytes, as far as the image (or the RAM) goes: all of it is mapped.
  uint64_t Count = End - Rip < 8 ? End - Rip : 8;
  for (uint64_t I = 0; I < Count; ++I) {
    L.Char(' ');
    L.Hex(reinterpret_cast<const uint8_t *>(Rip)[I], 2);
  }
  L.Text("), address 0x");
  L.Hex(Address);
  L.Char('\n');
  L.WriteTo(STDERR_FILENO);
  return true;
}

} // namespace platform
