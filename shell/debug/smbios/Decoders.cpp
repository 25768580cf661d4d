// The field decoders: the two table-driven forms and the decoders whose fields pack sub-fields,
// depend on the table's version or on another field. Every decoder prints its heading first; at
// level 0 nothing follows, at levels 1-2 the raw value, at levels 3-4 its meaning.
#include "shell/debug/smbios/Decoders.h"

#include "commonlib/strings/BoundedCopy.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/smbios/SmbiosView.h"

namespace {

// Size of the text buffer in CHAR16 units, terminator included: room for 64 characters, the
// newline that LookupValueText adds, and the terminating zero.
constexpr UINTN kInfoChars = 66;

// A key is either one value or a range packed into two bytes, low bound in the low byte and high
// bound in the high byte. Key 0x1F0A covers 0x0A to 0x1F, so 0x10 matches. When the high byte is
// not greater than the low one, the low 16 bits must equal Value, so key 0x0005 matches only 5.
BOOLEAN RowMatches(UINTN Key, UINT8 Value) {
  UINT8 Low = UINT8(Key);
  UINT8 High = UINT8(Key >> 8);
  if (High > Low) {
    return Low <= Value && Value <= High;
  }
  return (Key & 0xFFFF) == Value;
}

// The heading, then the raw value at levels 1-2; TRUE when the meaning is to follow.
BOOLEAN Head(const CHAR16 *Heading, UINT32 Raw, UINT8 Level) {
  // The heading goes through %s, so a percent sign in it is printed and not taken as a format. It
  // comes before the level test because it is shown at every level.
  Out(u"%s", Heading);
  if (Level == SHOW_NONE) {
    return FALSE;
  }
  // SHOW_NONE has already returned, so this branch serves the remaining levels up to SHOW_NORMAL.
  // FALSE tells the caller to print nothing more.
  if (Level <= SHOW_NORMAL) {
    Out(u"0x%x\n", Raw);
    return FALSE;
  }
  return TRUE;
}

// The same with text Heading of the command's texts; an empty heading when the package lacks it.
BOOLEAN Head(UINTN Heading, UINT32 Raw, UINT8 Level) {
  // Text is a named local so that it lives until the inner Head has printed the string it
  // returned.
  SmbiosText Text(Heading);
  return Head(Text.Get() != nullptr ? Text.Get() : u"", Raw, Level);
}

// One line per set bit of Value from First to Last, with the texts of Lines (indexed by bit).
VOID PrintSetBits(UINT32 Value, UINT8 First, UINT8 Last, const CHAR16 *const *Lines) {
  // Both bounds are inclusive. Last must stay below 32, the width of Value, and Lines needs an
  // entry for each bit from First to Last.
  for (UINT8 Bit = First; Bit <= Last; ++Bit) {
    if ((Value >> Bit) & 1) {
      Out(u"%s", Lines[Bit]);
    }
  }
}

// The complaint about reserved bit Bit (3 to 7, 10 to 15).
UINTN ReservedBitText(UINT8 Bit) {
  static const UINTN kTexts[] = {
      STR_SMBIOSVIEW_RESERVED_BIT3,  STR_SMBIOSVIEW_RESERVED_BIT4,  STR_SMBIOSVIEW_RESERVED_BIT5,
      STR_SMBIOSVIEW_RESERVED_BIT6,  STR_SMBIOSVIEW_RESERVED_BIT7,  STR_SMBIOSVIEW_RESERVED_BIT10,
      STR_SMBIOSVIEW_RESERVED_BIT11, STR_SMBIOSVIEW_RESERVED_BIT12, STR_SMBIOSVIEW_RESERVED_BIT13,
      STR_SMBIOSVIEW_RESERVED_BIT14, STR_SMBIOSVIEW_RESERVED_BIT15,
  };
  // The list skips bits 8 and 9, so the upper group starts at index 5: bit 12 gives 12 - 10 + 5 =
  // 7, the entry for bit 12. Callers must pass only the bits named above, because other numbers
  // would pick a wrong entry or leave the array.
  return Bit <= 7 ? kTexts[Bit - 3] : kTexts[Bit - 10 + 5];
}

// Prints the text of the first row that matches Value, or the "Undefined Value" line that the
// lookup leaves in Info when no row does.
VOID PrintTableText(const ValueTable &Table, UINT8 Value) {
  CHAR16 Info[kInfoChars] = {};
  LookupValueText(Table.Rows, Table.Count, Value, Info, kInfoChars);
  Out(u"%s", Info);
}

// 2 to the power Exponent, computed in 64 bits; 0 when it does not fit them.
UINT64 PowerOfTwo(UINT32 Exponent) {
  // The operand is widened before the shift, and the test comes first because shifting a 64-bit
  // value by 64 or more is undefined in C++.
  return Exponent < 64 ? UINT64(1) << Exponent : 0;
}

} // namespace

// Prints a text of the command's string package and stays silent when the text cannot be obtained,
// so a missing string costs one line of output and nothing else.
VOID OutText(UINTN StringId) {
  SmbiosText Text(StringId);
  if (Text.Get() != nullptr) {
    Out(u"%s", Text.Get());
  }
}

// Puts the text of the first matching row, with a newline, into Info and returns Key. Without a
// match Info gets the "Undefined Value" line and the result is 0xFF, which a matched Key of 0xFF
// returns as well. Rows are tried in order, so where ranges overlap the earlier row wins.
// InfoChars must be at least 1, because InfoChars - 1 is computed from it.
UINT8 LookupValueText(const ValueRow *Table, UINTN RowCount, UINT8 Key, CHAR16 *Info,
                      UINTN InfoChars) {
  for (UINTN I = 0; I < RowCount; ++I) {
    if (!RowMatches(Table[I].Key, Key)) {
      continue;
    }
    CopyWideCountBounded(Info, InfoChars, Table[I].Text, InfoChars - 1);
    UINTN Length = 0;
    while (Info[Length] != 0) {
      ++Length;
    }
    // The newline needs one slot beyond the terminator. With 66 characters of room, a text of 64
    // still gets it (65 < 66), while one of 65 is left without a newline but stays terminated.
    if (Length + 1 < InfoChars) {
      Info[Length] = u'\n';
      Info[Length + 1] = 0;
    }
    return Key;
  }
  CopyWideBounded(Info, InfoChars, u"Undefined Value\n");
  return 0xFF;
}

// Prints the texts of the set bits on one line, separated by " | ". Here a row's key is a bit
// number and not a value or a range as in LookupValueText.
VOID PrintBitList(const ValueRow *Table, UINTN RowCount, UINT32 Bits) {
  BOOLEAN First = TRUE;
  for (UINTN I = 0; I < RowCount; ++I) {
    // The remainder keeps the shift below 32, the width of the mask.
    UINT32 Mask = UINT32(1) << (Table[I].Key % 32);
    if ((Bits & Mask) == 0) {
      continue;
    }
    if (!First) {
      Out(u" | ");
    }
    Out(Table[I].Text);
    // Clearing each printed bit leaves only the bits without a row. With rows for bits 0 and 2,
    // Bits 0x15 prints two texts and leaves 0x10 for the reserved message. It also keeps a second
    // row for the same bit from printing again.
    Bits &= ~Mask;
    First = FALSE;
  }
  // First is still TRUE when no row matched. That can happen with bits set, in which case the
  // reserved message follows "No Info".
  if (First) {
    Out(u"No Info");
  }
  if (Bits != 0) {
    Out(u"\r\nIt also has reserved bits set 1 --- reserved bits: 0x%x", Bits);
  }
  Out(u"\n");
}

// Decodes a field whose whole value selects one text. The raw form shows all 32 bits of Value,
// while the table lookup uses the low byte.
VOID DecodeEnum(const CHAR16 *Heading, const ValueTable &Table, UINT32 Value, UINT8 Level) {
  if (Head(Heading, Value, Level)) {
    PrintTableText(Table, UINT8(Value));
  }
}

VOID DecodeEnum(UINTN Heading, const ValueTable &Table, UINT32 Value, UINT8 Level) {
  if (Head(Heading, Value, Level)) {
    PrintTableText(Table, UINT8(Value));
  }
}

// Decodes a field in which each bit has its own meaning, so several texts can appear for one
// value.
VOID DecodeBits(const CHAR16 *Heading, const ValueTable &Table, UINT32 Value, UINT8 Level) {
  if (Head(Heading, Value, Level)) {
    PrintBitList(Table.Rows, Table.Count, Value);
  }
}

VOID DecodeBits(UINTN Heading, const ValueTable &Table, UINT32 Value, UINT8 Level) {
  if (Head(Heading, Value, Level)) {
    PrintBitList(Table.Rows, Table.Count, Value);
  }
}

VOID DecodeChassisType(UINT8 Value, UINT8 Level) {
  if (!Head(STR_SMBIOSVIEW_H_SYSTEM_ENCLOSURE_OR_CHASSIS_TYPES, Value, Level)) {
    return;
  }
  // The low 7 bits are the type and bit 7 is the lock flag, so the flag is masked off before the
  // lookup. For 0x83 the table is searched for 0x03 and the lock line follows.
  PrintTableText(kChassisTypes, Value & 0x7F);
  if (Value & 0x80) {
    Out(u"Chassis Lock present\r\n");
  }
}

VOID DecodeBiosCharacteristics(UINT64 Value, UINT8 Level) {
  // Indexed by bit number: a line's position is its bit, so an entry inserted or removed in the
  // middle shifts the meaning of all that follow.
  static const CHAR16 *const kLines[] = {
      u"Reserved bit\r\n",
      u"Reserved bit\r\n",
      u"Unknown bit\r\n",
      u"BIOS Characteristics are not supported\r\n",
      u"ISA is supported\r\n",
      u"MCA is supported\r\n",
      u"EISA is supported\r\n",
      u"PCI is supported\r\n",
      u"PC Card (PCMCIA) is supported\r\n",
      u"Plug and Play is supported\r\n",
      u"APM is supported\r\n",
      u"BIOS is Upgradeable (Flash)\r\n",
      u"BIOS shadowing is allowed\r\n",
      u"VL-VESA is supported\r\n",
      u"ESCD support is available\r\n",
      u"Boot from CD is supported\r\n",
      u"Selectable Boot is supported\r\n",
      u"BIOS ROM is socketed\r\n",
      u"Boot From PC Card (PCMCIA) is supported\r\n",
      u"EDD (Enhanced Disk Driver) Specification is supported\r\n",
      (u"Int 13h - Japanese Floppy for NEC 9800 1.2mb (3.5, 1k Bytes/Sector, 360 RPM) is "
       u"supported\r\n"),
      u"Int 13h - Japanese Floppy for Toshiba 1.2mb (3.5, 360 RPM) is supported\r\n",
      u"Int 13h - 5.25\" / 360 KB Floppy Services are supported\r\n",
      u"Int 13h - 5.25\" /1.2MB Floppy Services are supported\r\n",
      u"Int 13h - 3.5\" / 720 KB Floppy Services are supported\r\n",
      u"Int 13h - 3.5\" / 2.88 MB Floppy Services are supported\r\n",
      u"Int 5h, Print Screen Service is supported\r\n",
      u"Int 9h, 8042 Keyboard services are supported\r\n",
      u"Int 14h, Serial Services are supported\r\n",
      u"Int 17h, Printer Services are supported\r\n",
      u"Int 10h, CGA/Mono Video Services are supported\r\n",
      u"NEC PC-98\r\n",
  };
  if (!Head(STR_SMBIOSVIEW_H_BIOS_CHARACTERISTICS, UINT32(Value), Level)) {
    return;
  }
  // Only the low 32 bits are decoded one by one. The upper half is covered by the two fixed lines,
  // which appear whatever those bits hold.
  PrintSetBits(UINT32(Value), 0, 31, kLines);
  Out(u" Bits 32:47 are reserved for BIOS vendor\r\n");
  Out(u" Bits 48:63 are reserved for system vendor\r\n");
}

VOID DecodeBiosExtension1(UINT8 Value, UINT8 Level) {
  static const CHAR16 *const kLines[] = {
      u"ACPI is supported\r\n",        u"USB Legacy is supported\r\n",
      u"AGP is supported\r\n",         u"I2O boot is supported\r\n",
      u"LS-120 boot is supported\r\n", u"ATAPI ZIP Drive boot is supported\r\n",
      u"1394 boot is supported\r\n",   u"Smart battery is supported\r\n",
  };
  if (Head(STR_SMBIOSVIEW_H_BIOS_CHARACTERISTICS_EXTENSION_BYTE1, Value, Level)) {
    PrintSetBits(Value, 0, 7, kLines);
  }
}

VOID DecodeBiosExtension2(UINT8 Value, UINT8 Level) {
  // Indexed by bit like the other line tables. Bit 7 has no entry, so no call may print beyond bit
  // 6.
  static const CHAR16 *const kLines[] = {
      u"BIOS Boot Specification supported\r\n",
      u"Function key-initiated Network Service boot is supported\r\n",
      u"Enable Targeted Content Distribution\r\n",
      u"UEFI Specification is supported\r\n",
      u"SMBIOS table describes a virtual machine\r\n",
      u"Manufacturing mode is supported\r\n",
      u"Manufacturing mode is enabled\r\n",
  };
  if (!Head(STR_SMBIOSVIEW_H_BIOS_CHARACTERISTICS_EXTENSION_BYTE2, Value, Level)) {
    return;
  }
  PrintSetBits(Value, 0, 1, kLines);
  // The first bit not yet defined in the table's version. It moves up together with the bits
  // printed: 2 before version 2.4, 3 from 2.4 on and 7 from 2.7 on, where the closing line reads
  // "Bits 7:7".
  UINT8 FirstReserved = 2;
  if (VersionAtLeast(2, 4)) {
    PrintSetBits(Value, 2, 2, kLines);
    FirstReserved = 3;
  }
  // A version that passes this test has passed the 2.4 test too, so bit 2 is already printed and
  // the range can start at bit 3.
  if (VersionAtLeast(2, 7)) {
    PrintSetBits(Value, 3, 6, kLines);
    FirstReserved = 7;
  }
  Out(u" Bits %d:7 are reserved for future assignment\r\n", UINTN(FirstReserved));
}

// Prints only the family name: unlike the decoders with a Level parameter, it has no heading and
// no raw form.
VOID DecodeProcessorFamily(UINT8 Value) {
  // 0xFE is no family but a pointer to the 16-bit field that DecodeProcessorFamily2 handles, so it
  // is answered before the table is searched.
  if (Value == 0xFE) {
    Out(u"Indicator to obtain the processor family from the Processor Family 2 field\n");
    return;
  }
  for (UINTN I = 0; I < kProcessorFamilies.Count; ++I) {
    // Keys are compared for equality and not through RowMatches, so a row here stands for exactly
    // one family.
    if (kProcessorFamilies.Rows[I].Key == Value) {
      Out(u"%s\n", kProcessorFamilies.Rows[I].Text);
      return;
    }
  }
  Out(u"Undefined processor family and type\r\n");
}

VOID DecodeProcessorFamily2(UINT16 Value) {
  for (UINTN I = 0; I < kProcessorFamilies2.Count; ++I) {
    // The full 16-bit value has to be compared. RowMatches takes a byte and would read a key such
    // as 0x0100 as the range 0 to 1.
    if (kProcessorFamilies2.Rows[I].Key == Value) {
      Out(u"%s\n", kProcessorFamilies2.Rows[I].Text);
      return;
    }
  }
  Out(u"Undefined processor family and type\r\n");
}

VOID DecodeProcessorVoltage(UINT8 Value, UINT8 Level) {
  static const CHAR16 *const kLines[] = {u" 5V is supported\r\n", u" 3.3V is supported\r\n",
                                         u" 2.9V is supported\r\n"};
  if (!Head(STR_SMBIOSVIEW_H_VOLTAGE, Value, Level)) {
    return;
  }
  // Bit 7 selects between two layouts. When it is set, the low 7 bits are the voltage in tenths:
  // 0x8C holds 12 and prints (12/10)V. When it is clear, bits 0 to 2 are flags for supported
  // voltages, so this case must return before they are read.
  if (Value & 0x80) {
    Out(u"Processor current voltage = (%d/10)V\r\n", UINTN(Value & 0x7F));
    return;
  }
  PrintSetBits(Value, 0, 2, kLines);
  // Each reserved bit that is set gets its own complaint here, while the processor status and
  // cache decoders stop after the first.
  for (UINT8 Bit = 3; Bit <= 6; ++Bit) {
    if ((Value >> Bit) & 1) {
      OutText(ReservedBitText(Bit));
    }
  }
}

VOID DecodeProcessorStatus(UINT8 Value, UINT8 Level) {
  static const CHAR16 *const kStates[] = {u"Unknown\r\n",
                                          u"CPU Enabled\r\n",
                                          u"CPU Disabled by User via BIOS Setup\r\n",
                                          u"CPU Disabled By BIOS (POST Error)\r\n",
                                          u"CPU is Idle, waiting to be enabled\r\n",
                                          u"Reserved\r\n",
                                          u"Reserved\r\n",
                                          u"Others\r\n"};
  if (!Head(STR_SMBIOSVIEW_H_STATUS, Value, Level)) {
    return;
  }
  // The reserved bits, highest first. Bit 6 is left out because it is the socket flag. The loop
  // breaks at the first one set, so at most one complaint appears.
  static const UINT8 kComplaints[] = {7, 5, 4, 3};
  for (UINT8 Bit : kComplaints) {
    if ((Value >> Bit) & 1) {
      OutText(ReservedBitText(Bit));
      break;
    }
  }
  Out((Value & 0x40) ? u"CPU Socket Populated\r\n" : u"CPU Socket Unpopulated\r\n");
  // The mask limits the index to 0 to 7, which matches the eight entries. 0x41 prints a populated
  // socket and then "CPU Enabled".
  Out(kStates[Value & 7]);
}

// SizeCode is an exponent: code 5 means 2^5 = 32 MB per slot, and with 4 slots the second line
// reads 32 * 4 = 128 MB. The per-slot line appears at every level, the total only above
// SHOW_NORMAL.
VOID DecodeMaxModuleSize(UINT8 SizeCode, UINT8 Slots, UINT8 Level) {
  UINT64 Size = PowerOfTwo(SizeCode);
  Out(u"The size of the largest memory module supported (per slot): ");
  Out(u"%ld MB\r\n", Size);
  if (Level > SHOW_NORMAL) {
    Out(u"The maximum amount of memory supported by this controller: ");
    Out(u"%ld * %d = %ld MB\r\n", Size, UINTN(Slots), Size * Slots);
  }
}

// Handles points to Count packed 16-bit values, so 2 * Count bytes must be readable there. The
// count is printed at every level, the list only above SHOW_NORMAL and only when it has entries.
VOID DecodeControlledHandles(const UINT8 *Handles, UINT8 Count, UINT8 Level) {
  Out(u"There are %d Handles controlled by this controller\r\n", UINTN(Count));
  if (Count > 0 && Level > SHOW_NORMAL) {
    Out(u"Handles' List controlled by this controller:\r\n");
    for (UINTN I = 0; I < Count; ++I) {
      Out(u"Handle%d: 0x%04x\r\n", I + 1, UINTN(ReadU16(Handles + 2 * I)));
    }
  }
}

VOID DecodeBankConnections(UINT8 Value, UINT8 Level) {
  if (!Head(STR_SMBIOSVIEW_H_BANK_CONNECTIONS, Value, Level)) {
    return;
  }
  // Each nibble names a bank, and 0xF means no connection. 0xFF has none, 0x3F has only bank 3,
  // and 0x10 has banks 1 and 0.
  UINTN High = Value >> 4;
  UINTN Low = Value & 0x0F;
  if (High == 0xF && Low == 0xF) {
    Out(u"No banks connected\r\n");
  } else if (Low == 0xF || High == 0xF) {
    // One nibble without a connection: the other names the one bank.
    UINTN Bank = Low == 0xF ? High : Low;
    Out(u"Bank %d(RAS# %d)\r\n", Bank, Bank);
  } else {
    Out(u"Banks %d & %d(RAS# %d & %d)\r\n", High, Low, High, Low);
  }
}

VOID DecodeMemorySize(UINT8 Value, UINT8 Level) {
  if (!Head(STR_SMBIOSVIEW_H_MEMORY_SIZE, Value, Level)) {
    return;
  }
  // Bit 7 is the bank flag, so it is removed before the size is judged. 0x7D to 0x7F are special
  // codes and other values are exponents: 0x85 gives 2^5 = 32 MB with a double-bank connection.
  UINT8 Size = Value & 0x7F;
  if (Size == 0x7D) {
    Out(u" Memory Size Not determinable (Installed Size only)\r\n");
  } else if (Size == 0x7E) {
    Out(u" Module is installed, but no memory has been enabled\r\n");
  } else if (Size == 0x7F) {
    Out(u" Not installed\r\n");
  } else {
    Out(u" Memory Size: %ld MB\r\n", PowerOfTwo(Size));
  }
  // Printed for the special codes as well, since the flag is independent of the size.
  Out((Value & 0x80) ? u"The memory module has a Double-bank connection\r\n"
                     : u"The memory module has a Single-bank connection\r\n");
}

VOID DecodeCacheConfiguration(UINT16 Value, UINT8 Level) {
  static const CHAR16 *const kModes[] = {u"Write Through\r\n", u"Write Back\r\n",
                                         u"Varies with Memory Address\r\n", u"Unknown\r\n"};
  static const CHAR16 *const kLocations[] = {u"Internal\r\n", u"External\r\n", u"Reserved\r\n",
                                             u"Unknown\r\n"};
  if (!Head(STR_SMBIOSVIEW_H_CACHE_CONFIGURATION, Value, Level)) {
    return;
  }
  // The reserved bits of the word, highest first. Only the first one found set is reported.
  static const UINT8 kComplaints[] = {15, 14, 13, 12, 11, 10, 4};
  for (UINT8 Bit : kComplaints) {
    if ((Value >> Bit) & 1) {
      OutText(ReservedBitText(Bit));
      break;
    }
  }
  // The fields are mode in bits 9:8, enabled in bit 7, location in bits 6:5, socketed in bit 3 and
  // level in bits 2:0. The 2-bit masks keep both table indexes within their four entries. 0x0180
  // is write back, enabled, internal, not socketed and level 1.
  Out(kModes[(Value >> 8) & 3]);
  Out((Value & 0x80) ? u"Enabled " : u"Disabled\r\n");
  Out(kLocations[(Value >> 5) & 3]);
  Out((Value & 0x08) ? u"Socketed\r\n" : u"Not Socketed\r\n");
  // The field counts levels from 0, so 1 is added: a stored 1 is printed as level 2.
  Out(u"Level %d\r\n", UINTN((Value & 7) + 1));
}

// What Id means depends on SlotType, so both come from the same slot record. The raw form shows Id
// alone.
VOID DecodeSlotId(UINT16 Id, UINT8 SlotType, UINT8 Level) {
  if (!Head(STR_SMBIOSVIEW_H_SLOT_ID, Id, Level)) {
    return;
  }
  // The slot types whose Id is explained through the PCI Interrupt Routing table. None of them is
  // 0x04, 0x05 or 0x07, so the order of the branches below does not affect the result.
  BOOLEAN Pci = SlotType == 0x06 || (SlotType >= 0x0E && SlotType <= 0x13) ||
                (SlotType >= 0x1F && SlotType <= 0x25) || (SlotType >= 0xA5 && SlotType <= 0xC6);
  if (SlotType == 0x04 || SlotType == 0x05) {
    Out(SlotType == 0x04 ? u" the logical Micro Channel slot number is:"
                         : u" the logical EISA slot number is:");
    // These two slot types accept only 1 to 15: Id 3 is printed, while 0 and 16 give the error
    // text.
    if (Id >= 1 && Id <= 15) {
      Out(u" %d\r\n", UINTN(Id));
    } else {
      Out(u" error, not 1-15.\r\n");
    }
  } else if (SlotType == 0x07) {
    Out(u" Identifies the Adapter Number is: %d\r\n", UINTN(Id));
  } else if (Pci) {
    Out(u" the value present in the Slot Number field of the PCI Interrupt Routing table entry "
        u"that is associated with this slot is: %d\r\n",
        UINTN(Id));
  } else {
    Out(u" undefined Slot Id\r\n");
  }
}

VOID DecodeSbdsDate(UINT16 Value, UINT8 Level) {
  if (Head(STR_SMBIOSVIEW_H_SBDS_MANUFACTURE_DATE, Value, Level)) {
    // The word packs the day in bits 4:0, the month in bits 8:5 and the years since 1980 in bits
    // 15:9. 0x2A4F holds 15, 2 and 21 and prints 15/02/2001.
    Out(u"%02d/%02d/%4d\r\n", UINTN(Value & 0x1F), UINTN((Value >> 5) & 0x0F),
        UINTN(1980 + (Value >> 9)));
  }
}

VOID DecodeResetCapabilities(UINT8 Value, UINT8 Level) {
  static const CHAR16 *const kOptions[] = {u"Reserved\r\n", u"Operating system\r\n",
                                           u"System utilities\r\n", u"Do not reboot\r\n"};
  if (!Head(STR_SMBIOSVIEW_H_SYSTEM_RESET_CAPABILITIES, Value, Level)) {
    return;
  }
  // Greater than 0x3F is the same as bit 6 or bit 7 being set. The complaint does not stop the
  // decoding of the lower bits.
  if (Value > 0x3F) {
    Out(u"Bits 7:6 are reserved bits, must be zero\r\n");
  }
  Out((Value & 0x20) ? u"System contains a watchdog timer\r\n"
                     : u"System does not contain a watchdog timer\r\n");
  Out(u"Boot Option on Limit: ");
  // Two fields share one table: bits 4:3 hold the option on limit and bits 2:1 the boot option.
  // 0x2B has the watchdog bit, 1 in both fields and bit 0 set, so both options print "Operating
  // system" and the reset is enabled.
  Out(kOptions[(Value >> 3) & 3]);
  Out(u"Boot Option :");
  Out(kOptions[(Value >> 1) & 3]);
  Out((Value & 1) ? u"The system reset is enabled by the user\n"
                  : u"The system reset is disabled by the user\n");
}

VOID DecodeHardwareSecurity(UINT8 Value, UINT8 Level) {
  static const CHAR16 *const kStates[] = {u"Disabled\r\n", u"Enabled\r\n", u"Not Implemented\r\n",
                                          u"Unknown\r\n"};
  if (!Head(STR_SMBIOSVIEW_H_HARDWARE_SECURITY_SETTINGS, Value, Level)) {
    return;
  }
  // Four 2-bit states from the top down, and the mask keeps each index within the table. 0x64
  // splits into 1, 2, 1 and 0: enabled, not implemented, enabled, disabled.
  Out(u"Power-on Password Status: ");
  Out(kStates[(Value >> 6) & 3]);
  Out(u"Keyboard Password Status: ");
  Out(kStates[(Value >> 4) & 3]);
  Out(u"Administrator Password Status: ");
  Out(kStates[(Value >> 2) & 3]);
  Out(u"Front Panel Reset Status: ");
  Out(kStates[Value & 3]);
}

VOID DecodeConnections(UINT8 Value, UINT8 Level) {
  if (!Head(STR_SMBIOSVIEW_H_CONNECTIONS, Value, Level)) {
    return;
  }
  // Any of bits 7:2 makes the value exceed 3. Bits 1 and 0 are still decoded afterwards.
  if (Value > 3) {
    Out(u"Bits 7:2 are reserved bits, must be zero\r\n");
  }
  Out((Value & 2) ? u"Outbound Connection Enabled\r\n" : u"Outbound Connection Disabled\r\n");
  Out((Value & 1) ? u"Inbound Connection Enabled\r\n" : u"Inbound Connection Disabled\r\n");
}

VOID DecodeBootStatus(UINT8 Value, UINT8 Level) {
  static const CHAR16 *const kStates[] = {
      u" No errors detected",
      u" No bootable media",
      u" Normal operating system failed to load",
      u" Firmware-detected hardware failure, including \"unknown\" failure types",
      u" Operating system-detected hardware failure",
      u" User-requested boot, usually through a keystroke",
      u" System security violation",
      u" Previously-requested image",
      u" System watchdog timer expired, causing the system to reboot",
  };
  if (!Head(STR_SMBIOSVIEW_H_SYSTEM_BOOT_STATUS, Value, Level)) {
    return;
  }
  // The table has nine entries, 0 to 8, so this bound must move with it. The later branches split
  // the rest: 9 to 127 reserved, 128 to 191 vendor specific and 192 to 255 product specific.
  if (Value <= 8) {
    Out(kStates[Value]);
  } else if (Value <= 127) {
    Out(u" Reserved for future assignment via this specification. ");
  } else if (Value <= 191) {
    OutText(STR_SMBIOSVIEW_BOOT_VENDOR_SPECIFIC);
  } else {
    OutText(STR_SMBIOSVIEW_BOOT_PRODUCT_SPECIFIC);
  }
}

VOID DecodePowerSupplyCharacteristics(UINT16 Value, UINT8 Level) {
  if (!Head(STR_SMBIOSVIEW_H_POWER_SUPPLY_CHARACTERISTICS, Value, Level)) {
    return;
  }
  // Above 0x3FFF means that bit 14 or 15 is set. The fields below are masked, so those bits do not
  // disturb them.
  if (Value > 0x3FFF) {
    Out(u"Bits 15:14 are reserved bits, must be zero\r\n");
  }
  static const CHAR16 *const kTypes[] = {u" Reserved \r\n", u" Other\r\n",     u"Unknown\r\n",
                                         u" Linear\r\n",    u" Switching\r\n", u" Battery\r\n",
                                         u" UPS\r\n",       u" Converter\r\n", u" Regulator\r\n"};
  // For 0x11A2 the type is 4 (Switching), the status 3 (OK) and the range 4 (Auto-switch). Bit 1
  // alone of the low three is set, so the supply is plugged in, present and not hot replaceable.
  UINTN Type = (Value >> 10) & 0x0F;
  Out(u"Type - ");
  // The 4-bit field can reach 15 but the table ends at 8, so larger values fall back to entry 0.
  // Status and range are guarded in the same way.
  Out(Type >= 1 && Type <= 8 ? kTypes[Type] : kTypes[0]);
  static const CHAR16 *const kStatus[] = {
      u" Undefined \r\n",   u" Other\r\n",
      u"Unknown\r\n",       u" OK\r\n",
      u" Non-critical\r\n", u" Critical, power supply has failed and has been taken off-line\r\n"};
  UINTN Status = (Value >> 7) & 7;
  Out(u" Status - ");
  Out(Status >= 1 && Status <= 5 ? kStatus[Status] : kStatus[0]);
  static const CHAR16 *const kRanges[] = {
      u" Reserved  \r\n",  u" Other\r\n",      u"Unknown\r\n",        u" Manual\r\n",
      u" Auto-switch\r\n", u" Wide range\r\n", u" Not applicable\r\n"};
  UINTN Range = (Value >> 3) & 0x0F;
  Out(u"Input Voltage Range Switching - ");
  Out(Range >= 1 && Range <= 6 ? kRanges[Range] : kRanges[0]);
  Out((Value & 4) ? u"Power supply is unplugged from the wall\r\n"
                  : u"Power supply is plugged into the wall\r\n");
  Out((Value & 2) ? u"Power supply is present\r\n" : u"Power supply is not present\r\n");
  Out((Value & 1) ? u"Power supply is hot replaceable\r\n"
                  : u"Power supply is not hot replaceable\r\n");
}

VOID DecodeTpmCharacteristics(UINT64 Value, UINT8 Level) {
  static const CHAR16 *const kLines[] = {
      u"Reserved bit\r\n",
      u"Reserved bit\r\n",
      u"TPM Device Characteristics Not Supported\r\n",
      u"Family configurable via firmware update\r\n",
      u"Family configurable via platform software support\r\n",
      u"Family configurable via OEM proprietary mechanism\r\n",
  };
  if (!Head(STR_SMBIOSVIEW_H_TPM_DEVICE_CHARACTERISTICS, UINT32(Value), Level)) {
    return;
  }
  // The table ends at bit 5, so Last must not be raised without new entries. The higher bits are
  // covered by the fixed line.
  PrintSetBits(UINT32(Value), 0, 5, kLines);
  Out(u"Bits 6:63 are reserved\r\n");
}

VOID DecodeSystemManagementType(UINT32 Value, UINT8 Level) {
  if (!Head(STR_SMBIOSVIEW_H_SYSTEM_MANAGEMENT_TYPES, Value, Level)) {
    return;
  }
  // The tests run from the highest range down and their order matters: a value with the top bit
  // set also exceeds 0x1FFFF and would otherwise be reported as reserved.
  if (Value & 0x80000000u) {
    Out(u"OEM assigned\r\n");
  } else if (Value > 0x1FFFF) {
    Out(u"Reserved for future assignment via this specification\r\n");
  } else if (Value > 0xFFFF) {
    Out(u"A system-management probe or cooling device is out-of-range\r\n");
  } else if (Value > 0x30) {
    Out(u"Reserved for future assignment via this specification\r\n");
  } else {
    // Value is at most 0x30 here, so the cast to a byte loses nothing. A number without a row
    // prints "Undefined Value".
    PrintTableText(kSystemManagementTypes, UINT8(Value));
  }
}
