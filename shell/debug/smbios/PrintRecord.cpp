// The structure printer: the common head of every structure, then its fields type by type, in the
// order the SMBIOS standard lays them out. Fields a later version added are printed when the
// structure is long enough and the table's version has them. Every field is read through a
// reader bounded by the structure's formatted area, and every counted array is bounded by it
// too, so a structure shorter than its layout reads its missing fields as 0.
#include "shell/core/registry/CommandUtilities.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/smbios/Decoders.h"
#include "shell/debug/smbios/SmbiosView.h"

namespace {

// Prints one SMBIOS structure as text. PrintSmbiosRecord prints the common head, packs the
// structure's address, length byte and level into a Fields value, and PrintFields picks a printer
// by the type byte. Each printer reads its fields at fixed offsets through Fields, prints plain
// values itself and hands enumerations and bit lists to the decoders along with the level. Only
// the event log printer reads memory the structure merely points at, and only it can return a
// status other than success.
struct Fields {
  // The address of the caller's pointer, kept for string lookups. It names the same structure as
  // P, and the const keeps the printers from moving the caller's pointer.
  const UINT8 *const *Structure;
  const UINT8 *P;
  // The structure's own length byte, so at most 255. It covers the 4 head bytes and the fields but
  // not the strings that follow them.
  UINT8 Len;
  UINT8 Level;

  UINT8 U8(UINTN Off) const { return Off < Len ? P[Off] : 0; }
  // A value must fit whole: with Len 0x19, U16(0x18) gives 0 although its first byte is present.
  // The wider readers follow the same rule, so a length test on a field's first byte does not
  // promise a real value.
  UINT16 U16(UINTN Off) const { return Off + 2 <= Len ? ReadU16(P + Off) : 0; }
  UINT32 U32(UINTN Off) const { return Off + 4 <= Len ? ReadU32(P + Off) : 0; }
  UINT64 U64(UINTN Off) const { return Off + 8 <= Len ? ReadU64(P + Off) : 0; }
  // The string the byte at Off selects; NULL for none.
  const CHAR8 *Str(UINTN Off) const {
    // GetSmbiosString takes the pointer by address, so it gets a local copy and *Structure still
    // marks the start of the structure for the next lookup.
    const UINT8 *At = *Structure;
    return U8(Off) == 0 ? nullptr : GetSmbiosString(&At, U8(Off));
  }
  // How many Size-byte elements from Off lie within the formatted area, at most Count.
  UINTN Fit(UINTN Off, UINTN Count, UINTN Size) const {
    // Off is compared first because Len - Off is unsigned and would wrap to a huge count. With Len
    // 0x1B, Off 0x13 and Size 5, 8 bytes remain and one element fits. Size must not be 0, since it
    // divides.
    UINTN Room = Off < Len ? (Len - Off) / Size : 0;
    return Count < Room ? Count : Room;
  }

  // A NULL from Str becomes an empty text here, so a field without a string prints as its name and
  // a colon. Callers that give Str directly to Out pass the NULL on.
  VOID S(const char *Name, UINTN Off) const {
    const CHAR8 *Text = Str(Off);
    Out(u"%a", Name);
    Out(u": %a\n", Text != nullptr ? Text : "");
  }
  VOID D(const char *Name, UINT64 Value) const {
    Out(u"%a", Name);
    Out(u": %u\n", UINTN(Value));
  }
  // Keeps the low 32 bits only: 0x100000010 would print as 0x10. A 64-bit field has to go through
  // LH instead.
  VOID H(const char *Name, UINT64 Value) const {
    Out(u"%a", Name);
    Out(u": 0x%x\n", UINTN(UINT32(Value)));
  }
  VOID LH(const char *Name, UINT64 Value) const {
    Out(u"%a", Name);
    Out(u": 0x%lx\n", Value);
  }
  // The size line reports the Size asked for, while the dump is cut to the bytes inside the
  // structure. A 16-byte field at 0x08 in a structure of length 0x10 announces 16 and dumps 8.
  // When the size text cannot be had, that line is left out.
  VOID Dump(const char *Name, UINTN Off, UINTN Size) const {
    OutText(STR_SMBIOSVIEW_DUMP);
    Out(u"%a", Name);
    SmbiosText SizeLine(STR_SMBIOSVIEW_DUMP_SIZE);
    if (SizeLine.Get() != nullptr) {
      Out(SizeLine.Get(), Size);
    }
    PrintHexDump(0, 0, Fit(Off, Size, 1), P + Off);
  }
  // Reads one byte, which suits an enumeration that fills its byte. Where a flag shares the byte,
  // as in the onboard device types, the caller masks it and calls DecodeEnum directly.
  VOID Enum(UINTN Heading, const ValueTable &Table, UINTN Off) const {
    DecodeEnum(Heading, Table, U8(Off), Level);
  }
};

// Used beside tests of F.Len, since the two answer different questions: the version says whether
// the field is defined, the length whether this structure carries it.
BOOLEAN V(UINT8 Major, UINT8 Minor) {
  return VersionAtLeast(Major, Minor);
}

VOID PrintBios(const Fields &F) {
  Out(u"Vendor: %a\n", F.Str(0x04));
  Out(u"BIOS Version: %a\n", F.Str(0x05));
  Out(u"BIOS Starting Address Segment: 0x%x\n", UINTN(F.U16(0x06)));
  Out(u"BIOS Release Date: %a\n", F.Str(0x08));
  // The byte counts 64 KB units less one: 0x7F gives 64 * 128 = 8192 KB. From version 3.1 on, 0xFF
  // defers to the extended size below, so this line is left out; before 3.1 the same byte prints
  // 16384 KB.
  if (!(F.U8(0x09) == 0xFF && V(3, 1))) {
    Out(u"BIOS ROM Size:  %d KB\r\n", UINTN(64 * (F.U8(0x09) + 1)));
  }
  DecodeBiosCharacteristics(F.U64(0x0A), F.Level);
  // The two extension bytes are tested by length alone, each by itself, so a structure with just
  // the first one prints just that.
  if (F.Len > 0x12) {
    DecodeBiosExtension1(F.U8(0x12), F.Level);
  }
  if (F.Len > 0x13) {
    DecodeBiosExtension2(F.U8(0x13), F.Level);
  }
  // One test on the first byte covers all four release numbers. If the structure ends among them,
  // the rest print as 0.
  if (V(2, 4) && F.Len > 0x14) {
    Out(u"System BIOS Major Release: %u\n", UINTN(F.U8(0x14)));
    Out(u"System BIOS Minor Release: %u\n", UINTN(F.U8(0x15)));
    Out(u"Embedded Controller Firmware Major Release: %u\n", UINTN(F.U8(0x16)));
    Out(u"Embedded Controller Firmware Minor Release: %u\n", UINTN(F.U8(0x17)));
  }
  if (V(3, 1) && F.Len > 0x18) {
    UINT16 Size = F.U16(0x18);
    // The low 14 bits are the size and the top two the unit: 0x0020 prints 32 MB and 0x4002 prints
    // 2 GB. Any unit other than 0 prints as GB.
    Out(u"Extended BIOS ROM Size:  %d %s\r\n", UINTN(Size & 0x3FFF),
        (Size >> 14) == 0 ? u"MB" : u"GB");
  }
}

VOID PrintSystem(const Fields &F) {
  F.S("Manufacturer", 0x04);
  F.S("ProductName", 0x05);
  F.S("Version", 0x06);
  F.S("SerialNumber", 0x07);
  // The identifier is shown as a hex dump of its 16 bytes, not as formatted GUID text.
  F.Dump("Uuid", 0x08, 16);
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_WAKEUP_TYPE, kWakeupTypes, 0x18);
  if (V(2, 4) && F.Len > 0x19) {
    F.S("SKUNumber", 0x19);
    F.S("Family", 0x1A);
  }
}

VOID PrintBaseBoard(const Fields &F) {
  F.S("Manufacturer", 0x04);
  F.S("ProductName", 0x05);
  F.S("Version", 0x06);
  F.S("SerialNumber", 0x07);
  // A structure that ends before the asset tag stops here, so the fields after it are left out
  // instead of being printed as zeros.
  if (F.Len <= 0x08) {
    return;
  }
  F.S("AssetTag", 0x08);
  DecodeBits(STR_SMBIOSVIEW_H_BASE_BOARD_FEATURE_FLAGS, kBaseBoardFeatures, F.U8(0x09), F.Level);
  F.S("LocationInChassis", 0x0A);
  F.H("ChassisHandle", F.U16(0x0B));
  F.Enum(STR_SMBIOSVIEW_H_BASE_BOARD_BOARD_TYPE, kBaseBoardTypes, 0x0D);
}

VOID PrintEnclosure(const Fields &F) {
  F.S("Manufacturer", 0x04);
  F.D("Type", F.U8(0x05));
  DecodeChassisType(F.U8(0x05), F.Level);
  F.S("Version", 0x06);
  F.S("SerialNumber", 0x07);
  F.S("AssetTag", 0x08);
  // The three states share one heading and one table, so the words printed before each are what
  // tells them apart.
  Out(u"Bootup state ");
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_ENCLOSURE_OR_CHASSIS_STATUS, kChassisStates, 0x09);
  Out(u"Power Supply State ");
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_ENCLOSURE_OR_CHASSIS_STATUS, kChassisStates, 0x0A);
  Out(u"Thermal state ");
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_ENCLOSURE_OR_CHASSIS_STATUS, kChassisStates, 0x0B);
  Out(u"Security Status ");
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_ENCLOSURE_OR_CHASSIS_SECURITY_STATUS, kChassisSecurity, 0x0C);
  // The optional fields are nested because each follows the one before it: once the length rules
  // one out, the later ones are not tried. The version is tested once for the whole run.
  if (V(2, 3) && F.Len > 0x0D) {
    F.Dump("OemDefined", 0x0D, 4);
    if (F.Len > 0x11) {
      F.D("Height", F.U8(0x11));
      if (F.Len > 0x12) {
        F.D("NumberofPowerCords", F.U8(0x12));
        if (F.Len > 0x13) {
          F.D("ContainedElementCount", F.U8(0x13));
          if (F.Len > 0x14) {
            F.D("ContainedElementRecordLength", F.U8(0x14));
          }
          if (F.Len > 0x15) {
            UINTN Size = F.U8(0x14);
            // Size is tested before Fit, which divides by it. With three elements of 3 bytes and a
            // length of 0x1E, 9 bytes remain from 0x15 and all three are printed; a length of 0x1D
            // would leave two.
            UINTN Count = Size == 0 ? 0 : F.Fit(0x15, F.U8(0x13), Size);
            for (UINTN I = 0; I < Count; ++I) {
              Out(u"Contained Element %d: ", I + 1);
              for (UINTN B = 0; B < Size; ++B) {
                Out(u"%02X ", UINTN(F.U8(0x15 + I * Size + B)));
              }
              Out(u"\n");
            }
          }
        }
      }
    }
  }
  // The SKU number follows the contained elements, so its place depends on their count and size:
  // three elements of 3 bytes put it at 0x15 + 9 = 0x1E. The stated count is used, not the fitted
  // one, so elements that overrun the structure push the offset past Len and the string is
  // skipped.
  UINTN Sku = 0x15 + UINTN(F.U8(0x13)) * F.U8(0x14);
  if (V(2, 7) && F.Len > 0x13 && F.Len > Sku) {
    F.S("SKUNumber", Sku);
  }
}

VOID PrintProcessor(const Fields &F) {
  Out(u"Socket Designation: %a\n", F.Str(0x04));
  F.Enum(STR_SMBIOSVIEW_H_PROCESSOR_TYPE, kProcessorTypes, 0x05);
  Out(u"Processor Family: ");
  DecodeProcessorFamily(F.U8(0x06));
  Out(u"Processor Manufacturer: %a\n", F.Str(0x07));
  Out(u"Processor ID\r\nsize=%d:\r\n", UINTN(8));
  // The heading above gives the nominal 8 bytes; Fit holds the dump to those the structure really
  // has.
  PrintHexDump(0, 0, F.Fit(0x08, 8, 1), F.P + 0x08);
  Out(u"Processor Version: %a\n", F.Str(0x10));
  DecodeProcessorVoltage(F.U8(0x11), F.Level);
  Out(u"External Clock: %u\n", UINTN(F.U16(0x12)));
  Out(u"Max Speed: %u\n", UINTN(F.U16(0x14)));
  Out(u"Current Speed: %u\n", UINTN(F.U16(0x16)));
  DecodeProcessorStatus(F.U8(0x18), F.Level);
  F.Enum(STR_SMBIOSVIEW_H_PROCESSOR_UPGRADE, kProcessorUpgrades, 0x19);
  Out(u"L1 Cache Handle: 0x%x\n", UINTN(F.U16(0x1A)));
  Out(u"L2 Cache Handle: 0x%x\n", UINTN(F.U16(0x1C)));
  Out(u"L3 Cache Handle: 0x%x\n", UINTN(F.U16(0x1E)));
  if (V(2, 3) && F.Len > 0x20) {
    Out(u"Serial Number: %a\n", F.Str(0x20));
    Out(u"Asset Tag: %a\n", F.Str(0x21));
    Out(u"Part Number: %a\n", F.Str(0x22));
  }
  if (V(2, 5) && F.Len > 0x23) {
    Out(u"Core Count: %u\n", UINTN(F.U8(0x23)));
    Out(u"Core Enabled: %u\n", UINTN(F.U8(0x24)));
    Out(u"Thread Count: %u\n", UINTN(F.U8(0x25)));
    DecodeBits(STR_SMBIOSVIEW_H_PROCESSOR_CHARACTERISTICS, kProcessorCharacteristics, F.U16(0x26),
               F.Level);
  }
  if (V(2, 6) && F.Len > 0x28) {
    Out(u"Processor Family 2: ");
    UINT16 Family = F.U16(0x28);
    // Values up to 0xFF belong to the same numbering as the one-byte field at 0x06 and go to its
    // decoder. Larger ones, such as 0x0100, fit only in this word and have a decoder of their own.
    if (Family > 0xFF) {
      DecodeProcessorFamily2(Family);
    } else {
      DecodeProcessorFamily(UINT8(Family));
    }
  }
  // The one-byte counts at 0x23 to 0x25 cannot go above 255. These words can hold larger counts,
  // and both sets are printed when present.
  if (V(3, 0) && F.Len > 0x2A) {
    Out(u"Core Count 2: %u\n", UINTN(F.U16(0x2A)));
    Out(u"Core Enabled 2: %u\n", UINTN(F.U16(0x2C)));
    Out(u"Thread Count 2: %u\n", UINTN(F.U16(0x2E)));
  }
  if (V(3, 6) && F.Len > 0x30) {
    Out(u"Thread Enabled: %u\n", UINTN(F.U16(0x30)));
  }
  if (V(3, 8) && F.Len > 0x32) {
    Out(u"Socket Type: %a\n", F.Str(0x32));
  }
}

VOID PrintMemoryController(const Fields &F) {
  // Read ahead of its turn because the maximum module size decoder needs the slot count before the
  // count itself is printed. It also sets the length of the handle array at 0x0F.
  UINT8 Slots = F.U8(0x0E);
  F.Enum(STR_SMBIOSVIEW_H_MEMORY_CONTROLLER_ERROR_DETECTMETHOD, kErrorDetectMethods, 0x04);
  DecodeBits(STR_SMBIOSVIEW_H_MEMORY_CONTROLLER_ERROR_CORRECT_CAPABILITY, kErrorCorrectCapabilities,
             F.U8(0x05), F.Level);
  Out(u"Support ");
  F.Enum(STR_SMBIOSVIEW_H_MEMORY_CONTROLLER_INTERLEAVE_SUPPORT, kInterleaves, 0x06);
  Out(u"Current ");
  F.Enum(STR_SMBIOSVIEW_H_MEMORY_CONTROLLER_INTERLEAVE_SUPPORT, kInterleaves, 0x07);
  DecodeMaxModuleSize(F.U8(0x08), Slots, F.Level);
  DecodeBits(STR_SMBIOSVIEW_H_MEMORY_CONTROLLER_MEMORY_SPEED, kMemorySpeeds, F.U16(0x09), F.Level);
  DecodeBits(STR_SMBIOSVIEW_H_MEMORY_MODULE_MEMORY_TYPE, kMemoryModuleTypes, F.U16(0x0B), F.Level);
  DecodeBits(STR_SMBIOSVIEW_H_THE_REQUIRED_VOLTAGES_FOR_EACH_MEMORY_MODULE_SOCKETS, kModuleVoltages,
             F.U8(0x0D), F.Level);
  F.D("AssociatedMemorySlotNum", Slots);
  // The decoder receives a bare pointer and cannot check the structure's length itself, so the
  // count is fitted first. The cast loses nothing, since Fit returns at most Slots, which is a
  // byte.
  UINT8 Handles = UINT8(F.Fit(0x0F, Slots, 2));
  DecodeControlledHandles(F.P + 0x0F, Handles, F.Level);
  // This byte comes after the whole handle array, so the offset uses the stated slot count: 4
  // slots give 0x0F + 8 = 0x17. If the array overruns the structure, U8 yields 0.
  UINTN Enabled = 0x0F + 2 * UINTN(Slots);
  DecodeBits(STR_SMBIOSVIEW_H_MEMORY_CONTROLLER_ERROR_CORRECT_CAPABILITY, kErrorCorrectCapabilities,
             F.U8(Enabled), F.Level);
}

VOID PrintMemoryModule(const Fields &F) {
  F.S("SocketDesignation", 0x04);
  DecodeBankConnections(F.U8(0x05), F.Level);
  F.D("CurrentSpeed", F.U8(0x06));
  DecodeBits(STR_SMBIOSVIEW_H_MEMORY_MODULE_MEMORY_TYPE, kMemoryModuleTypes, F.U16(0x07), F.Level);
  // Both sizes go through the same decoder, so the word printed first says which one is meant. The
  // decoder's output must follow it directly.
  Out(u"Installed ");
  DecodeMemorySize(F.U8(0x09), F.Level);
  Out(u"Enabled ");
  DecodeMemorySize(F.U8(0x0A), F.Level);
  DecodeBits(STR_SMBIOSVIEW_H_MEMORY_MODULE_ERROR_STATUS, kModuleErrorStatus, F.U8(0x0B), F.Level);
}

VOID PrintCache(const Fields &F) {
  F.S("SocketDesignation", 0x04);
  DecodeCacheConfiguration(F.U16(0x05), F.Level);
  F.H("MaximumCacheSize", F.U16(0x07));
  F.H("InstalledSize", F.U16(0x09));
  F.H("SupportedSRAMType", F.U16(0x0B));
  F.H("CurrentSRAMType", F.U16(0x0D));
  // Of the two SRAM words, only the current type is also spelled out; the supported types appear
  // as a raw number.
  DecodeBits(STR_SMBIOSVIEW_H_CACHE_SRAM_TYPE, kSramTypes, F.U16(0x0D), F.Level);
  F.H("CacheSpeed", F.U8(0x0F));
  F.Enum(STR_SMBIOSVIEW_H_CACHE_ERROR_CORRECTING_TYPE, kCacheErrorTypes, 0x10);
  F.Enum(STR_SMBIOSVIEW_H_CACHE_SYSTEM_CACHE_TYPE, kSystemCacheTypes, 0x11);
  F.Enum(STR_SMBIOSVIEW_H_CACHE_ASSOCIATIVITY, kCacheAssociativity, 0x12);
  // The test looks at the first byte of the first size. Each 32-bit size needs all its 4 bytes, so
  // a length of 0x17 gives the first and prints the second as 0.
  if (V(3, 1) && F.Len > 0x13) {
    F.H("MaximumCacheSize2", F.U32(0x13));
    F.H("InstalledSize2", F.U32(0x17));
  }
}

VOID PrintPortConnector(const Fields &F) {
  F.S("InternalReferenceDesignator", 0x04);
  // The internal and external connectors use the same heading and table; this word and the one
  // below distinguish them.
  Out(u"Internal ");
  F.Enum(STR_SMBIOSVIEW_H_PORT_CONNECTOR_TYPE, kPortConnectorTypes, 0x05);
  F.S("ExternalReferenceDesignator", 0x06);
  Out(u"External ");
  F.Enum(STR_SMBIOSVIEW_H_PORT_CONNECTOR_TYPE, kPortConnectorTypes, 0x07);
  F.Enum(STR_SMBIOSVIEW_H_PORT_TYPE, kPortTypes, 0x08);
}

VOID PrintSlot(const Fields &F) {
  F.S("SlotDesignation", 0x04);
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_SLOT_TYPE, kSlotTypes, 0x05);
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_SLOT_DATA_BUS_WIDTH, kSlotDataBusWidths, 0x06);
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_SLOT_CURRENT_USAGE, kSlotUsages, 0x07);
  F.Enum(STR_SMBIOSVIEW_H_SYSTEM_SLOT_LENGTH, kSlotLengths, 0x08);
  DecodeSlotId(F.U16(0x09), F.U8(0x05), F.Level);
  DecodeBits(STR_SMBIOSVIEW_H_SLOT_CHARACTERISTICS_1, kSlotCharacteristics1, F.U8(0x0B), F.Level);
  DecodeBits(STR_SMBIOSVIEW_H_SLOT_CHARACTERISTICS_2, kSlotCharacteristics2, F.U8(0x0C), F.Level);
  if (V(2, 6) && F.Len > 0x0D) {
    F.H("SegmentGroupNum", F.U16(0x0D));
    F.H("BusNum", F.U8(0x0F));
    F.H("DevFuncNum", F.U8(0x10));
  }
  // Versions before 3.2, and structures that end before this byte, finish here. Everything below
  // relies on this test and repeats only the later version checks.
  if (!(V(3, 2) && F.Len > 0x11)) {
    return;
  }
  F.D("DataBusWidth", F.U8(0x11));
  if (F.Len <= 0x12) {
    return;
  }
  UINT8 Groups = F.U8(0x12);
  F.D("PeerGroupingCount", Groups);
  // A peer group takes 5 bytes: a segment word, then bus, device/function and width bytes. The
  // second group therefore starts at 0x13 + 5 = 0x18.
  UINTN Fitting = F.Fit(0x13, Groups, 5);
  for (UINTN I = 0; I < Fitting; ++I) {
    UINTN At = 0x13 + 5 * I;
    Out(u"Peer Groups %d:\r\n", I + 1);
    Out(u"  SegmentGroup Num: 0x%04x\r\n", UINTN(F.U16(At)));
    Out(u"  Bus Num:          0x%02x\r\n", UINTN(F.U8(At + 2)));
    Out(u"  DevFunc Num:      0x%02x\r\n", UINTN(F.U8(At + 3)));
    Out(u"  DataBus Width:    %d\r\n", UINTN(F.U8(At + 4)));
  }
  // The fields after the groups move with their number: 2 groups put B at 0x1D. The stated count
  // is used so that a shortened group list does not make group bytes pass for these fields.
  UINTN B = 0x13 + 5 * UINTN(Groups);
  // From here on only the version is tested. In a structure too short for these fields the lines
  // still appear, with the value 0.
  if (V(3, 4)) {
    F.Enum(STR_SMBIOSVIEW_H_SYSTEM_SLOT_INFORMATION, kSlotInformation, B);
    F.Enum(STR_SMBIOSVIEW_H_SYSTEM_SLOT_PHYSICAL_WIDTH, kSlotPhysicalWidths, B + 1);
    Out(u"System Slot Pitch: %d\r\n", UINTN(F.U16(B + 2)));
  }
  if (V(3, 5)) {
    F.Enum(STR_SMBIOSVIEW_H_SYSTEM_SLOT_HEIGHT, kSlotHeights, B + 4);
  }
}

VOID PrintOnboardDevices(const Fields &F) {
  // There is no count field, so the number of two-byte entries comes from the length: 10 bytes,
  // less the 4 of the head, make 3 devices. The test against 4 keeps the unsigned subtraction from
  // wrapping.
  UINTN Count = F.Len >= 4 ? (F.Len - 4u) / 2 : 0;
  for (UINTN I = 0; I < Count; ++I) {
    UINT8 Type = F.U8(0x04 + 2 * I);
    // The top bit is the enabled flag and the other seven the device type: 0x83 is an enabled
    // device of type 3. The flag has to be masked off before the table lookup.
    Out((Type & 0x80) ? u"Device Enabled\n" : u"Device Disabled\n");
    DecodeEnum(STR_SMBIOSVIEW_H_DEVICE_TYPE, kOnboardDeviceTypes, Type & 0x7F, F.Level);
    Out(u"Description String: ");
    Out(u"%a\n", F.Str(0x05 + 2 * I));
  }
}

VOID PrintStrings(const Fields &F) {
  UINT8 Count = F.U8(0x04);
  F.D("StringCount", Count);
  for (UINT16 I = 1; I <= Count; ++I) {
    const UINT8 *At = *F.Structure;
    Out(u"%a\n", GetSmbiosString(&At, I));
  }
}

VOID PrintLanguages(const Fields &F) {
  F.D("InstallableLanguages", F.U8(0x04));
  F.D("Flags", F.U8(0x05));
  // The 15 reserved bytes run from 0x06 to 0x14, which puts the string number for the current
  // language at 0x15.
  F.Dump("Reserved", 0x06, 15);
  F.S("CurrentLanguages", 0x15);
}

VOID PrintGroup(const Fields &F) {
  F.S("GroupName", 0x04);
  // The item count follows from the length: 11 bytes less 5 leave two items of 3 bytes, a type
  // byte and a handle word. Leftover bytes that do not make a whole item are ignored.
  UINTN Items = F.Len >= 5 ? (F.Len - 5) / 3 : 0;
  for (UINTN I = 1; I <= Items; ++I) {
    Out(u"ItemType %u: %u\n", I, UINTN(F.U8(0x05 + 3 * (I - 1))));
    Out(u"ItemHandle %u: %u\n", I, UINTN(F.U16(0x06 + 3 * (I - 1))));
  }
}

// Prints the fields of the structure and then, above SHOW_NORMAL, the log in memory. The status
// matters to the caller: EFI_UNSUPPORTED means the fields were printed but the log could not be
// reached.
EFI_STATUS PrintEventLog(const Fields &F) {
  UINT16 AreaLength = F.U16(0x04);
  UINT16 HeaderOffset = F.U16(0x06);
  UINT16 DataOffset = F.U16(0x08);
  UINT8 Method = F.U8(0x0A);
  UINT32 Address = F.U32(0x10);
  F.H("LogAreaLength", AreaLength);
  F.H("LogHeaderStartOffset", HeaderOffset);
  F.H("LogDataStartOffset", DataOffset);
  DecodeAccessMethod(Method, F.Level);
  F.H("AccessMethodAddress", Address);
  DecodeLogStatus(F.U8(0x0B), F.Level);
  F.H("LogChangeToken", F.U32(0x0C));
  DecodeLogHeaderFormat(F.U8(0x14), F.Level);
  UINT8 Descriptors = F.U8(0x15);
  F.H("NumberOfSupportedLogTypeDescriptors", Descriptors);
  F.H("LengthOfLogTypeDescriptor", F.U8(0x16));
  // A descriptor is two bytes, the event type and then its data format, so a length of 0x1B holds
  // two of them from 0x17 on.
  UINTN Fitting = F.Fit(0x17, Descriptors, 2);
  for (UINTN I = 0; I < Fitting; ++I) {
    Out(u"Supported Event Log Type Descriptors %d:\r\n", I + 1);
    F.Enum(STR_SMBIOSVIEW_H_SYSTEM_EVENT_LOG_TYPE, kEventLogTypes, 0x17 + 2 * I);
    F.Enum(STR_SMBIOSVIEW_H_EVENT_LOG_VARIABLE_DATA_FORMAT_TYPES, kEventLogDataFormats,
           0x18 + 2 * I);
  }
  // At this level the log's memory is not touched. Lower levels have already returned in
  // PrintSmbiosRecord, so only more detailed ones go further.
  if (F.Level == SHOW_NORMAL) {
    return EFI_SUCCESS;
  }
  // Method 3 is the memory-mapped one, the only method whose address can be used as a pointer. The
  // others go through ports or other services, which this printer does not drive.
  if (Method != 3) {
    Out(u"Access Method %d has not supported\r\n", UINTN(Method));
    return EFI_UNSUPPORTED;
  }
  // The physical address is used as a pointer directly, which relies on the one-to-one memory
  // mapping UEFI has during boot services. Both offsets below count from this address.
  const auto *Area = reinterpret_cast<const UINT8 *>(UINTN(Address));
  DisplayLogHeader(F.U8(0x14), Area + HeaderOffset);
  // The log area begins at the header, so it ends at HeaderOffset + AreaLength and the records
  // fill it from DataOffset. A header at 0, an area of 0x200 bytes and data at 0x10 leave 0x1F0
  // bytes to walk.
  DisplayEventLogRecords(Area + DataOffset, UINT16(HeaderOffset + AreaLength - DataOffset));
  return EFI_SUCCESS;
}

VOID PrintMemoryArray(const Fields &F) {
  F.Enum(STR_SMBIOSVIEW_H_PHYSICAL_MEMORY_ARRAY_LOCATION, kMemoryArrayLocations, 0x04);
  F.Enum(STR_SMBIOSVIEW_H_PHYSICAL_MEMORY_ARRAY_USE, kMemoryArrayUses, 0x05);
  F.Enum(STR_SMBIOSVIEW_H_PHYSICAL_MEMORY_ARRAY_ERROR_CORRECTION_TYPES,
         kMemoryArrayErrorCorrections, 0x06);
  F.H("MaximumCapacity", F.U32(0x07));
  F.H("MemoryErrorInformationHandle", F.U16(0x0B));
  F.H("NumberOfMemoryDevices", F.U16(0x0D));
  // The capacity at 0x07 is 32 bits wide. The 64-bit one is printed as well as it, not in its
  // place.
  if (V(2, 7) && F.Len > 0x0F) {
    F.LH("ExtendedMaximumCapacity", F.U64(0x0F));
  }
}

VOID PrintMemoryDevice(const Fields &F) {
  Out(u"Physical Memory Array Handle: 0x%x\n", UINTN(F.U16(0x04)));
  Out(u"Memory Error Information Handle: 0x%x\n", UINTN(F.U16(0x06)));
  Out(u"Total Width: 0x%x\n", UINTN(F.U16(0x08)));
  Out(u"Data Width: 0x%x\n", UINTN(F.U16(0x0A)));
  F.D("Size", F.U16(0x0C));
  F.Enum(STR_SMBIOSVIEW_H_FORM_FACTOR, kFormFactors, 0x0E);
  Out(u"Device Set: 0x%x\n", UINTN(F.U8(0x0F)));
  Out(u"Device Locator: %a\n", F.Str(0x10));
  Out(u"Bank Locator: %a\n", F.Str(0x11));
  F.Enum(STR_SMBIOSVIEW_H_MEMORY_TYPE, kMemoryDeviceTypes, 0x12);
  DecodeBits(STR_SMBIOSVIEW_H_TYPE_DETAIL, kMemoryTypeDetails, F.U16(0x13), F.Level);
  F.H("Speed", F.U16(0x15));
  F.S("Manufacturer", 0x17);
  Out(u"Serial Number: %a\n", F.Str(0x18));
  Out(u"Asset Tag: %a\n", F.Str(0x19));
  Out(u"Part Number: %a\n", F.Str(0x1A));
  if (V(2, 6) && F.Len > 0x1B) {
    F.H("Attributes", F.U8(0x1B));
  }
  if (V(2, 7) && F.Len > 0x1C) {
    Out(u"Extended Size: %u\n", UINTN(F.U32(0x1C)));
    Out(u"Configured Memory Speed: 0x%x\n", UINTN(F.U16(0x20)));
  }
  if (V(2, 8) && F.Len > 0x22) {
    Out(u"Minimum voltage: %u\n", UINTN(F.U16(0x22)));
    Out(u"Maximum voltage: %u\n", UINTN(F.U16(0x24)));
    Out(u"Configured voltage: %u\n", UINTN(F.U16(0x26)));
  }
  // Ends the output for tables before 3.2, so the blocks for 3.3 and 3.7 further down depend on
  // this test too.
  if (!V(3, 2)) {
    return;
  }
  // One length test stands for the whole group from 0x28 to 0x33; fields missing from its end read
  // as 0.
  if (F.Len > 0x28) {
    F.Enum(STR_SMBIOSVIEW_H_MEMORY_TECHNOLOGY, kMemoryTechnologies, 0x28);
    DecodeBits(STR_SMBIOSVIEW_H_MEMORY_OPERATING_MODE_CAPABILITY, kOperatingModes, F.U16(0x29),
               F.Level);
    Out(u"Firmware Version: %a\n", F.Str(0x2B));
    Out(u"Module Manufacturer ID: 0x%x\n", UINTN(F.U16(0x2C)));
    Out(u"Module Product ID: 0x%x\n", UINTN(F.U16(0x2E)));
    Out(u"Memory Subsystem Controller Manufacturer ID: 0x%x\n", UINTN(F.U16(0x30)));
    Out(u"Memory Subsystem Controller Product ID: 0x%x\n", UINTN(F.U16(0x32)));
  }
  // Each 64-bit size has its own test, so a structure may stop after any of them. The test covers
  // the first byte only: a length of 0x38 prints the non-volatile size as 0.
  if (F.Len > 0x34) {
    Out(u"Non-volatile Size: 0x%lx\n", F.U64(0x34));
  }
  if (F.Len > 0x3C) {
    Out(u"Volatile Size: 0x%lx\n", F.U64(0x3C));
  }
  if (F.Len > 0x44) {
    Out(u"Cache Size: 0x%lx\n", F.U64(0x44));
  }
  if (F.Len > 0x4C) {
    Out(u"Logical Size: 0x%lx\n", F.U64(0x4C));
  }
  if (V(3, 3) && F.Len > 0x54) {
    Out(u"Extended Speed: 0x%x\n", UINTN(F.U32(0x54)));
    Out(u"Extended Configured Memory Speed: 0x%x\n", UINTN(F.U32(0x58)));
  }
  if (V(3, 7) && F.Len > 0x5C) {
    Out(u"PMIC0 Manufacturer ID: 0x%x\n", UINTN(F.U16(0x5C)));
    Out(u"PMIC0 Revision Number: 0x%x\n", UINTN(F.U16(0x5E)));
    Out(u"RCD Manufacturer ID: 0x%x\n", UINTN(F.U16(0x60)));
    Out(u"RCD Revision Number: 0x%x\n", UINTN(F.U16(0x62)));
  }
}

// Types 18 and 33 agree up to 0x0A. Wide then selects 64-bit addresses, which moves what follows:
// the device address is at 0x13 instead of 0x0F and the resolution at 0x1B instead of 0x13.
VOID PrintMemoryError(const Fields &F, BOOLEAN Wide) {
  F.Enum(STR_SMBIOSVIEW_H_32_BIT_MEMORY_ERROR_INFORMATION_TYPE, kMemoryErrorTypes, 0x04);
  F.Enum(STR_SMBIOSVIEW_H_MEMORY_ERROR_ERROR_GRANULARITY, kMemoryErrorGranularities, 0x05);
  F.Enum(STR_SMBIOSVIEW_H_MEMORY_ERROR_ERROR_OPERATION, kMemoryErrorOperations, 0x06);
  F.H("VendorSyndrome", F.U32(0x07));
  if (Wide) {
    F.LH("MemoryArrayErrorAddress", F.U64(0x0B));
    F.LH("DeviceErrorAddress", F.U64(0x13));
    F.H("ErrorResolution", F.U32(0x1B));
  } else {
    F.H("MemoryArrayErrorAddress", F.U32(0x0B));
    F.H("DeviceErrorAddress", F.U32(0x0F));
    F.H("ErrorResolution", F.U32(0x13));
  }
}

VOID PrintArrayMapped(const Fields &F) {
  F.H("StartingAddress", F.U32(0x04));
  F.H("EndingAddress", F.U32(0x08));
  F.H("MemoryArrayHandle", F.U16(0x0C));
  F.H("PartitionWidth", F.U8(0x0E));
  // The 64-bit addresses are printed in addition to the 32-bit pair above; nothing here chooses
  // between them.
  if (V(2, 7) && F.Len > 0x0F) {
    F.LH("ExtendedStartingAddress", F.U64(0x0F));
    F.LH("ExtendedEndingAddress", F.U64(0x17));
  }
}

VOID PrintDeviceMapped(const Fields &F) {
  F.H("StartingAddress", F.U32(0x04));
  F.H("EndingAddress", F.U32(0x08));
  F.H("MemoryDeviceHandle", F.U16(0x0C));
  F.H("MemoryArrayMappedAddressHandle", F.U16(0x0E));
  F.H("PartitionRowPosition", F.U8(0x10));
  F.H("InterleavePosition", F.U8(0x11));
  F.H("InterleavedDataDepth", F.U8(0x12));
  if (V(2, 7) && F.Len > 0x13) {
    F.LH("ExtendedStartingAddress", F.U64(0x13));
    F.LH("ExtendedEndingAddress", F.U64(0x1B));
  }
}

// No version or length is tested here. A battery structure that ends at 0x10 still prints the
// lines after that offset, with zeros for numbers and nothing after the names of strings.
VOID PrintBattery(const Fields &F) {
  F.S("Location", 0x04);
  F.S("Manufacturer", 0x05);
  F.S("ManufactureDate", 0x06);
  F.S("SerialNumber", 0x07);
  F.S("DeviceName", 0x08);
  F.Enum(STR_SMBIOSVIEW_H_PORTABLE_BATTERY_DEVICE_CHEMISTRY, kBatteryChemistries, 0x09);
  F.H("DeviceCapacity", F.U16(0x0A));
  F.H("DesignVoltage", F.U16(0x0C));
  F.S("SBDSVersionNumber", 0x0E);
  F.H("MaximumErrorInBatteryData", F.U8(0x0F));
  F.H("SBDSSerialNumber", F.U16(0x10));
  DecodeSbdsDate(F.U16(0x12), F.Level);
  F.S("SBDSDeviceChemistry", 0x14);
  F.H("DesignCapacityMultiplier", F.U8(0x15));
  F.H("OEMSpecific", F.U32(0x16));
}

VOID PrintReset(const Fields &F) {
  DecodeResetCapabilities(F.U8(0x04), F.Level);
  F.H("ResetCount", F.U16(0x05));
  F.H("ResetLimit", F.U16(0x07));
  F.H("TimerInterval", F.U16(0x09));
  F.H("Timeout", F.U16(0x0B));
}

// The standard stores these values as BCD, so the hexadecimal output carries the decimal digits:
// 0x23 in the hour field is hour 23.
VOID PrintPowerControls(const Fields &F) {
  F.H("NextScheduledPowerOnMonth", F.U8(0x04));
  F.H("NextScheduledPowerOnDayOfMonth", F.U8(0x05));
  F.H("NextScheduledPowerOnHour", F.U8(0x06));
  F.H("NextScheduledPowerOnMinute", F.U8(0x07));
  F.H("NextScheduledPowerOnSecond", F.U8(0x08));
}

// Types 26, 28 and 29 share this layout and differ only in headings and location table. The byte
// at 0x05 holds two values: 0x67 is status 3 in the top three bits and location 7 in the low five.
VOID PrintProbe(const Fields &F, UINTN Status, UINTN Location, const ValueTable &Locations) {
  F.S("Description", 0x04);
  DecodeProbeByte(Status, Location, Locations, F.U8(0x05), F.Level);
  F.H("MaximumValue", F.U16(0x06));
  F.H("MinimumValue", F.U16(0x08));
  F.H("Resolution", F.U16(0x0A));
  F.H("Tolerance", F.U16(0x0C));
  F.H("Accuracy", F.U16(0x0E));
  F.H("OEMDefined", F.U32(0x10));
  F.H("NominalValue", F.U16(0x14));
}

VOID PrintCooling(const Fields &F) {
  F.H("TemperatureProbeHandle", F.U16(0x04));
  // The byte is packed as in the probes, but sits at 0x06 because a probe handle comes first and
  // the description last.
  DecodeProbeByte(STR_SMBIOSVIEW_H_COOLING_DEVICE_STATUS, STR_SMBIOSVIEW_H_COOLING_DEVICE_TYPE,
                  kCoolingDeviceTypes, F.U8(0x06), F.Level);
  F.H("CoolingUnitGroup", F.U8(0x07));
  F.H("OEMDefined", F.U32(0x08));
  F.H("NominalSpeed", F.U16(0x0C));
  if (V(2, 7) && F.Len > 0x0E) {
    F.S("Description", 0x0E);
  }
}

VOID PrintManagementDevice(const Fields &F) {
  F.S("Description", 0x04);
  F.Enum(STR_SMBIOSVIEW_H_MANAGEMENT_DEVICE_TYPE, kManagementDeviceTypes, 0x05);
  F.H("Address", F.U32(0x06));
  F.Enum(STR_SMBIOSVIEW_H_MANAGEMENT_DEVICE_ADDRESS_TYPE, kManagementAddressTypes, 0x0A);
}

VOID PrintManagementComponent(const Fields &F) {
  F.S("Description", 0x04);
  F.H("ManagementDeviceHandle", F.U16(0x05));
  F.H("ComponentHandle", F.U16(0x07));
  F.H("ThresholdHandle", F.U16(0x09));
}

VOID PrintThresholds(const Fields &F) {
  F.H("LowerThresholdNonCritical", F.U16(0x04));
  F.H("UpperThresholdNonCritical", F.U16(0x06));
  F.H("LowerThresholdCritical", F.U16(0x08));
  F.H("UpperThresholdCritical", F.U16(0x0A));
  F.H("LowerThresholdNonRecoverable", F.U16(0x0C));
  F.H("UpperThresholdNonRecoverable", F.U16(0x0E));
}

VOID PrintMemoryChannel(const Fields &F) {
  F.Enum(STR_SMBIOSVIEW_H_MEMORY_CHANNEL_TYPE, kMemoryChannelTypes, 0x04);
  F.H("MaximumChannelLoad", F.U8(0x05));
  UINT8 Count = F.U8(0x06);
  F.H("MemoryDeviceCount", Count);
  // Each device takes 3 bytes, a load byte and a handle word. With a length of 0x0D, 6 bytes
  // remain from 0x07 and at most two devices are printed, whatever the count says.
  UINTN Fitting = F.Fit(0x07, Count, 3);
  for (UINTN I = 0; I < Fitting; ++I) {
    UINTN At = 0x07 + 3 * I;
    Out(u"Memory Device %d:\r\n", I + 1);
    Out(u"Device Load: 0x%02x,", UINTN(F.U8(At)));
    Out(u"Device Handle: 0x%04x\r\n", UINTN(F.U16(At + 1)));
  }
}

VOID PrintIpmi(const Fields &F) {
  F.Enum(STR_SMBIOSVIEW_H_BMC_INTERFACE_TYPE, kBmcInterfaceTypes, 0x04);
  UINT8 Revision = F.U8(0x05);
  // The major number is in the high four bits and the minor in the low four, so 0x15 prints as
  // 1.5.
  Out(u"IPMISpecificationRevision: %d.%d\r\n", UINTN(Revision >> 4), UINTN(Revision & 0x0F));
  F.H("I2CSlaveAddress", F.U8(0x06));
  // 0xFF marks the absence of a storage device and must not be printed as an address.
  if (F.U8(0x07) == 0xFF) {
    Out(u"NVStorageDevice: Not Present\r\n");
  } else {
    F.H("NVStorageDeviceAddress", F.U8(0x07));
  }
  // For interface type 4 the address is stored one bit to the left, so it is shifted down before
  // printing: 0x40 shows as 0x20. Other types print the full 64-bit value as stored.
  if (F.U8(0x04) == 4) {
    Out(u"BaseAddress: 0x%x\r\n", UINTN(F.U64(0x08) >> 1));
  } else {
    F.LH("BaseAddress", F.U64(0x08));
  }
}

VOID PrintPowerSupply(const Fields &F) {
  F.H("PowerUnitGroup", F.U8(0x04));
  F.S("Location", 0x05);
  F.S("DeviceName", 0x06);
  F.S("Manufacturer", 0x07);
  F.S("SerialNumber", 0x08);
  F.S("AssetTagNumber", 0x09);
  F.S("ModelPartNumber", 0x0A);
  F.S("RevisionLevel", 0x0B);
  F.H("MaxPowerCapacity", F.U16(0x0C));
  DecodePowerSupplyCharacteristics(F.U16(0x0E), F.Level);
  F.H("InputVoltageProbeHandle", F.U16(0x10));
  F.H("CoolingDeviceHandle", F.U16(0x12));
  F.H("InputCurrentProbeHandle", F.U16(0x14));
}

VOID PrintAdditional(const Fields &F) {
  UINT8 Count = F.U8(0x04);
  F.H("NumberOfAdditionalInformationEntries", Count);
  // Entries vary in length, so Fit cannot count them in advance. At moves from entry to entry by
  // the length each one gives.
  UINTN At = 0x05;
  for (UINTN I = 0; I < Count; ++I) {
    UINT8 Length = F.U8(At);
    // An entry needs its 5 header bytes within the structure; a shorter one ends the entries.
    if (Length < 5 || At + Length > F.Len) {
      break;
    }
    Out(u"Entry Length: 0x%x\r\n", UINTN(Length));
    Out(u"Referenced Handle: 0x%x\r\n", UINTN(F.U16(At + 1)));
    Out(u"Referenced Offset: 0x%x\r\n", UINTN(F.U8(At + 3)));
    F.S("String", At + 4);
    // The value fills what remains after the 5 header bytes: an entry of length 6 has a one-byte
    // value, and one of length 5 has none.
    F.Dump("Value", At + 5, Length - 5u);
    At += Length;
  }
}

VOID PrintOnboardExtended(const Fields &F) {
  Out(u"Reference Designation: %a\n", F.Str(0x04));
  UINT8 Type = F.U8(0x05);
  // The type byte is packed as in the type-10 printer, with the enabled flag in the top bit, so
  // both share the table and the mask.
  Out((Type & 0x80) ? u"Device Enabled\n" : u"Device Disabled\n");
  DecodeEnum(STR_SMBIOSVIEW_H_DEVICE_TYPE, kOnboardDeviceTypes, Type & 0x7F, F.Level);
  Out(u"Device Type Instance: 0x%x\n", UINTN(F.U8(0x06)));
  Out(u"Segment Group Number: 0x%x\n", UINTN(F.U16(0x07)));
  Out(u"Bus Number: 0x%x\n", UINTN(F.U8(0x09)));
  Out(u"Device/Function Number: 0x%x\n", UINTN(F.U8(0x0A)));
}

VOID PrintHostInterface(const Fields &F) {
  F.Enum(STR_SMBIOSVIEW_H_MC_HOST_INTERFACE_TYPE, kMcHostInterfaceTypes, 0x04);
  // The length byte and the data after it are read this way only from version 3.2 on; earlier
  // tables print the interface type alone. Dump holds the data to the structure even if Length
  // claims more.
  if (V(3, 2)) {
    UINT8 Length = F.U8(0x05);
    F.H("InterfaceTypeSpecificDataLength", Length);
    F.Dump("InterfaceTypeSpecificData", 0x06, Length);
  }
}

VOID PrintTpm(const Fields &F) {
  // The four bytes are dumped in stored order and not joined into a number.
  F.Dump("VendorID", 0x04, 4);
  F.H("MajorSpecVersion", F.U8(0x08));
  F.H("MinorSpecVersion", F.U8(0x09));
  F.H("FirmwareVersion1", F.U32(0x0A));
  F.H("FirmwareVersion2", F.U32(0x0E));
  F.S("Description", 0x12);
  DecodeTpmCharacteristics(F.U64(0x13), F.Level);
  F.H("OemDefined", F.U32(0x1B));
}

// Names a format code whose first values have texts of their own. A NULL for Two means the field
// defines no value 2, so 2 becomes Reserved. Codes from 0x80 up belong to the vendor.
const CHAR16 *FormatText(UINT8 Value, const CHAR16 *Zero, const CHAR16 *One, const CHAR16 *Two) {
  if (Value == 0) {
    return Zero;
  }
  if (Value == 1) {
    return One;
  }
  if (Value == 2 && Two != nullptr) {
    return Two;
  }
  return Value >= 0x80 ? u"BIOS Vendor/OEM-specific" : u"Reserved";
}

VOID PrintFirmwareInventory(const Fields &F) {
  F.S("FirmwareComponentName", 0x04);
  F.S("FirmwareVersion", 0x05);
  Out(u"FirmwareVersionFormat: %s\r\n",
      FormatText(F.U8(0x06), u"Free-form string", u"MAJOR.MINOR", u"32-bit hexadecimal string"));
  F.S("FirmwareId", 0x07);
  Out(u"FirmwareIdFormat: %s\r\n",
      FormatText(F.U8(0x08), u"Free-form string", u"RFC4122 UUID string", nullptr));
  F.S("ReleaseDate", 0x09);
  F.S("Manufacturer", 0x0A);
  F.S("LowestSupportedVersion", 0x0B);
  UINT64 ImageSize = F.U64(0x0C);
  // All bits set means the size is not known, so the number itself is not shown.
  if (ImageSize == ~UINT64(0)) {
    Out(u"ImageSize: Unknown\r\n");
  } else {
    F.LH("ImageSize", ImageSize);
  }
  DecodeBits(STR_SMBIOSVIEW_H_CHARACTERISTICS, kFirmwareCharacteristics, F.U16(0x14), F.Level);
  F.Enum(STR_SMBIOSVIEW_H_STATE, kFirmwareStates, 0x16);
  UINT8 Count = F.U8(0x17);
  F.H("AssociatedComponentCount", Count);
  if (F.Len > 0x18) {
    // Handles are two bytes each and are limited to those the structure holds, so a length of 0x1C
    // allows two.
    UINTN Fitting = F.Fit(0x18, Count, 2);
    for (UINTN I = 0; I < Fitting; ++I) {
      Out(u"  Associated handle:\r\n");
      Out(u"    0x%04X ", UINTN(F.U16(0x18 + 2 * I)));
      Out(u"\n");
    }
  }
}

VOID PrintStringProperty(const Fields &F) {
  UINT16 Id = F.U16(0x04);
  // Stays in place for 0 and for 2 to 0x7FFF, which none of the ranges below takes.
  const CHAR16 *Text = u"Reserved";
  if (Id == 1) {
    Text = u"UEFI device path";
  } else if (Id >= 0x8000 && Id <= 0xBFFF) {
    Text = u"BIOS vendor defined";
  } else if (Id >= 0xC000) {
    Text = u"OEM defined";
  }
  Out(u"String Property ID: %s\r\n", Text);
  F.S("StringPropertyValue", 0x06);
  F.H("ParentHandle", F.U16(0x07));
}

// Dispatches on the type byte, which is read directly because the head was already read by the
// caller. Every case but 15 falls through to EFI_SUCCESS, an unknown type included, so one such
// structure does not count as a failure.
EFI_STATUS PrintFields(const Fields &F) {
  switch (F.P[0]) {
  case 0:
    PrintBios(F);
    break;
  case 1:
    PrintSystem(F);
    break;
  case 2:
    PrintBaseBoard(F);
    break;
  case 3:
    PrintEnclosure(F);
    break;
  case 4:
    PrintProcessor(F);
    break;
  case 5:
    PrintMemoryController(F);
    break;
  case 6:
    PrintMemoryModule(F);
    break;
  case 7:
    PrintCache(F);
    break;
  case 8:
    PrintPortConnector(F);
    break;
  case 9:
    PrintSlot(F);
    break;
  case 10:
    PrintOnboardDevices(F);
    break;
  // Both types hold a count at 0x04 and that many strings, so one printer serves them.
  case 11:
  case 12:
    PrintStrings(F);
    break;
  case 13:
    PrintLanguages(F);
    break;
  case 14:
    PrintGroup(F);
    break;
  case 15:
    return PrintEventLog(F);
  case 16:
    PrintMemoryArray(F);
    break;
  case 17:
    PrintMemoryDevice(F);
    break;
  case 18:
    PrintMemoryError(F, FALSE);
    break;
  case 19:
    PrintArrayMapped(F);
    break;
  case 20:
    PrintDeviceMapped(F);
    break;
  case 21:
    F.Enum(STR_SMBIOSVIEW_H_POINTING_DEVICE_TYPE, kPointingDeviceTypes, 0x04);
    F.Enum(STR_SMBIOSVIEW_H_POINTING_DEVICE_INTERFACE, kPointingDeviceInterfaces, 0x05);
    F.D("NumberOfButtons", F.U8(0x06));
    break;
  case 22:
    PrintBattery(F);
    break;
  case 23:
    PrintReset(F);
    break;
  case 24:
    DecodeHardwareSecurity(F.U8(0x04), F.Level);
    break;
  case 25:
    PrintPowerControls(F);
    break;
  case 26:
    PrintProbe(F, STR_SMBIOSVIEW_H_VOLTAGE_PROBE_STATUS, STR_SMBIOSVIEW_H_VOLTAGE_PROBE_LOCATION,
               kVoltageProbeLocations);
    break;
  case 27:
    PrintCooling(F);
    break;
  case 28:
    PrintProbe(F, STR_SMBIOSVIEW_H_TEMPERATURE_PROBE_STATUS,
               STR_SMBIOSVIEW_H_TEMPERATURE_PROBE_LOCATION, kTemperatureProbeLocations);
    break;
  case 29:
    PrintProbe(F, STR_SMBIOSVIEW_H_ELECTRICAL_CURRENT_PROBE_STATUS,
               STR_SMBIOSVIEW_H_ELECTRICAL_CURRENT_PROBE_LOCATION, kCurrentProbeLocations);
    break;
  case 30:
    F.S("ManufacturerName", 0x04);
    DecodeConnections(F.U8(0x05), F.Level);
    break;
  case 31:
    Out(u"This structure is Type31, reserved by BIS (Boot Integrity Services)\r\n");
    break;
  case 32:
    // The six reserved bytes fill 0x04 to 0x09 and the boot status follows at 0x0A.
    F.Dump("Reserved", 0x04, 6);
    DecodeBootStatus(F.U8(0x0A), F.Level);
    break;
  case 33:
    PrintMemoryError(F, TRUE);
    break;
  case 34:
    PrintManagementDevice(F);
    break;
  case 35:
    PrintManagementComponent(F);
    break;
  case 36:
    PrintThresholds(F);
    break;
  case 37:
    PrintMemoryChannel(F);
    break;
  case 38:
    PrintIpmi(F);
    break;
  case 39:
    PrintPowerSupply(F);
    break;
  case 40:
    PrintAdditional(F);
    break;
  case 41:
    PrintOnboardExtended(F);
    break;
  case 42:
    PrintHostInterface(F);
    break;
  case 43:
    PrintTpm(F);
    break;
  case 44:
    F.Enum(STR_SMBIOSVIEW_H_PROCESSOR_ARCHITECTURE_TYPE, kProcessorArchitectures, 0x07);
    break;
  case 45:
    PrintFirmwareInventory(F);
    break;
  case 46:
    PrintStringProperty(F);
    break;
  case 126:
    Out(u"Inactive structure --- Needn't interpret it.\r\n");
    break;
  case 127:
    Out(u"This structure indicates the End-of-table!\r\n");
    break;
  default:
    Out(u"Structure Type undefined!\r\n");
    break;
  }
  return EFI_SUCCESS;
}

} // namespace

// The caller must supply at least the 4 head bytes, since they are read before any length is
// tested. The pointer is not advanced, so moving to the next structure is left to the caller.
EFI_STATUS PrintSmbiosRecord(const UINT8 **Structure, UINT8 Level) {
  if (Structure == nullptr || *Structure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes after the pointer checks, so a NULL structure is an error even when nothing would be
  // printed.
  if (Level == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  const UINT8 *P = *Structure;
  // SHOW_DETAIL is passed instead of Level so that the structure type appears by name even in the
  // outline.
  DecodeEnum(STR_SMBIOSVIEW_H_TYPE, kStructureTypes, P[0], SHOW_DETAIL);
  Out(u"Length: %d\r\n", UINTN(P[1]));
  Out(u"Handle: %d\r\n", UINTN(ReadU16(P + 2)));
  if (Level == SHOW_OUTLINE) {
    return EFI_SUCCESS;
  }
  // The values are matched to the members of Fields by position, so a change to their order there
  // must be made here as well.
  return PrintFields({Structure, P, P[1], Level});
}
