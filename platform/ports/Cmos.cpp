// CMOS memory and the real-time clock.
#include "platform/ports/Cmos.h"

#include <ctime>

namespace platform {
namespace {

int64_t HostLocalSeconds() {
  time_t Now = time(nullptr);
  struct tm Local {};
  localtime_r(&Now, &Local);
  return int64_t(Now) + Local.tm_gmtoff;
}

} // namespace

Cmos::Cmos() : Clock(HostLocalSeconds) {
  Reset();
}

void Cmos::Reset() {
  for (uint8_t &B : Ram) {
    B = 0;
  }
  Ram[kStatusA] = 0x26; // 32.768 kHz time base, 1024 Hz periodic rate
  Ram[kStatusB] = kHours24;
  Ram[kStatusD] = 0x80; // battery good
  Offset = 0;
  Index = 0;
}

uint8_t Cmos::ReadPort(uint16_t Port) {
  return Port == kIndexPort ? Index : ReadRegister(Index & 0x7F);
}

void Cmos::WritePort(uint16_t Port, uint8_t Value) {
  if (Port == kIndexPort) {
    Index = Value; // bit 7 masks NMI; it does not select a register
    return;
  }
  WriteRegister(Index & 0x7F, Value);
}

bool Cmos::IsClockRegister(uint8_t I) const {
  return I == kSeconds || I == kMinutes || I == kHours || I == kWeekday || I == kDay ||
         I == kMonth || I == kYear || I == kCentury;
}

uint8_t Cmos::Encode(unsigned Value) const {
  return (Ram[kStatusB] & kBinary) ? uint8_t(Value) : uint8_t(((Value / 10) << 4) | (Value % 10));
}

unsigned Cmos::Decode(uint8_t Value) const {
  return (Ram[kStatusB] & kBinary) ? Value : unsigned((Value >> 4) * 10 + (Value & 0x0F));
}

void Cmos::LatchTime(int64_t Seconds) {
  time_t T = time_t(Seconds);
  struct tm C {};
  gmtime_r(&T, &C);
  Ram[kSeconds] = Encode(unsigned(C.tm_sec));
  Ram[kMinutes] = Encode(unsigned(C.tm_min));
  if (Ram[kStatusB] & kHours24) {
    Ram[kHours] = Encode(unsigned(C.tm_hour));
  } else {
    unsigned H = unsigned(C.tm_hour) % 12;
    Ram[kHours] = uint8_t(Encode(H == 0 ? 12 : H) | (C.tm_hour >= 12 ? 0x80 : 0));
  }
  Ram[kWeekday] = Encode(unsigned(C.tm_wday) + 1); // 1 is Sunday
  Ram[kDay] = Encode(unsigned(C.tm_mday));
  Ram[kMonth] = Encode(unsigned(C.tm_mon) + 1);
  unsigned Year = unsigned(C.tm_year) + 1900;
  Ram[kYear] = Encode(Year % 100);
  Ram[kCentury] = Encode(Year / 100);
}

int64_t Cmos::TimeFromRegisters() const {
  struct tm C {};
  C.tm_sec = int(Decode(Ram[kSeconds]));
  C.tm_min = int(Decode(Ram[kMinutes]));
  unsigned H = Decode(Ram[kHours] & 0x7F);
  if (!(Ram[kStatusB] & kHours24)) {
    H = (H % 12) + ((Ram[kHours] & 0x80) ? 12 : 0);
  }
  C.tm_hour = int(H);
  C.tm_mday = int(Decode(Ram[kDay]));
  C.tm_mon = int(Decode(Ram[kMonth])) - 1;
  C.tm_year = int(Decode(Ram[kCentury]) * 100 + Decode(Ram[kYear])) - 1900;
  return int64_t(timegm(&C));
}

uint8_t Cmos::ReadRegister(uint8_t I) {
  I &= 0x7F;
  // While SET is on the clock is stopped and its registers hold what was written.
  if (IsClockRegister(I) && !(Ram[kStatusB] & kSet)) {
    LatchTime(Clock() + Offset);
  }
  if (I == kStatusA) {
    return Ram[kStatusA] & 0x7F; // never inside an update cycle
  }
  if (I == kStatusC) {
    uint8_t Flags = Ram[kStatusC];
    Ram[kStatusC] = 0; // reading acknowledges the flags
    return Flags;
  }
  return Ram[I];
}

void Cmos::WriteRegister(uint8_t I, uint8_t Value) {
  I &= 0x7F;
  if (I == kStatusC || I == kStatusD) {
    return; // read-only
  }
  if (I == kStatusB) {
    bool WasSet = (Ram[kStatusB] & kSet) != 0;
    if (!WasSet && (Value & kSet)) {
      LatchTime(Clock() + Offset); // freeze the current time for programming
    }
    Ram[kStatusB] = Value;
    if (WasSet && !(Value & kSet)) {
      Offset = TimeFromRegisters() - Clock(); // the clock runs on from the programmed time
    }
    return;
  }
  if (IsClockRegister(I) && !(Ram[kStatusB] & kSet)) {
    // A running clock takes the new field and runs on from there.
    LatchTime(Clock() + Offset);
    Ram[I] = Value;
    Offset = TimeFromRegisters() - Clock();
    return;
  }
  Ram[I] = Value;
}

} // namespace platform
