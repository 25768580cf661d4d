// The system event log: the type-15 fields that describe it, its header and its records, read
// from the 32-bit physical address the structure gives. The record walk reads nothing beyond the
// length it is given: a record that does not fit in what is left ends it, and so does a record
// shorter than its 8-byte head, which could not advance the walk.
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/smbios/Decoders.h"
#include "shell/debug/smbios/SmbiosView.h"

namespace {

// Turns the event log fields of a type-15 structure, and the log they point at, into console text.
// The field decoders share ShowsMeaning, which prints the heading and tells them whether to spell
// the value out. The record walk checks each record's length, prints its head and passes what
// follows the head to the variable data display, which checks that the format's bytes are there
// before it reads them. Nothing is remembered between calls.
constexpr UINT8 kRecordHead = 8;

// The heading is printed at every level. After it comes nothing at SHOW_NONE and the raw number up
// to SHOW_NORMAL; above that TRUE tells the caller to print the meaning itself.
BOOLEAN ShowsMeaning(UINTN Heading, UINT8 Value, UINT8 Level) {
  OutText(Heading);
  if (Level == SHOW_NONE) {
    return FALSE;
  }
  if (Level <= SHOW_NORMAL) {
    Out(u"0x%x\n", UINTN(Value));
    return FALSE;
  }
  return TRUE;
}

// Reads H[0] to H[0x0F] with no length to test, so the caller must supply 16 readable bytes.
VOID PrintType1Header(const UINT8 *H) {
  Out(u"System Event Log Header Type1 Format:\r\n");
  Out(u"OEM Reserved:\r\n0x%x 0x%x 0x%x 0x%x 0x%x\r\n", UINTN(H[0]), UINTN(H[1]), UINTN(H[2]),
      UINTN(H[3]), UINTN(H[4]));
  Out(u"Multiple Event Time Window: 0x%x\r\n", UINTN(H[5]));
  Out(u"Multiple Event Count Increment: 0x%x\r\n", UINTN(H[6]));
  Out(u"Pre-boot Event Log Reset - CMOS Address: 0x%x\r\n", UINTN(H[7]));
  Out(u"Pre-boot Event Log Reset - CMOS Bit Index: 0x%x\r\n", UINTN(H[8]));
  Out(u"CMOS Checksum - Starting Offset: 0x%x\r\n", UINTN(H[9]));
  // The byte count is at 0x0A; 0x0B is the checksum's own offset.
  Out(u"CMOS Checksum - Byte Count: 0x%x\r\n", UINTN(H[0x0A]));
  Out(u"Reserved: 0x%x 0x%x 0x%x\r\n", UINTN(H[0x0C]), UINTN(H[0x0D]), UINTN(H[0x0E]));
  Out(u"HeaderRevision: 0x%x\r\n", UINTN(H[0x0F]));
}

VOID PrintHandleLines(const UINT8 *Data) {
  Out(u"SMBIOS structure associated with the hardware element that failed\r\n");
  Out(u"Structure handle = 0x%x\r\n", UINTN(ReadU16(Data)));
}

} // namespace

VOID DecodeAccessMethod(UINT8 Value, UINT8 Level) {
  static const CHAR16 *const kMethods[] = {
      u"Indexed I/O: 1 8-bit index port, 1 8-bit data port\r\n",
      u"Indexed I/O: 2 8-bit index ports, 1 8-bit data port\r\n",
      u"Indexed I/O: 1 16-bit index port, 1 8-bit data port\r\n",
      u"Memory-mapped physical 32-bit address\r\n",
      u"Available via General-Purpose NonVolatile Data functions\r\n",
  };
  if (!ShowsMeaning(STR_SMBIOSVIEW_H_ACCESS_METHOD, Value, Level)) {
    return;
  }
  // The bound keeps the index inside the five-entry array. The chosen text goes to Out as a
  // format, so a percent sign added to one would be taken as a conversion.
  if (Value <= 4) {
    Out(kMethods[Value]);
  } else if (Value <= 0x7F) {
    Out(u"Available for future assignment via this specification\r\n");
  } else {
    Out(u"BIOS Vendor/OEM-specific \r\n");
  }
}

VOID DecodeLogStatus(UINT8 Value, UINT8 Level) {
  if (!ShowsMeaning(STR_SMBIOSVIEW_H_LOG_STATUS, Value, Level)) {
    return;
  }
  Out((Value & 1) ? u"Log area valid\r\n" : u"Log area invalid\r\n");
  Out((Value & 2) ? u"Log area full\r\n" : u"Log area not full\r\n");
  // A value above 3 has some bit from 2 to 7 set, and the mask leaves those bits in place: 0x85
  // prints valid, not full, and reserved bits 0x84.
  if (Value > 3) {
    Out(u"Reserved bits not zero - 0x%x\r\n", UINTN(Value & 0xFC));
  }
}

VOID DecodeLogHeaderFormat(UINT8 Value, UINT8 Level) {
  if (!ShowsMeaning(STR_SMBIOSVIEW_H_LOG_HEADER_FORMAT, Value, Level)) {
    return;
  }
  if (Value == 0) {
    Out(u"No Header\r\n");
  } else if (Value == 1) {
    Out(u"Type 1 log header\r\n");
  } else if (Value <= 0x7F) {
    Out(u"Available for future\r\n");
  } else {
    Out(u"BIOS Vendor/OEM-specific format\r\n");
  }
}

VOID DisplayLogHeader(UINT8 Format, const UINT8 *Header) {
  Out(u"\r\nLog Header: ");
  if (Format == 0) {
    Out(u"No Header\r\n");
  } else if (Format == 1) {
    Out(u"Type 1 log header\r\n");
    PrintType1Header(Header);
  } else if (Format <= 0x7F) {
    Out(u"Available for future assignment via this specification\r\n");
  } else {
    Out(u"BIOS Vendor/OEM-specific format\r\n");
  }
}

VOID DisplayVariableData(UINT8 FormatType, const UINT8 *Data, UINTN Size) {
  DecodeEnum(STR_SMBIOSVIEW_H_EVENT_LOG_VARIABLE_DATA_FORMAT_TYPES, kEventLogDataFormats,
             FormatType, SHOW_DETAIL);
  // The bytes each format needs after its type byte; fewer end the display.
  static const UINT8 kNeeds[] = {0, 2, 4, 6, 8, 4, 8};
  // The 1 counts the type byte, so format 3, a 2-byte handle and a 4-byte counter, needs a Size of
  // 7. Formats from 7 up lie past the array and skip the test; they print text and read no data.
  // The format's name is already printed here, so a cut record still shows it.
  if (FormatType < sizeof kNeeds && Size < 1u + kNeeds[FormatType]) {
    return;
  }
  const UINT8 *After = Data + 1;
  switch (FormatType) {
  case 0:
    Out(u"No standard format data is available\r\n");
    break;
  case 1:
    PrintHandleLines(After);
    break;
  case 2:
    Out(u"multiple-event counter: 0x%x\r\n", UINTN(ReadU32(After)));
    break;
  case 3:
    PrintHandleLines(After);
    Out(u"multiple-event counter: 0x%x\r\n", UINTN(ReadU32(After + 2)));
    break;
  case 4:
    DecodeBits(STR_SMBIOSVIEW_H_POST_RESULTS_BITMAP_FIRST_DWORD, kPostResults1, ReadU32(After),
               SHOW_DETAIL);
    DecodeBits(STR_SMBIOSVIEW_H_POST_RESULTS_BITMAP_SECOND_DWORD, kPostResults2, ReadU32(After + 4),
               SHOW_DETAIL);
    break;
  case 5:
    DecodeSystemManagementType(ReadU32(After), SHOW_DETAIL);
    break;
  case 6:
    DecodeSystemManagementType(ReadU32(After), SHOW_DETAIL);
    Out(u"multiple-event counter: 0x%x\r\n", UINTN(ReadU32(After + 4)));
    break;
  default:
    Out(FormatType <= 0x7F ? u"Unused, available for assignment by this specification\r\n"
                           : u"Available for system- and OEM-specific assignments\r\n");
    break;
  }
}

VOID DisplayEventLogRecords(const UINT8 *Data, UINT16 Length) {
  Out(u"\r\nSystem Event Log records:\r\n");
  if (Data == nullptr) {
    return;
  }
  // Two bytes must remain because the type and length bytes are read before the record's size is
  // known. A type of 0xFF ends the log.
  for (UINTN Offset = 0; Offset + 2 <= Length && Data[Offset] != 0xFF;) {
    const UINT8 *Record = Data + Offset;
    // Bit 7 is a flag and not part of the length: 0x8C is a 12-byte record.
    UINT8 RecordLength = Record[1] & 0x7F;
    if (RecordLength < kRecordHead || RecordLength > Length - Offset) {
      break;
    }
    DecodeEnum(STR_SMBIOSVIEW_H_SYSTEM_EVENT_LOG_TYPE, kEventLogTypes, Record[0], SHOW_DETAIL);
    Out(u"Log Header Len: ");
    Out(u" %d\r\n", UINTN(RecordLength));
    Out((Record[1] & 0x80) ? u"This record has been read\r\n"
                           : u"This record has not been read\r\n");
    // The offset moves on before the year is examined, because the branch that prints error
    // continues the loop and would otherwise meet the same record forever.
    Offset += RecordLength;
    Out(u"Date/Time: ");
    UINT8 Year = Record[2];
    if (Year <= 0x4F) {
      Out(u"20");
    } else if (Year <= 0x63) {
      Out(u"19");
    } else {
      Out(u"error");
      continue;
    }
    Out(u"%02x/%02x/%02x, %x:%x:%x\r\n", UINTN(Year), UINTN(Record[3]), UINTN(Record[4]),
        UINTN(Record[5]), UINTN(Record[6]), UINTN(Record[7]));
    // Record[8] exists only in a record longer than its head. A 12-byte record passes on 4 bytes,
    // the format type byte included.
    if (RecordLength > kRecordHead) {
      DisplayVariableData(Record[8], Record + 8, RecordLength - kRecordHead);
    }
  }
}
