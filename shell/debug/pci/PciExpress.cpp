// The PCI Express capability explained register by register, then the extended capabilities of
// the extended-space copy. Everything here reads the two copies the pci command made and
// nothing else; every read and dump is bounded by the copy it comes from.
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/pci/PciInternal.h"

namespace {

// Passes CurrentPosition for both position arguments, so each text continues where the last one
// stopped; Field relies on this to build one output line from three pieces.
template <typename... Values> VOID Say(const CHAR16 *Format, Values... Arguments) {
  PrintFormattedAt(CurrentPosition, CurrentPosition, Format, Arguments...);
}

// The capability copy: its registers, and the port type of its Capabilities register.
struct Capability {
  const UINT8 *Bytes; // the capability inside the 256-byte configuration copy
  UINTN Available;    // bytes of the copy from the capability on
  // Bits 7:4 of the register at offset 2. It starts as 0 and is set right after construction,
  // because Read is needed to get it; Decodes and several decoders depend on it.
  UINT8 PortType;
  // Builds a little-endian value from its highest byte down: bytes 42 01 give 0x0142. Bytes past
  // the copy count as 0, so a capability near the end of the copy still prints, with zeros for the
  // part cut off. Width must not exceed 4, or high bytes are shifted out.
  UINT32 Read(UINTN Offset, UINTN Width) const {
    UINT32 Value = 0;
    for (UINTN I = Width; I-- > 0;) {
      Value = Value << 8 | (Offset + I < Available ? Bytes[Offset + I] : 0);
    }
    return Value;
  }
};

// "  Name", blanks up to Column, then the value in Format.
template <typename... Values>
VOID Field(UINTN Column, const CHAR16 *Name, const CHAR16 *Format, Values... Arguments) {
  // The 2 counts the leading blanks. A 16-character name with Column 54 uses 18, so 36 blanks
  // follow. A name that reaches Column gets none, and the comparison keeps the unsigned
  // subtraction from wrapping.
  UINTN Used = 2 + CountWideChars(Name);
  Say(u"  %s%*s", Name, Used < Column ? Column - Used : 0, u"");
  Say(Format, Arguments...);
}

// Bit counts from 0 at the low end and is also written into Name by hand, so the two must be
// changed together.
VOID Flag(UINTN Column, const CHAR16 *Name, UINT32 Register, UINTN Bit) {
  Field(Column, Name, u"%E%d%N\r\n", UINTN((Register >> Bit) & 1));
}

// Count must stay below 32, since shifting 1u by 32 is undefined. Bits(0x0142, 4, 4) shifts to
// 0x14 and masks with 0xF, giving 4. The result is always below 2 to the power Count, which lets
// callers index a table of matching size without a range check.
UINT32 Bits(UINT32 Register, UINTN Low, UINTN Count) {
  return (Register >> Low) & ((1u << Count) - 1);
}

// These are the three endpoint entries of kPortTypes. The acceptable latencies and the function
// level reset bit are printed for them alone.
bool IsEndpoint(UINT8 Type) {
  return Type == 0 || Type == 1 || Type == 9;
}

// Indexed by the 4-bit port type. The table ends at 10 while the field reaches 15, so
// ExplainCapabilities tests the index first.
constexpr const CHAR16 *kPortTypes[] = {u"PCI Express Endpoint",
                                        u"Legacy PCI Express Endpoint",
                                        u"Unknown Type",
                                        u"Unknonw Type",
                                        u"Root Port of PCI Express Root Complex",
                                        u"Upstream Port of PCI Express Switch",
                                        u"Downstream Port of PCI Express Switch",
                                        u"PCI Express to PCI/PCI-X Bridge",
                                        u"PCI/PCI-X to PCI Express Bridge",
                                        u"Root Complex Integrated Endpoint",
                                        u"Root Complex Event Collector"};
// Multipliers for a slot power limit, indexed by a 2-bit field, so all four codes need an entry.
constexpr const CHAR16 *kScales[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
// The caller's format adds the word Supported: code 0 reads as Not Supported, code 3 as L0s and L1
// Supported.
constexpr const CHAR16 *kAspmSupport[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
// All eight codes of the 3-bit field have a text here and in kL1Exit, so neither lookup needs a
// range check. The position of an entry is its code.
constexpr const CHAR16 *kL0sExit[] = {u"Less than 64ns",
                                      u"64ns to less than 128ns",
                                      u"128ns to less than 256ns",
                                      u"256ns to less than 512ns",
                                      u"512ns to less than 1us",
                                      u"1us to less than 2us",
                                      u"2us-4us",
                                      u"More than 4us"};
constexpr const CHAR16 *kL1Exit[] = {u"Less than 1us",
                                     u"1us to less than 2us",
                                     u"2us to less than 4us",
                                     u"4us to less than 8us",
                                     u"8us to less than 16us",
                                     u"16us to less than 32us",
                                     u"32us-64us",
                                     u"More than 64us"};
constexpr const CHAR16 *kAspmControl[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                          u"L0s and L1 Entry Enabled"};
constexpr const CHAR16 *kIndicator[] = {u"Reserved", u"On", u"Blink", u"Off"};

// Speed codes start at 1, hence Code - 1: code 3 is 8.0 GT/s. The 4-bit field can also hold 0 and
// 7 to 15, which become Reserved instead of indexing outside the table.
const CHAR16 *LinkSpeed(UINT32 Code) {
  constexpr const CHAR16 *kSpeeds[] = {u"2.5 GT/s",  u"5.0 GT/s",  u"8.0 GT/s",
                                       u"16.0 GT/s", u"32.0 GT/s", u"64.0 GT/s"};
  return Code >= 1 && Code <= 6 ? kSpeeds[Code - 1] : u"Reserved";
}

// The size doubles with each code: 0 gives 128 bytes, 2 gives 512 and 5 gives 4096. Codes 6 and 7
// of the 3-bit field print as Unknown. The supported payload, the payload in force and the read
// request size share this encoding.
VOID PayloadSize(UINTN Column, const CHAR16 *Name, UINT32 Code) {
  if (Code <= 5) {
    Field(Column, Name, u"%E%d bytes%N\r\n", UINTN(128) << Code);
  } else {
    Field(Column, Name, u"%EUnknown%N\r\n");
  }
}

VOID ExplainCapabilities(const Capability &C) {
  UINT32 R = C.Read(2, 2);
  Field(36, u"Capability Version(3:0):", u"%E0x%04x%N\r\n", UINTN(Bits(R, 0, 4)));
  Field(36, u"Device/PortType(7:4):", u"%E%s%N\r\n",
        C.PortType < 11 ? kPortTypes[C.PortType] : u"Unknown Type");
  // Root ports and switch downstream ports are also the only types for which Decodes lets the slot
  // registers through, and there this same bit decides.
  if (C.PortType == 4 || C.PortType == 6) {
    Flag(36, u"Slot Implemented(8):", R, 8);
  }
  Field(36, u"Interrupt Message Number(13:9):", u"%E0x%05x%N\r\n", UINTN(Bits(R, 9, 5)));
}

VOID ExplainDeviceCapabilities(const Capability &C) {
  UINT32 R = C.Read(4, 4);
  PayloadSize(44, u"Max_Payload_Size Supported(2:0):", Bits(R, 0, 3));
  Field(44, u"Phantom Functions Supported(4:3):", u"%E%d%N\r\n", UINTN(Bits(R, 3, 2)));
  Field(44, u"Extended Tag Field Supported(5):", u"%E%d-bit Tag field supported%N\r\n",
        UINTN(Bits(R, 5, 1) != 0 ? 8 : 5));
  if (IsEndpoint(C.PortType)) {
    UINT32 L0s = Bits(R, 6, 3);
    const CHAR16 *L0sName = u"Endpoint L0s Acceptable Latency(8:6):";
    // Codes 0 to 3 count in nanoseconds, code 3 being 64 << 3, or 512 ns. Codes 4 to 6 start again
    // at 1 us, so code 6 is 1 << 2, or 4 us. The remaining code 7 means no limit.
    if (L0s <= 3) {
      Field(44, L0sName, u"%EMaximum of %d ns%N\r\n", UINTN(64) << L0s);
    } else if (L0s <= 6) {
      Field(44, L0sName, u"%EMaximum of %d us%N\r\n", UINTN(1) << (L0s - 4));
    } else {
      Field(44, L0sName, u"%ENo limit%N\r\n");
    }
    UINT32 L1 = Bits(R, 9, 3);
    const CHAR16 *L1Name = u"Endpoint L1 Acceptable Latency(11:9):";
    // L1 counts in microseconds throughout: code 0 is 1 us, code 6 is 64 us and code 7 is again no
    // limit.
    if (L1 <= 6) {
      Field(44, L1Name, u"%EMaximum of %d us%N\r\n", UINTN(1) << L1);
    } else {
      Field(44, L1Name, u"%ENo limit%N\r\n");
    }
  }
  Flag(44, u"Role-based Error Reporting(15):", R, 15);
  // The captured power limit is shown for type 5, the upstream port of a switch, and the reset
  // capability for endpoints; other types get neither.
  if (C.PortType == 5) {
    Field(44, u"Captured Slot Power Limit Value(25:18):", u"%E0x%02x%N\r\n", UINTN(Bits(R, 18, 8)));
    Field(44, u"Captured Slot Power Limit Scale(27:26):", u"%E%s%N\r\n", kScales[Bits(R, 26, 2)]);
  } else if (IsEndpoint(C.PortType)) {
    Flag(44, u"Function Level Reset Capability(28):", R, 28);
  }
}

VOID ExplainDeviceControl(const Capability &C) {
  UINT32 R = C.Read(8, 2);
  Flag(44, u"Correctable Error Reporting Enable(0):", R, 0);
  Flag(44, u"Non-Fatal Error Reporting Enable(1):", R, 1);
  Flag(44, u"Fatal Error Reporting Enable(2):", R, 2);
  Flag(44, u"Unsupported Request Reporting Enable(3):", R, 3);
  Flag(44, u"Enable Relaxed Ordering(4):", R, 4);
  PayloadSize(44, u"Max_Payload_Size(7:5):", Bits(R, 5, 3));
  Flag(44, u"Extended Tag Field Enable(8):", R, 8);
  Flag(44, u"Phantom Functions Enable(9):", R, 9);
  Flag(44, u"Auxiliary (AUX) Power PM Enable(10):", R, 10);
  Flag(44, u"Enable No Snoop(11):", R, 11);
  PayloadSize(44, u"Max_Read_Request_Size(14:12):", Bits(R, 12, 3));
  // Bit 15 is named only for type 7, the PCI Express to PCI/PCI-X bridge. For other types it shows
  // up just in the raw value printed before the decoding.
  if (C.PortType == 7) {
    Flag(42, u"Bridge Configuration Retry Enable(15):", R, 15);
  }
}

// The bits come from the copy, so displaying an error bit does not clear it in the device.
VOID ExplainDeviceStatus(const Capability &C) {
  UINT32 R = C.Read(0x0A, 2);
  Flag(44, u"Correctable Error Detected(0):", R, 0);
  Flag(44, u"Non-Fatal Error Detected(1):", R, 1);
  Flag(44, u"Fatal Error Detected(2):", R, 2);
  Flag(44, u"Unsupported Request Detected(3):", R, 3);
  Flag(44, u"AUX Power Detected(4):", R, 4);
  Flag(44, u"Transactions Pending(5):", R, 5);
}

VOID ExplainLinkCapabilities(const Capability &C) {
  UINT32 R = C.Read(0x0C, 4);
  Field(54, u"Maximum Link Speed(3:0):", u"%E%s%N\r\n", LinkSpeed(Bits(R, 0, 4)));
  // The field is the lane count itself and not a code: 0x10 prints as x16. ExplainPcieCapability
  // reads the same field to size the lane table in ExplainSecondary.
  Field(54, u"Maximum Link Width(9:4):", u"%Ex%d%N\r\n", UINTN(Bits(R, 4, 6)));
  Field(54, u"Active State Power Management Support(11:10):", u"%E%s Supported%N\r\n",
        kAspmSupport[Bits(R, 10, 2)]);
  Field(54, u"L0s Exit Latency(14:12):", u"%E%s%N\r\n", kL0sExit[Bits(R, 12, 3)]);
  Field(54, u"L1 Exit Latency(17:15):", u"%E%s%N\r\n", kL1Exit[Bits(R, 15, 3)]);
  Flag(54, u"Clock Power Management(18):", R, 18);
  Flag(54, u"Surprise Down Error Reporting Capable(19):", R, 19);
  Flag(54, u"Data Link Layer Link Active Reporting Capable(20):", R, 20);
  Flag(54, u"Link Bandwidth Notification Capability(21):", R, 21);
  Field(54, u"Port Number(31:24):", u"%E0x%02x%N\r\n", UINTN(Bits(R, 24, 8)));
}

VOID ExplainLinkControl(const Capability &C) {
  UINT32 R = C.Read(0x10, 2);
  UINT8 T = C.PortType;
  Field(54, u"Active State Power Management Control(1:0):", u"%E%s%N\r\n",
        kAspmControl[Bits(R, 0, 2)]);
  // Switch ports, types 5 and 6, get no completion boundary line; for the others bit 3 selects
  // between 128 and 64 bytes.
  if (T != 5 && T != 6) {
    Field(54, u"Read Completion Boundary (RCB)(3):", u"%E%d byte%N\r\n",
          UINTN(Bits(R, 3, 1) != 0 ? 128 : 64));
  }
  // Of the named types that have a link, this leaves 4, 6 and 8: root ports, switch downstream
  // ports and PCI/PCI-X to PCI Express bridges.
  if (T != 0 && T != 1 && T != 5 && T != 7 && T != 9) {
    Flag(54, u"Link Disable(4):", R, 4);
  }
  Flag(54, u"Common Clock Configuration(6):", R, 6);
  Flag(54, u"Extended Synch(7):", R, 7);
  Flag(54, u"Enable Clock Power Management(8):", R, 8);
  Flag(54, u"Hardware Autonomous Width Disable(9):", R, 9);
  Flag(54, u"Link Bandwidth Management Interrupt Enable(10):", R, 10);
  Flag(54, u"Link Autonomous Bandwidth Interrupt Enable(11):", R, 11);
}

// Speed and width sit at the same bits as in Link Capabilities, but tell what the link is running
// at instead of its maximum.
VOID ExplainLinkStatus(const Capability &C) {
  UINT32 R = C.Read(0x12, 2);
  Field(54, u"Current Link Speed(3:0):", u"%E%s%N\r\n", LinkSpeed(Bits(R, 0, 4)));
  Field(54, u"Negotiated Link Width(9:4):", u"%Ex%d%N\r\n", UINTN(Bits(R, 4, 6)));
  Flag(54, u"Link Training(11):", R, 11);
  Flag(54, u"Slot Clock Configuration(12):", R, 12);
  Flag(54, u"Data Link Layer Link Active(13):", R, 13);
  Flag(54, u"Link Bandwidth Management Status(14):", R, 14);
  Flag(54, u"Link Autonomous Bandwidth Status(15):", R, 15);
}

VOID ExplainSlotCapabilities(const Capability &C) {
  UINT32 R = C.Read(0x14, 4);
  Flag(54, u"Attention Button Present(0):", R, 0);
  Flag(54, u"Power Controller Present(1):", R, 1);
  Flag(54, u"MRL Sensor Present(2):", R, 2);
  Flag(54, u"Attention Indicator Present(3):", R, 3);
  Flag(54, u"Power Indicator Present(4):", R, 4);
  Flag(54, u"Hot-Plug Surprise(5):", R, 5);
  Flag(54, u"Hot-Plug Capable(6):", R, 6);
  // Value and scale are printed side by side and not multiplied: value 0x19 with scale 0.1x stands
  // for 25 * 0.1, or 2.5 watts.
  Field(54, u"Slot Power Limit Value(14:7):", u"%E0x%02x%N\r\n", UINTN(Bits(R, 7, 8)));
  Field(54, u"Slot Power Limit Scale(16:15):", u"%E%s%N\r\n", kScales[Bits(R, 15, 2)]);
  Flag(54, u"Electromechanical Interlock Present(17):", R, 17);
  Flag(54, u"No Command Completed Support(18):", R, 18);
  Field(54, u"Physical Slot Number(31:19):", u"%E%d%N\r\n", UINTN(Bits(R, 19, 13)));
}

VOID ExplainSlotControl(const Capability &C) {
  UINT32 R = C.Read(0x18, 2);
  Flag(54, u"Attention Button Pressed Enable(0):", R, 0);
  Flag(54, u"Power Fault Detected Enable(1):", R, 1);
  Flag(54, u"MRL Sensor Changed Enable(2):", R, 2);
  Flag(54, u"Presence Detect Changed Enable(3):", R, 3);
  Flag(54, u"Command Completed Interrupt Enable(4):", R, 4);
  Flag(54, u"Hot-Plug Interrupt Enable(5):", R, 5);
  Field(54, u"Attention Indicator Control(7:6):", u"%E%s%N\r\n", kIndicator[Bits(R, 6, 2)]);
  Field(54, u"Power Indicator Control(9:8):", u"%E%s%N\r\n", kIndicator[Bits(R, 8, 2)]);
  // A set bit means power off, the reverse of what the name suggests.
  Field(54, u"Power Controller Control(10):", u"%EPower %s",
        Bits(R, 10, 1) != 0 ? u"Off%N\r\n" : u"On%N\r\n");
  Flag(54, u"Electromechanical Interlock Control(11):", R, 11);
  Flag(54, u"Data Link Layer State Changed Enable(12):", R, 12);
}

VOID ExplainSlotStatus(const Capability &C) {
  UINT32 R = C.Read(0x1A, 2);
  Flag(41, u"Attention Button Pressed(0):", R, 0);
  Flag(41, u"Power Fault Detected(1):", R, 1);
  Flag(41, u"MRL Sensor Changed(2):", R, 2);
  Flag(41, u"Presence Detect Changed(3):", R, 3);
  Flag(41, u"Command Completed(4):", R, 4);
  Field(41, u"MRL Sensor State(5):", u"%EMRL %s",
        Bits(R, 5, 1) != 0 ? u" Opened%N\r\n" : u" Closed%N\r\n");
  // The whole format is chosen here, because neither text takes a value.
  Field(41, u"Presence Detect State(6):",
        Bits(R, 6, 1) != 0 ? u"%ECard Present in slot%N\r\n" : u"%ESlot Empty%N\r\n");
  Field(41, u"Electromechanical Interlock Status(7):", u"%EElectromechanical Interlock %s",
        Bits(R, 7, 1) != 0 ? u"Engaged%N\r\n" : u"Disengaged%N\r\n");
  Flag(41, u"Data Link Layer State Changed(8):", R, 8);
}

VOID ExplainRootControl(const Capability &C) {
  UINT32 R = C.Read(0x1C, 2);
  Flag(48, u"System Error on Correctable Error Enable(0):", R, 0);
  Flag(48, u"System Error on Non-Fatal Error Enable(1):", R, 1);
  Flag(48, u"System Error on Fatal Error Enable(2):", R, 2);
  Flag(48, u"PME Interrupt Enable(3):", R, 3);
  Flag(48, u"CRS Software Visibility Enable(4):", R, 4);
}

VOID ExplainRootCapabilities(const Capability &C) {
  Flag(48, u"CRS Software Visibility(0):", C.Read(0x1E, 2), 0);
}

VOID ExplainRootStatus(const Capability &C) {
  UINT32 R = C.Read(0x20, 4);
  // The requester ID packs bus, device and function into 8, 5 and 3 bits: 0x0100 is bus 1, device
  // 0, function 0.
  Field(48, u"PME Requester ID(15:0):", u"%E0x%04x%N\r\n", UINTN(Bits(R, 0, 16)));
  Flag(48, u"PME Status(16):", R, 16);
  Flag(48, u"PME Pending(17):", R, 17);
}

// Groups the registers by the port types they apply to; Decodes turns each group into a test. Only
// the decoding depends on it, since the raw value is printed for every row.
enum class Condition : UINT32 { Header, Device, Link, Slot, Root };

// One register of the capability. Offset and Width drive the raw line only: each decoder reads its
// register with constants of its own, so a change of layout has to be made in both places.
struct PcieRegisterRow {
  UINT16 HiiToken;
  UINT8 Offset;
  UINT8 Width; // bytes
  // Null where the raw line is the whole output, as for the capability ID and the next pointer.
  VOID (*Explain)(const Capability &);
  Condition When;
};

// Printed in this order; the rows cover offsets 0x00 to 0x23 without a gap.
const PcieRegisterRow kPcieRegisters[] = {
    {STR_PCIEX_CAPABILITY_CAPID, 0x00, 1, nullptr, Condition::Header},
    {STR_PCIEX_NEXTCAP_PTR, 0x01, 1, nullptr, Condition::Header},
    {STR_PCIEX_CAP_REGISTER, 0x02, 2, ExplainCapabilities, Condition::Header},
    {STR_PCIEX_DEVICE_CAP, 0x04, 4, ExplainDeviceCapabilities, Condition::Device},
    {STR_PCIEX_DEVICE_CONTROL, 0x08, 2, ExplainDeviceControl, Condition::Device},
    {STR_PCIEX_DEVICE_STATUS, 0x0A, 2, ExplainDeviceStatus, Condition::Device},
    {STR_PCIEX_LINK_CAPABILITIES, 0x0C, 4, ExplainLinkCapabilities, Condition::Link},
    {STR_PCIEX_LINK_CONTROL, 0x10, 2, ExplainLinkControl, Condition::Link},
    {STR_PCIEX_LINK_STATUS, 0x12, 2, ExplainLinkStatus, Condition::Link},
    {STR_PCIEX_SLOT_CAPABILITIES, 0x14, 4, ExplainSlotCapabilities, Condition::Slot},
    {STR_PCIEX_SLOT_CONTROL, 0x18, 2, ExplainSlotControl, Condition::Slot},
    {STR_PCIEX_SLOT_STATUS, 0x1A, 2, ExplainSlotStatus, Condition::Slot},
    {STR_PCIEX_ROOT_CONTROL, 0x1C, 2, ExplainRootControl, Condition::Root},
    {STR_PCIEX_ROOT_CAPABILITIES, 0x1E, 2, ExplainRootCapabilities, Condition::Root},
    {STR_PCIEX_ROOT_STATUS, 0x20, 4, ExplainRootStatus, Condition::Root},
};

bool Decodes(Condition When, const Capability &C) {
  switch (When) {
  case Condition::Header:
  case Condition::Device:
    return true;
  case Condition::Link:
    // Types 9 and 10, the integrated endpoint and the event collector of the root complex, have no
    // link to describe.
    return C.PortType != 9 && C.PortType != 10;
  case Condition::Slot:
    // 0x100 is bit 8, Slot Implemented. On a root port a register value of 0x0142 gets the slot
    // rows decoded, while 0x0042 leaves them raw.
    return (C.PortType == 4 || C.PortType == 6) && (C.Read(2, 2) & 0x100) != 0;
  case Condition::Root:
    return C.PortType == 4;
  }
  return false;
}

// The extended structures' texts of the Debug1 package, each fetched on first use and kept
// until the explanation ends, so a text repeated for every entry or structure is fetched once.
class ExtendedTexts {
public:
  ExtendedTexts() = default;
  // The destructor frees every pointer in Fetched, so a copied object would free the same texts a
  // second time.
  ExtendedTexts(const ExtendedTexts &) = delete;
  ExtendedTexts &operator=(const ExtendedTexts &) = delete;
  ~ExtendedTexts() {
    for (CHAR16 *Text : Fetched) {
      if (Text != nullptr) {
        ReleasePool(Text);
      }
    }
  }
  // Text StringId with its values filled in; nothing when the package lacks it.
  template <typename... Values> VOID Print(UINTN StringId, Values... Arguments) {
    // Every value is widened to UINT64, whatever the width of its register, so the placeholders in
    // these texts must expect 64-bit arguments.
    if (const CHAR16 *Format = Get(StringId)) {
      Say(Format, UINT64(Arguments)...);
    }
  }
  // Text StringId as it stands.
  VOID Show(UINTN StringId) {
    if (const CHAR16 *Text = Get(StringId)) {
      // The text goes in as an argument and not as the format, since no values come with it.
      Say(u"%s", Text);
    }
  }

private:
  // The cache spans the string IDs from STR_PCIEX_UNKNOWN_ID to STR_PCIEX_EQUALIZATION. A text
  // used by the decoders must keep its ID inside this span, or Get returns null and nothing is
  // printed for it.
  static constexpr UINTN kFirst = STR_PCIEX_UNKNOWN_ID;
  static constexpr UINTN kCount = STR_PCIEX_EQUALIZATION - kFirst + 1;
  const CHAR16 *Get(UINTN StringId) {
    // The lower bound is tested first, so StringId - kFirst cannot wrap.
    if (gDebug1HiiHandle == nullptr || StringId < kFirst || StringId - kFirst >= kCount) {
      return nullptr;
    }
    // A reference, so that the assignment below fills the cache itself. A lookup that yields null
    // leaves the slot empty and is tried again on the next call.
    CHAR16 *&Text = Fetched[StringId - kFirst];
    if (Text == nullptr) {
      Text = LookUpHiiString(gDebug1HiiHandle, EFI_STRING_ID(StringId), nullptr);
    }
    return Text;
  }
  CHAR16 *Fetched[kCount] = {};
};

// One extended structure inside the copy: reads past the copy's end give 0, and dumps stop at
// it, so a structure that claims more than the copy holds is shown cut short.
struct Extended {
  // Byte 0 of this copy is configuration offset 0x100, which Dump adds back for the addresses it
  // shows.
  const UINT8 *Space;
  UINTN Size;
  UINTN At; // the structure's offset in Space
  // Borrowed from ExplainPcieCapability and shared by the structures of one walk, so it must
  // outlive this object.
  ExtendedTexts &Texts;
  // Works like the reader of Capability, with Offset counted from the structure's start, but takes
  // up to 8 bytes, as the serial number needs.
  UINT64 Read(UINTN Offset, UINTN Width) const {
    UINT64 Value = 0;
    for (UINTN I = Width; I-- > 0;) {
      UINTN Byte = At + Offset + I;
      Value = Value << 8 | (Byte < Size ? Space[Byte] : 0);
    }
    return Value;
  }
  VOID Dump(UINT32 Indent, UINTN Offset, UINTN Bytes) const {
    UINTN Start = At + Offset;
    // Must come before Size - Start, which would wrap for a start beyond the end.
    if (Start >= Size) {
      return;
    }
    // With Size 0xF00 and a structure at 0xEF0, a request for 72 bytes is cut to 16 and shown from
    // address 0xFF0.
    UINTN Count = Bytes < Size - Start ? Bytes : Size - Start;
    PrintHexDump(Indent, 0x100 + Start, Count, Space + Start);
  }
};

VOID ExplainAer(const Extended &E) {
  // The values must follow the order of the text's placeholders. The dword at 0x34 is passed as
  // two 16-bit words, and the last dword, at 0x44, ends at byte 72, where the dump stops.
  E.Texts.Print(STR_PCIEX_AER, E.Read(4, 4), E.Read(8, 4), E.Read(12, 4), E.Read(16, 4),
                E.Read(20, 4), E.Read(24, 4), E.Read(28, 4), E.Read(32, 4), E.Read(36, 4),
                E.Read(40, 4), E.Read(44, 4), E.Read(48, 4), E.Read(0x34, 2), E.Read(0x36, 2),
                E.Read(0x38, 4), E.Read(0x3C, 4), E.Read(0x40, 4), E.Read(0x44, 4));
  E.Dump(4, 0, 72);
}

VOID ExplainVirtualChannel(const Extended &E) {
  UINT64 Cap1 = E.Read(4, 4);
  UINT64 Cap2 = E.Read(8, 4);
  UINTN Count = UINTN(Cap1 & 7);
  E.Texts.Print(STR_PCIEX_VIRTUAL_CHANNEL, Cap1 & 7, Cap1 >> 3, Cap2 & 0xFFFFFF, Cap2 >> 24,
                E.Read(12, 2), E.Read(14, 2));
  for (UINTN I = 0; I < Count; ++I) {
    // Resources lie 12 bytes apart from offset 16. Within one, the capability is at +0, the
    // control dword at +4 and the status word at +10, hence 20 and 26.
    UINT64 Resource = E.Read(16 + 12 * I, 4);
    E.Texts.Print(STR_PCIEX_VIRTUAL_CHANNEL_ITEM, I + 1, Resource & 0xFFFFFF, Resource >> 24,
                  E.Read(20 + 12 * I, 4), E.Read(26 + 12 * I, 2));
  }
  E.Dump(4, 0, 28 + 12 * Count);
}

VOID ExplainLinkDeclaration(const Extended &E) {
  UINT64 Self = E.Read(4, 4);
  // An 8-bit field, so the loop ends after at most 255 entries whatever the register holds.
  UINTN Count = UINTN((Self >> 8) & 0xFF);
  E.Texts.Print(STR_PCIEX_LINK_DECLARATION, Self);
  for (UINTN I = 0; I < Count; ++I) {
    E.Texts.Print(STR_PCIEX_LINK_ENTRY, I + 1, E.Read(12 + 4 * I, 4));
  }
  E.Dump(4, 0, 12 + 4 * Count);
}

VOID ExplainAcs(const Extended &E) {
  bool Egress = (E.Read(4, 1) & 0x20) != 0;
  E.Texts.Print(STR_PCIEX_ACS, E.Read(4, 2), E.Read(6, 2));
  if (Egress) {
    // K starts at 1 because it is printed as the entry's number. 7 + K then runs over bytes 8 to
    // 39, which matches the 40-byte dump.
    for (UINTN K = 1; K <= 32; ++K) {
      E.Texts.Print(STR_PCIEX_ACS_EGRESS, K, E.Read(7 + K, 1));
    }
  }
  E.Dump(4, 0, Egress ? 40 : 8);
}

VOID ExplainResizableBar(const Extended &E) {
  UINTN Count = UINTN((E.Read(8, 1) >> 5) & 7);
  for (UINTN I = 0; I < Count; ++I) {
    E.Texts.Print(STR_PCIEX_RESIZABLE_BAR, I + 1, E.Read(4 + 8 * I, 4), E.Read(8 + 8 * I, 4));
  }
  E.Dump(4, 0, 8 * Count);
}

VOID ExplainDpa(const Extended &E) {
  UINT64 Cap = E.Read(4, 4);
  // This is the number of the last substate and not a count, hence the <= below: a value of 3
  // prints four allocation bytes, at offsets 16 to 19.
  UINTN Last = UINTN(Cap & 0xF);
  E.Texts.Print(STR_PCIEX_DPA, Cap, E.Read(8, 4), E.Read(12, 2), E.Read(14, 2));
  for (UINTN I = 0; I <= Last; ++I) {
    E.Texts.Print(STR_PCIEX_DPA_ALLOCATION, I + 1, E.Read(16 + I, 1));
  }
  E.Dump(4, 0, (Last + 16) & 0x3F);
}

VOID ExplainTph(const Extended &E) {
  // The word at 6 is the upper half of the dword at 4, so this takes bits 26:16 of that register.
  UINTN Entries = UINTN(E.Read(6, 2) & 0x7FF);
  E.Texts.Print(STR_PCIEX_TPH, E.Read(4, 4), E.Read(8, 4));
  E.Texts.Show(STR_PCIEX_TPH_TABLE);
  E.Dump(8, 12, 2 * Entries);
  E.Dump(4, 0, 12 + 2 * Entries);
}

// The lane table has 2 bytes per lane, but its length comes from the link width of the PCI Express
// capability and not from this structure. A width of 16 gives a 32-byte table at offset 12 and a
// dump of 44 bytes.
VOID ExplainSecondary(const Extended &E, UINTN LinkWidth) {
  E.Texts.Print(STR_PCIEX_SECONDARY, E.Read(4, 4), E.Read(8, 4));
  E.Texts.Show(STR_PCIEX_EQUALIZATION);
  E.Dump(8, 12, 2 * LinkWidth);
  E.Dump(4, 0, 12 + 2 * LinkWidth);
}

// The structures whose values are fixed fields: text, value sources, dump length.
struct FixedStructure {
  UINT16 Id;
  UINT16 Text;
  struct {
    UINT8 Offset;
    // Width 0 ends the list. Entries a row leaves out are zero-initialised, so shorter rows need
    // no explicit end.
    UINT8 Width;
  } Values[7];
  // Counted from the structure's start, header included. The row for ID 11 holds 0 because
  // ExplainFixedStructure takes that length from the structure itself.
  UINTN DumpBytes;
};

const FixedStructure kFixedStructures[] = {
    {3, STR_PCIEX_SERIAL_NUMBER, {{4, 8}}, 12},
    {4, STR_PCIEX_POWER_BUDGETING, {{4, 1}, {8, 4}, {12, 1}}, 16},
    {6, STR_PCIEX_RC_LINK_CONTROL, {{4, 4}, {8, 2}, {10, 2}}, 12},
    {7, STR_PCIEX_EVENT_COLLECTOR, {{4, 4}}, 8},
    {10, STR_PCIEX_RCRB, {{4, 2}, {6, 2}, {8, 4}, {12, 4}}, 20},
    {11, STR_PCIEX_VENDOR_SPECIFIC, {{4, 4}}, 0},
    {14, STR_PCIEX_ARI, {{4, 2}, {6, 2}}, 8},
    {18, STR_PCIEX_MULTICAST, {{4, 2}, {6, 2}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}}, 48},
    {24, STR_PCIEX_LATENCY_TOLERANCE, {{4, 2}, {6, 2}}, 8},
};

VOID ExplainFixedStructure(const Extended &E, const FixedStructure &S) {
  UINT64 V[7] = {};
  // The limit of 7 is needed for a full row such as ID 18, which has no zero Width to stop at.
  for (UINTN I = 0; I < 7 && S.Values[I].Width != 0; ++I) {
    V[I] = E.Read(S.Values[I].Offset, S.Values[I].Width);
  }
  UINTN DumpBytes = S.DumpBytes;
  if (S.Id == 4) {
    V[2] &= 1; // the budget capability is one bit of its byte
  } else if (S.Id == 11) {
    // Bits 31:20 of the register: 0x02410001 gives 0x24, or 36 bytes. Dump shortens a length that
    // runs past the copy.
    DumpBytes = UINTN(V[0] >> 20); // the vendor-specific length
  }
  // All seven values are passed for every row; those it does not define are 0.
  E.Texts.Print(S.Text, V[0], V[1], V[2], V[3], V[4], V[5], V[6]);
  E.Dump(4, 0, DumpBytes);
}

// Looks in kFixedStructures first, so an ID listed there never reaches the switch. LinkWidth
// matters to ID 25 alone.
VOID ExplainExtendedStructure(const Extended &E, UINT16 Id, UINTN LinkWidth) {
  for (const FixedStructure &S : kFixedStructures) {
    if (S.Id == Id) {
      return ExplainFixedStructure(E, S);
    }
  }
  switch (Id) {
  case 1:
    return ExplainAer(E);
  case 2:
  // IDs 2 and 8 are decoded with the same register layout.
  case 8:
    return ExplainVirtualChannel(E);
  case 5:
    return ExplainLinkDeclaration(E);
  case 13:
    return ExplainAcs(E);
  case 21:
    return ExplainResizableBar(E);
  case 22:
    return ExplainDpa(E);
  case 23:
    return ExplainTph(E);
  case 25:
    return ExplainSecondary(E, LinkWidth);
  default:
    E.Texts.Print(STR_PCIEX_UNKNOWN_ID, Id);
    return;
  }
}

} // namespace

// Prints the capability's registers, then walks the chain in the extended copy. Config must be the
// full configuration copy, and ExtendedSize must not exceed kPciExtendedBytes, because Visited is
// sized by that constant. An ExtendedSize below 4 skips the walk.
VOID ExplainPcieCapability(const UINT8 *Config, UINT8 CapabilityOffset, const UINT8 *Space,
                           UINTN ExtendedSize, UINT16 Filter) {
  Capability C{Config + CapabilityOffset, kPciHeaderBytes - CapabilityOffset, 0};
  // Has to precede the register loop, whose decoders branch on the type. A register of 0x0142
  // gives 4, a root port.
  C.PortType = UINT8(Bits(C.Read(2, 2), 4, 4));
  Say(u"\r\nPci Express device capability structure:\r\n");
  for (const PcieRegisterRow &Row : kPcieRegisters) {
    // A break here leaves the function altogether, so the extended structures are not shown
    // either.
    if (IsExecutionBreakRequested()) {
      return;
    }
    // The raw value is printed even for registers that do not apply to this port type; only the
    // decoding below is conditional.
    PrintDebug1(Row.HiiToken, UINTN(Row.Offset), UINTN(C.Read(Row.Offset, Row.Width)));
    if (Row.Explain != nullptr && Decodes(Row.When, C)) {
      Row.Explain(C);
    }
  }
  UINTN LinkWidth = Bits(C.Read(0x0C, 4), 4, 6);
  // A visited mark per dword: a chain that comes back to a structure ends the walk.
  bool Visited[kPciExtendedBytes / 4] = {};
  ExtendedTexts Texts;
  UINTN At = 0;
  // At stays a multiple of 4, so each structure start has a mark of its own, and the bound
  // guarantees that the whole header dword lies in the copy.
  while (At + 4 <= ExtendedSize && !Visited[At / 4]) {
    Visited[At / 4] = true;
    Extended E{Space, ExtendedSize, At, Texts};
    // The header holds the ID in bits 15:0, the version in 19:16 and the next offset in 31:20.
    // 0x14010001 is ID 1, version 1, next 0x140, so the walk goes on at 0x40 in the copy.
    UINT32 Header = UINT32(E.Read(0, 4));
    UINT16 Id = UINT16(Header);
    UINT32 Version = (Header >> 16) & 0xF;
    UINT32 Next = Header >> 20;
    // A zero ID or version means there is no structure here, and all ones is what reads of absent
    // configuration space return.
    if (Id == 0 || Id == 0xFFFF || Version == 0) {
      break;
    }
    // 0xFFFF selects every structure and cannot clash with a real ID, since that value has just
    // ended the walk. A structure that is filtered out is still followed to the next one.
    if (Filter == 0xFFFF || Filter == Id) {
      ExplainExtendedStructure(E, Id, LinkWidth);
    }
    // Next offsets below the extended space or past its last dword end the chain.
    if (Next < 0x100 || Next - 0x100 + 4 > ExtendedSize || (Next & 3) != 0) {
      // A next offset of 0, the usual end of the chain, leaves here too. Testing for less than
      // 0x100 first keeps the subtraction after it from wrapping.
      break;
    }
    At = Next - 0x100;
  }
}
