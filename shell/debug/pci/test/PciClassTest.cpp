// The class-code names the pci command prints, looked up as the command looks them up: a sample
// of every base class, the "other" and reserved codes, and the levels that stay UNDEFINED.
#include "shell/debug/pci/PciInternal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns a zero-terminated CHAR16 text into a std::string by keeping the low byte of each
// character. That loses nothing for ASCII, which is all the expected names use. Text must not be
// null, because the loop reads through it at once.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; ++Text) {
    Out += char(*Text);
  }
  return Out;
}

// The three names of one class code as owned strings, so that expected and looked-up names are
// compared by content and not by pointer.
struct Triple {
  std::string Base, Sub, Interface;
  // EXPECT_EQ needs this to compare two triples. All three levels must agree, so one wrong
  // interface name fails the whole case.
  bool operator==(const Triple &Other) const {
    return Base == Other.Base && Sub == Other.Sub && Interface == Other.Interface;
  }
};

// Runs the lookup and copies its result into a Triple. Both tests go through here, so they see
// exactly what LookupPciClassNames hands out.
Triple Lookup(UINT32 ClassCode) {
  // Names starts uninitialized: the lookup has to set all three pointers even when it finds
  // nothing, since Narrow reads each of them next.
  PciClassNames Names;
  LookupPciClassNames(ClassCode, &Names);
  return {Narrow(Names.Base), Narrow(Names.Sub), Narrow(Names.Interface)};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Triple. Without it a failed comparison would show the raw bytes of the object instead of the
// three names.
void PrintTo(const Triple &T, std::ostream *Out) {
  *Out << '"' << T.Base << "\" - \"" << T.Sub << "\" - \"" << T.Interface << '"';
}

// The text that marks a level as not found. The second test also uses it to decide whether a base
// class or subclass exists, so it must match the lookup's own wording exactly.
const std::string kUndefined = "UNDEFINED";

// Checks full triples for chosen codes. A code splits by bytes: 0x0C0330 is base 0x0C, subclass
// 0x03 and interface 0x30, which gives "Serial Bus Controllers", "USB" and "xHCI".
TEST(PciClassNames, EveryBaseClassNamesItsSubclassesAndInterfaces) {
  struct Case {
    UINT32 ClassCode;
    Triple Names;
  };
  // Some rows stop at an intermediate level: 0x0C0501 finds base 0x0C and subclass 0x05 but no
  // interface 0x01, so only its last name is UNDEFINED.
  const std::vector<Case> Cases = {
      {0x000000, {"Pre 2.0 device", "Non-VGA device", ""}},
      {0x000100, {"Pre 2.0 device", "VGA-compatible device", ""}},
      {0x010000, {"Mass Storage Controller", "SCSI controller", "Vendor specific"}},
      {0x010021,
       {"Mass Storage Controller", "SCSI controller", "SCSI storage device using NVM Express"}},
      {0x01018A,
       {"Mass Storage Controller", "IDE controller",
        "ISA compatibility mode controller, both channels switchable to PCI native mode, supports "
        "bus mastering"}},
      {0x010530,
       {"Mass Storage Controller", "ATA controller with ADMA interface", "Continuous operation"}},
      {0x010601, {"Mass Storage Controller", "Serial ATA controller", "AHCI 1.0"}},
      {0x010802, {"Mass Storage Controller", "Non-volatile memory subsystem", "NVM Express"}},
      {0x010901, {"Mass Storage Controller", "Universal Flash Storage (UFS) controller", "UFSHCI"}},
      {0x018000, {"Mass Storage Controller", "Other mass storage controller", ""}},
      {0x020000, {"Network Controller", "Ethernet controller", ""}},
      {0x020700, {"Network Controller", "InfiniBand controller", ""}},
      {0x028000, {"Network Controller", "Other network controller", ""}},
      {0x030000, {"Display Controller", "VGA/8514 controller", "VGA compatible"}},
      {0x030001, {"Display Controller", "VGA/8514 controller", "8514 compatible"}},
      {0x030200, {"Display Controller", "3D controller", ""}},
      {0x040100, {"Multimedia Device", "Audio device", ""}},
      {0x040380,
       {"Multimedia Device", "HD Audio 1.0 compatible device", "With vendor specific extensions"}},
      {0x050100, {"Memory Controller", "Flash memory controller", ""}},
      {0x060000, {"Bridge Device", "Host/PCI bridge", ""}},
      {0x060401, {"Bridge Device", "PCI/PCI bridge", "Subtractive decode"}},
      {0x060801, {"Bridge Device", "RACEway bridge", "End-point mode"}},
      {0x060940,
       {"Bridge Device", "Semi-transparent PCI/PCI bridge",
        "Primary PCI bus side facing the system host processor"}},
      {0x060B01,
       {"Bridge Device", "Advanced Switching to PCI host bridge",
        "ASI-SIG defined portal interface"}},
      {0x068000, {"Bridge Device", "Other bridge type", ""}},
      {0x070002,
       {"Simple Communications Controllers", "Serial controller",
        "16550-compatible serial controller"}},
      {0x0701FE,
       {"Simple Communications Controllers", "Parallel port",
        "IEEE1284 target device (not a controller)"}},
      {0x070304,
       {"Simple Communications Controllers", "Modem",
        "Hayes compatible modem, 16750-compatible interface"}},
      {0x070500, {"Simple Communications Controllers", "Smart Card", ""}},
      {0x080020, {"Base System Peripherals", "PIC", "IO(x) APIC interrupt controller"}},
      {0x080103, {"Base System Peripherals", "DMA controller", kUndefined}},
      {0x080203, {"Base System Peripherals", "System timer", "High Performance Event Timer"}},
      {0x080301, {"Base System Peripherals", "RTC controller", "ISA RTC controller"}},
      {0x080700, {"Base System Peripherals", "Root Complex Event Collector", ""}},
      {0x090200, {"Input Devices", "Mouse controller", ""}},
      {0x090410, {"Input Devices", "Gameport controller", "Legacy"}},
      {0x0A8000, {"Docking Stations", "Other type of docking station", ""}},
      {0x0B4000, {"Processors", "Co-processor", ""}},
      {0x0C0010, {"Serial Bus Controllers", "IEEE 1394", "Using 1394 OpenHCI spec"}},
      {0x0C0330, {"Serial Bus Controllers", "USB", "xHCI"}},
      {0x0C03FE, {"Serial Bus Controllers", "USB", "(Not Host Controller)"}},
      {0x0C0501, {"Serial Bus Controllers", "System Management Bus", kUndefined}},
      {0x0C0702, {"Serial Bus Controllers", "IPMI", "Block transfer interface"}},
      {0x0C0900, {"Serial Bus Controllers", "CANbus", ""}},
      {0x0D0110, {"Wireless Controllers", "Consumer IR controller", "UWB radio controller"}},
      {0x0D1100, {"Wireless Controllers", "Bluetooth", ""}},
      {0x0D2100, {"Wireless Controllers", "Ethernet (802.11b)", ""}},
      {0x0E0000, {"Intelligent IO Controllers", "I2O Architecture", "Message FIFO at offset 40h"}},
      {0x0F0400, {"Satellite Communications Controllers", "Data", ""}},
      {0x101000, {"Encryption/Decryption Controllers", "Entertainment Encrypt/Decrypt", ""}},
      {0x111000,
       {"Data Acquisition & Signal Processing Controllers", "Communications synchronization", ""}},
      {0x120000, {"Processing Accelerators", "Processing accelerators", ""}},
      {0x130000, {"Non-Essential Instrumentation", "Non-Essential Instrumentation Function", ""}},
      {0xFF0000, {"Device does not fit in any defined classes", "", ""}},
      // Reserved codes: the first level not found and every level below it stay UNDEFINED.
      {0x140000, {kUndefined, kUndefined, kUndefined}},
      {0xFE0000, {kUndefined, kUndefined, kUndefined}},
      {0x010A00, {"Mass Storage Controller", kUndefined, kUndefined}},
      {0x0F0000, {"Satellite Communications Controllers", kUndefined, kUndefined}},
      {0x100100, {"Encryption/Decryption Controllers", kUndefined, kUndefined}},
      {0x0E8000, {"Intelligent IO Controllers", kUndefined, kUndefined}},
      {0xFF0100, {"Device does not fit in any defined classes", kUndefined, kUndefined}},
      {0x060900, {"Bridge Device", "Semi-transparent PCI/PCI bridge", kUndefined}},
      {0x010500, {"Mass Storage Controller", "ATA controller with ADMA interface", kUndefined}},
      {0x020001, {"Network Controller", "Ethernet controller", kUndefined}},
  };
  for (const Case &C : Cases) {
    // Six hex digits and the terminator take 7 of the 8 characters, which is enough because class
    // codes have 24 bits.
    char Code[8];
    std::snprintf(Code, sizeof(Code), "%06X", unsigned(C.ClassCode));
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong code. The
    // code is appended because the names alone do not tell which row failed.
    EXPECT_EQ(Lookup(C.ClassCode), C.Names) << Code;
  }
}

// Over every code: 21 base classes (0x00-0x13 and 0xFF) and 115 subclasses are named.
TEST(PciClassNames, TheTableHoldsEveryAssignedBaseAndSubclass) {
  // Filled in ascending order by the loop below, which the comparison with Expected relies on.
  std::vector<UINT32> Bases;
  size_t Subclasses = 0;
  for (UINT32 Base = 0; Base < 0x100; ++Base) {
    // Subclass and interface are 0 here, yet the base name is found even where subclass 0 is not
    // assigned: 0x0F0000 still yields "Satellite Communications Controllers".
    if (Lookup(Base << 16).Base == kUndefined) {
      continue;
    }
    Bases.push_back(Base);
    for (UINT32 Sub = 0; Sub < 0x100; ++Sub) {
      // Shifts bind tighter than the bitwise or, so base 0x0C with subclass 0x03 looks up
      // 0x0C0300. Only the subclass name is checked, so an undefined interface 0 does not matter.
      if (Lookup(Base << 16 | Sub << 8).Sub != kUndefined) {
        ++Subclasses;
      }
    }
  }
  // The bases 0x00 to 0x13 make 20 entries and 0xFF is the 21st. Vectors compare element by
  // element, so 0xFF must be added last.
  std::vector<UINT32> Expected;
  for (UINT32 Base = 0; Base <= 0x13; ++Base) {
    Expected.push_back(Base);
  }
  Expected.push_back(0xFF);
  EXPECT_EQ(Bases, Expected);
  // Adding a subclass to the table or removing one changes this total, so the number has to be
  // updated together with the table.
  EXPECT_EQ(Subclasses, 115u);
}

} // namespace
