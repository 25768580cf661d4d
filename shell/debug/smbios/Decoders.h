// The field decoders of the structure printer: value tables looked up for enumerations and walked
// for bit fields, and the decoders whose fields carry logic of their own.
#pragma once

#include "commonlib/print/Print.h"

// A value table row: a single value, or the range low byte..high byte when the high byte of the
// key's low 16 bits is above its low byte; in a bit list, a bit number.
struct ValueRow {
  UINTN Key;
  const CHAR16 *Text;
};

struct ValueTable {
  const ValueRow *Rows;
  UINTN Count;
};

template <UINTN N> constexpr ValueTable MakeTable(const ValueRow (&Rows)[N]) {
  return {Rows, N};
}

// A range row covering Low..High.
constexpr UINTN Range(UINT8 Low, UINT8 High) {
  return UINTN(High) << 8 | Low;
}

// Copies the text of the first row matching Key into Info (at most InfoChars - 1 characters,
// then "\n" when there is room) and returns Key; "Undefined Value\n" and 0xFF when none matches.
UINT8 LookupValueText(const ValueRow *Table, UINTN RowCount, UINT8 Key, CHAR16 *Info,
                      UINTN InfoChars);

// Prints the texts of the rows whose bits are set in Bits, " | " between them; "No Info" when
// none; then the bits no row names, and a line break.
VOID PrintBitList(const ValueRow *Table, UINTN RowCount, UINT32 Bits);

// The enumeration form: Heading, then at level 1-2 the raw value, at 3-4 the table's text.
VOID DecodeEnum(const CHAR16 *Heading, const ValueTable &Table, UINT32 Value, UINT8 Level);
// The same with the heading text Heading of the command's texts (how the printer calls it).
VOID DecodeEnum(UINTN Heading, const ValueTable &Table, UINT32 Value, UINT8 Level);
// The bit-list form, with a heading text or the id of one.
VOID DecodeBits(const CHAR16 *Heading, const ValueTable &Table, UINT32 Value, UINT8 Level);
VOID DecodeBits(UINTN Heading, const ValueTable &Table, UINT32 Value, UINT8 Level);

// Prints a format with its values at the cursor.
inline constexpr auto Out = PrintToConsole;
// Prints text StringId of the command's texts at the cursor, as it is (no format).
VOID OutText(UINTN StringId);

// The value tables, named by the field they decode.
extern const ValueTable kStructureTypes, kWakeupTypes, kBaseBoardFeatures, kBaseBoardTypes,
    kChassisTypes, kChassisStates, kChassisSecurity, kProcessorTypes, kProcessorUpgrades,
    kProcessorCharacteristics, kErrorDetectMethods, kErrorCorrectCapabilities, kInterleaves,
    kMemorySpeeds, kModuleVoltages, kMemoryModuleTypes, kModuleErrorStatus, kSramTypes,
    kCacheErrorTypes, kSystemCacheTypes, kCacheAssociativity, kPortConnectorTypes, kPortTypes,
    kSlotTypes, kSlotDataBusWidths, kSlotUsages, kSlotLengths, kSlotCharacteristics1,
    kSlotCharacteristics2, kSlotInformation, kSlotPhysicalWidths, kSlotHeights, kOnboardDeviceTypes,
    kEventLogTypes, kEventLogDataFormats, kPostResults1, kPostResults2, kMemoryArrayLocations,
    kMemoryArrayUses, kMemoryArrayErrorCorrections, kFormFactors, kMemoryDeviceTypes,
    kMemoryTypeDetails, kMemoryTechnologies, kOperatingModes, kMemoryErrorTypes,
    kMemoryErrorGranularities, kMemoryErrorOperations, kPointingDeviceTypes,
    kPointingDeviceInterfaces, kBatteryChemistries, kProbeStatus, kVoltageProbeLocations,
    kCoolingDeviceTypes, kTemperatureProbeLocations, kCurrentProbeLocations, kManagementDeviceTypes,
    kManagementAddressTypes, kMemoryChannelTypes, kBmcInterfaceTypes, kMcHostInterfaceTypes,
    kProcessorArchitectures, kFirmwareCharacteristics, kFirmwareStates, kSystemManagementTypes,
    kProcessorFamilies, kProcessorFamilies2;

// Decoders with logic of their own.
VOID DecodeChassisType(UINT8 Value, UINT8 Level);
VOID DecodeBiosCharacteristics(UINT64 Value, UINT8 Level);
VOID DecodeBiosExtension1(UINT8 Value, UINT8 Level);
VOID DecodeBiosExtension2(UINT8 Value, UINT8 Level);
VOID DecodeProcessorFamily(UINT8 Value);
VOID DecodeProcessorFamily2(UINT16 Value);
VOID DecodeProcessorVoltage(UINT8 Value, UINT8 Level);
VOID DecodeProcessorStatus(UINT8 Value, UINT8 Level);
VOID DecodeMaxModuleSize(UINT8 SizeCode, UINT8 Slots, UINT8 Level);
VOID DecodeControlledHandles(const UINT8 *Handles, UINT8 Count, UINT8 Level);
VOID DecodeBankConnections(UINT8 Value, UINT8 Level);
VOID DecodeMemorySize(UINT8 Value, UINT8 Level);
VOID DecodeCacheConfiguration(UINT16 Value, UINT8 Level);
VOID DecodeSlotId(UINT16 Id, UINT8 SlotType, UINT8 Level);
VOID DecodeSbdsDate(UINT16 Value, UINT8 Level);
VOID DecodeResetCapabilities(UINT8 Value, UINT8 Level);
VOID DecodeHardwareSecurity(UINT8 Value, UINT8 Level);
VOID DecodeConnections(UINT8 Value, UINT8 Level);
VOID DecodeBootStatus(UINT8 Value, UINT8 Level);
VOID DecodePowerSupplyCharacteristics(UINT16 Value, UINT8 Level);
VOID DecodeTpmCharacteristics(UINT64 Value, UINT8 Level);
VOID DecodeSystemManagementType(UINT32 Value, UINT8 Level);
// The status (bits 7:5) and location or type (bits 4:0) of a probe or cooling device byte; the
// headings are texts or ids of texts, as for DecodeEnum.
template <typename Heading>
VOID DecodeProbeByte(Heading StatusHeading, Heading LocationHeading, const ValueTable &Locations,
                     UINT8 Value, UINT8 Level) {
  DecodeEnum(StatusHeading, kProbeStatus, Value >> 5, Level);
  DecodeEnum(LocationHeading, Locations, Value & 0x1F, Level);
}

// The system event log (type 15): its field decoders and the log it points at.
VOID DecodeAccessMethod(UINT8 Value, UINT8 Level);
VOID DecodeLogStatus(UINT8 Value, UINT8 Level);
VOID DecodeLogHeaderFormat(UINT8 Value, UINT8 Level);
VOID DisplayLogHeader(UINT8 Format, const UINT8 *Header);
// The records of Length bytes at Data; none beyond Length is read.
VOID DisplayEventLogRecords(const UINT8 *Data, UINT16 Length);
// Variable data of Size bytes from the format type byte on.
VOID DisplayVariableData(UINT8 FormatType, const UINT8 *Data, UINTN Size);
