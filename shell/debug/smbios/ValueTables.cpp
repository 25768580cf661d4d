// The value tables of the field decoders, after the enumerations and bit fields of the SMBIOS
// standard; texts beginning with a blank print it.
#include "shell/debug/smbios/Decoders.h"

namespace {

// A key here is a structure's type number, so the texts can be reached from the type byte in any
// structure header. Types 126 and 127 are the standard's special cases: a structure to be ignored,
// and the marker that ends the table. Types 128 to 255 are left to the system's maker, so they
// have no row. Keys ascend without a repeat; put a new row at its numeric place, where a duplicate
// would show at once.
const ValueRow StructureTypeRows[] = {
    {0, u" BIOS Information"},
    {1, u" System Information"},
    {2, u" Base Board Information"},
    {3, u" System Enclosure"},
    {4, u" Processor Information"},
    {5, u" Memory Controller Information"},
    {6, u" Memory Module Information"},
    {7, u" Cache Information"},
    {8, u" Port Connector Information"},
    {9, u" System Slots"},
    {10, u" On Board Devices Information  "},
    {11, u" OEM Strings"},
    {12, u" System Configuration Options "},
    {13, u" BIOS Language Information"},
    {14, u" Group Associations"},
    {15, u" System Event Log"},
    {16, u" Physical Memory Array"},
    {17, u" Memory Device"},
    {18, u" 32-bit Memory Error Information"},
    {19, u" Memory Array Mapped Address"},
    {20, u" Memory Device Mapped Address"},
    {21, u" Built-in Pointing Device"},
    {22, u" Portable Battery"},
    {23, u" System Reset"},
    {24, u" Hardware Security"},
    {25, u" System Power Controls"},
    {26, u" Voltage Probe"},
    {27, u" Cooling Device"},
    {28, u" Temperature Probe"},
    {29, u" Electrical Current Probe"},
    {30, u" Out-of-Band Remote Access"},
    {31, u" Boot Integrity Services (BIS) Entry Point"},
    {32, u" System Boot Information"},
    {33, u" 64-bit Memory Error Information"},
    {34, u" Management Device"},
    {35, u" Management Device Component"},
    {36, u" Management Device Threshold Data"},
    {37, u" Memory Channel"},
    {38, u" IPMI Device Information"},
    {39, u" Power Supply"},
    {40, u" Additional Information"},
    {41, u" Onboard Devices Extended Information"},
    {42, u" Management Controller Host Interface"},
    {43, u" TPM Device"},
    {44, u" Processor Additional Information"},
    {126, u" Inactive"},
    {127, u" End-of-Table "},
};

// These are whole values although they start at 0, so a first key of 0 is not by itself a sign of
// a bit list. A byte of 6 means Power Switch; read as a bit mask, the same 6 would give rows 1 and
// 2, Other and Unknown.
const ValueRow WakeupTypeRows[] = {
    {0, u" Reserved"},     {1, u" Other"},      {2, u" Unknown"},
    {3, u" APM Timer"},    {4, u" Modem Ring"}, {5, u" LAN Remote"},
    {6, u" Power Switch"}, {7, u" PCI PME#"},   {8, u" AC Power Restored"},
};

// Keys are bit numbers within the feature flags byte, not values of it, so several rows can hold
// at once. With 0x09, bits 0 and 3 are set: a hosting board that is replaceable. Writing a mask
// such as 0x08 as the key instead of 3 would name a bit that is not the intended one.
const ValueRow BaseBoardFeatureRows[] = {
    {0, u" Hosting board"}, {1, u" Requires at least one daughter board or auxiliary card"},
    {2, u" Removable"},     {3, u" Replaceable"},
    {4, u" Hot swappable"},
};

// Unknown is 0x01 and Other is 0x02 here, the reverse of the usual order in the neighbouring
// tables. The standard numbers board types this way, so swapping the two for consistency would
// mislabel boards.
const ValueRow BaseBoardTypeRows[] = {
    {0x01, u" Unknown"},
    {0x02, u" Other"},
    {0x03, u" Server Blade"},
    {0x04, u" Connectivity Switch"},
    {0x05, u" System Management Module"},
    {0x06, u" Processor Module"},
    {0x07, u" I/O Module"},
    {0x08, u" Memory Module"},
    {0x09, u" Daughter board"},
    {0x0A, u" Motherboard"},
    {0x0B, u" Processor/Memory Module"},
    {0x0C, u" Processor/IO Module"},
    {0x0D, u" Interconnect Board"},
};

// The standard stores a chassis lock flag in bit 7 of the type byte, and these keys are the low
// seven bits without it. A byte of 0x83 is a locked chassis of type 0x03, Desktop; looked up
// whole, 0x83 matches no row.
const ValueRow ChassisTypeRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Desktop"},
    {0x04, u" Low Profile Desktop"},
    {0x05, u" Pizza Box"},
    {0x06, u" Mini Tower"},
    {0x07, u" Tower"},
    {0x08, u" Portable"},
    {0x09, u" LapTop"},
    {0x0A, u" Notebook"},
    {0x0B, u" Hand Held"},
    {0x0C, u" Docking Station"},
    {0x0D, u" All in One"},
    {0x0E, u" Sub Notebook"},
    {0x0F, u" Space-saving"},
    {0x10, u" Lunch Box"},
    {0x11, u" Main Server Chassis"},
    {0x12, u" Expansion Chassis"},
    {0x13, u" SubChassis"},
    {0x14, u" Bus Expansion Chassis"},
    {0x15, u" Peripheral Chassis"},
    {0x16, u" RAID Chassis"},
    {0x17, u" Rack Mount Chassis"},
    {0x18, u" Sealed-case PC"},
    {0x19, u" Multi-system Chassis"},
    {0x1A, u" CompactPCI"},
    {0x1B, u" AdvancedTCA"},
    {0x1C, u" Blade"},
    {0x1D, u" Blade Enclosure"},
    {0x1E, u" Tablet"},
    {0x1F, u" Convertible"},
    {0x20, u" Detachable"},
    {0x21, u" IoT Gateway"},
    {0x22, u" Embedded PC"},
    {0x23, u" Mini PC"},
    {0x24, u" Stick PC"},
};

// One set of codes serves the boot-up, power supply and thermal states of an enclosure. It
// resembles the probe status codes but is not the same: 0x03 is Safe here and OK there, 0x04 is
// Warning here and Non-critical there.
const ValueRow ChassisStateRows[] = {
    {0x01, u" Other"},   {0x02, u" Unknown"},  {0x03, u" Safe"},
    {0x04, u" Warning"}, {0x05, u" Critical"}, {0x06, u" Non-recoverable"},
};

// The code 0x03 means that there is no chassis security, which is a definite answer; 0x02 is the
// one for a state that could not be told. Keep the two apart when a text is changed.
const ValueRow ChassisSecurityRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" None"},
    {0x04, u" External interface locked out"},
    {0x05, u" External interface enabled"},
};

// The role of the processor, not its model: 0x03 is the ordinary central processor. The model has
// its own codes in the two processor family tables below, which start again from low numbers, so a
// value from one field means something else in another.
const ValueRow ProcessorTypeRows[] = {
    {0x01, u" Other"},          {0x02, u" Unknown"},       {0x03, u" Central Processor"},
    {0x04, u" Math Processor"}, {0x05, u" DSP Processor"}, {0x06, u" Video Processor "},
};

// Keys run from 0x01 to 0x57 without a gap and are codes in order of assignment, so nothing about
// a socket can be worked out from its number: 0x2D is LGA1150 while LGA1151 is 0x32. These texts
// begin without a blank, so any separation has to be printed before them.
const ValueRow ProcessorUpgradeRows[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"Daughter Board"},
    {0x04, u"ZIF Socket"},
    {0x05, u"Replaceable Piggy Back"},
    {0x06, u"None"},
    {0x07, u"LIF Socket"},
    {0x08, u"Slot 1"},
    {0x09, u"Slot 2"},
    {0x0A, u"370-pin socket"},
    {0x0B, u"Slot A"},
    {0x0C, u"Slot M"},
    {0x0D, u"Socket 423"},
    {0x0E, u"Socket A"},
    {0x0F, u"Socket 478"},
    {0x10, u"Socket 754"},
    {0x11, u"Socket 940"},
    {0x12, u"Socket 939"},
    {0x13, u"Socket mPGA604"},
    {0x14, u"Socket LGA771"},
    {0x15, u"Socket LGA775"},
    {0x16, u"Socket S1"},
    {0x17, u"Socket AM2"},
    {0x18, u"Socket F"},
    {0x19, u"Socket LGA1366"},
    {0x1A, u"Socket G34"},
    {0x1B, u"Socket AM3"},
    {0x1C, u"Socket C32"},
    {0x1D, u"Socket LGA1156"},
    {0x1E, u"Socket LGA1567"},
    {0x1F, u"Socket PGA988A"},
    {0x20, u"Socket BGA1288"},
    {0x21, u"Socket rPGA988B"},
    {0x22, u"Socket BGA1023"},
    {0x23, u"Socket BGA1224"},
    {0x24, u"Socket LGA1155"},
    {0x25, u"Socket LGA1356"},
    {0x26, u"Socket LGA2011"},
    {0x27, u"Socket FS1"},
    {0x28, u"Socket FS2"},
    {0x29, u"Socket FM1"},
    {0x2A, u"Socket FM2"},
    {0x2B, u"Socket LGA2011-3"},
    {0x2C, u"Socket LGA1356-3"},
    {0x2D, u"Socket LGA1150"},
    {0x2E, u"Socket BGA1168"},
    {0x2F, u"Socket BGA1234"},
    {0x30, u"Socket BGA1364"},
    {0x31, u"Socket AM4"},
    {0x32, u"Socket LGA1151"},
    {0x33, u"Socket BGA1356"},
    {0x34, u"Socket BGA1440"},
    {0x35, u"Socket BGA1515"},
    {0x36, u"Socket LGA3647-1"},
    {0x37, u"Socket SP3"},
    {0x38, u"Socket SP3r2"},
    {0x39, u"Socket LGA2066"},
    {0x3A, u"Socket BGA1392"},
    {0x3B, u"Socket BGA1510"},
    {0x3C, u"Socket BGA1528"},
    {0x3D, u"Socket LGA4189"},
    {0x3E, u"Socket LGA1200"},
    {0x3F, u"Socket LGA4677"},
    {0x40, u"Socket LGA1700"},
    {0x41, u"Socket BGA1744"},
    {0x42, u"Socket BGA1781"},
    {0x43, u"Socket BGA1211"},
    {0x44, u"Socket BGA2422"},
    {0x45, u"Socket LGA1211"},
    {0x46, u"Socket LGA2422"},
    {0x47, u"Socket LGA5773"},
    {0x48, u"Socket BGA5773"},
    {0x49, u"Socket AM5"},
    {0x4A, u"Socket SP5"},
    {0x4B, u"Socket SP6"},
    {0x4C, u"Socket BGA883"},
    {0x4D, u"Socket BGA1190"},
    {0x4E, u"Socket BGA4129"},
    {0x4F, u"Socket LGA4710"},
    {0x50, u"Socket LGA7529"},
    {0x51, u"Socket BGA1964"},
    {0x52, u"Socket BGA1792"},
    {0x53, u"Socket BGA2049"},
    {0x54, u"Socket BGA2551"},
    {0x55, u"Socket LGA1851"},
    {0x56, u"Socket BGA2114"},
    {0x57, u"Socket BGA2833"},
};

// Bit numbers in the processor characteristics word. Bit 0 is reserved by the standard, which is
// why the rows start at 1. For 0x00FC, bits 2 to 7 are set, giving the rows from 64-bit Capable to
// Power/Performance Control, while bits 1, 8 and 9 stay clear.
const ValueRow ProcessorCharacteristicRows[] = {
    {1, u" Unknown"},
    {2, u" 64-bit Capable"},
    {3, u" Multi-Core"},
    {4, u" Hardware Thread"},
    {5, u" Execute Protection"},
    {6, u" Enhanced Virtualization"},
    {7, u" Power/Performance Control"},
    {8, u" 128-bit Capable"},
    {9, u" Arm64 SoC ID"},
};

// Whole values of the memory controller's error detecting method; one row applies to a field. The
// correcting capability that follows is a separate byte with a different kind of key, so the two
// row sets cannot stand in for each other even where their texts agree: None is 3 here and 2
// there.
const ValueRow ErrorDetectRows[] = {
    {0x01, u"Other"},      {0x02, u"Unknown"},    {0x03, u"None"},        {0x04, u"8-bit Parity"},
    {0x05, u"32-bit ECC"}, {0x06, u"64-bit ECC"}, {0x07, u"128-bit ECC"}, {0x08, u"CRC"},
};

// Bit numbers, since a controller can offer several correcting methods together. A capability byte
// of 0x28 has bits 3 and 5 set, which is Single Bit Error Correcting plus Error Scrubbing. None
// has its own bit 2, so it differs from a byte in which no bit is set at all.
const ValueRow ErrorCorrectRows[] = {
    {0, u"Other"},
    {1, u"Unknown"},
    {2, u"None"},
    {3, u"Single Bit Error Correcting"},
    {4, u"Double Bit Error Correcting"},
    {5, u"Error Scrubbing"},
};

// The code is not the number of ways: from 0x03 on, the count is two to the power of the code
// minus 3. Thus 0x03 is one way, 0x05 is 2 to the 2nd, four ways, and 0x07 is 2 to the 4th,
// sixteen ways.
const ValueRow InterleaveRows[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"One Way Interleave"},
    {0x04, u"Two Way Interleave"},
    {0x05, u"Four Way Interleave"},
    {0x06, u"Eight Way Interleave"},
    {0x07, u"Sixteen Way Interleave"},
};

// Bit numbers in the supported speeds field, so a controller can list several. A value of 0x0C
// sets bits 2 and 3, 70ns and 60ns. A higher bit is a shorter access time, that is, faster memory.
const ValueRow MemorySpeedRows[] = {
    {0, u" Other"}, {1, u" Unknown"}, {2, u" 70ns"}, {3, u" 60ns"}, {4, u" 50ns"},
};

// Bit numbers again, one for each supply voltage a module may need. A value of 0x03 means that
// both 5V and 3.3V apply; it is not a fourth voltage code.
const ValueRow ModuleVoltageRows[] = {{0, u" 5V"}, {1, u" 3.3V"}, {2, u" 2.9V"}};

// Bit numbers in a 16-bit field that mixes package, technology and error checking, so one module
// usually needs more than one row to be described. For example, 0x0500 has bits 8 and 10 set: a
// DIMM that carries SDRAM.
const ValueRow MemoryModuleTypeRows[] = {
    {0, u" Other"}, {1, u" Unknown"},   {2, u" Standard"}, {3, u" Fast Page Mode"},
    {4, u" EDO"},   {5, u" Parity"},    {6, u" ECC "},     {7, u" SIMM"},
    {8, u" DIMM"},  {9, u" Burst EDO"}, {10, u" SDRAM"},
};

// Three bits of the module's error status byte. When bit 2 is set the standard directs the reader
// to the event log and bits 0 and 1 carry no meaning, so the rows are not independent: 0x04 says
// where to look, not that the module is free of errors.
const ValueRow ModuleErrorStatusRows[] = {
    {0, u"Uncorrectable errors received"},
    {1, u"Correctable errors received"},
    {2, u"Error Status obtained from the event log"},
};

// Bit numbers shared by the supported and the current SRAM type of a cache. In 0x0028 bits 3 and 5
// are set, Burst and Synchronous. The supported field can have many bits set, which is why the
// keys are bits rather than a list of codes.
const ValueRow SramTypeRows[] = {
    {0, u" Other"},          {1, u" Unknown"},     {2, u" Non-Burst"},    {3, u" Burst"},
    {4, u" Pipeline Burst"}, {5, u" Synchronous"}, {6, u" Asynchronous"},
};

// Whole values of a cache's error correction type. The first six codes have the same meanings as
// those of a physical memory array, but that table adds 0x07 for CRC and begins its texts with a
// blank, so exchanging the tables changes both the output and the values covered.
const ValueRow CacheErrorRows[] = {
    {0x01, u"Other"},  {0x02, u"Unknown"},        {0x03, u"None"},
    {0x04, u"Parity"}, {0x05, u"Single-bit ECC"}, {0x06, u"Multi-bit ECC"},
};

// Tells what a cache holds, not its level; a first-level and a second-level cache can both be
// 0x05, Unified. The level is coded in a different field of the same structure.
const ValueRow SystemCacheRows[] = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"Instruction"},
    {0x04, u"Data"},  {0x05, u"Unified"},
};

// The codes do not rise with the number of ways, because sizes were added to the end as they were
// assigned: 0x08 is 16-way, 0x09 is 12-way, and 0x0E is 20-way although 0x0D is already 64-way.
// Sorting the rows by ways would break the ascending order of the keys.
const ValueRow AssociativityRows[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"Direct Mapped"},
    {0x04, u"2-way Set-Associative"},
    {0x05, u"4-way Set-Associative"},
    {0x06, u"Fully Associative"},
    {0x07, u"8-way Set-Associative"},
    {0x08, u"16-way Set-Associative"},
    {0x09, u"12-way Set-Associative"},
    {0x0A, u"24-way Set-Associative"},
    {0x0B, u"32-way Set-Associative"},
    {0x0C, u"48-way Set-Associative"},
    {0x0D, u"64-way Set-Associative"},
    {0x0E, u"20-way Set-Associative"},
};

// Whole values used for both the internal and the external connector of a port. None is 0x00 and
// Other is 0xFF, unlike the tables where Other is 0x01, so 0x01 here is a real connector,
// Centronics. The PC-98 connectors sit apart at 0xA0 to 0xA4, and the values from 0x24 to 0x9F
// have no row.
const ValueRow PortConnectorRows[] = {
    {0x00, u"None"},
    {0x01, u"Centronics"},
    {0x02, u"Mini Centronics"},
    {0x03, u"Proprietary"},
    {0x04, u"DB-25 pin male"},
    {0x05, u"DB-25 pin female"},
    {0x06, u"DB-15 pin male"},
    {0x07, u"DB-15 pin female"},
    {0x08, u"DB-9 pin male"},
    {0x09, u"DB-9 pin female"},
    {0x0A, u"RJ-11"},
    {0x0B, u"RJ-45"},
    {0x0C, u"50 Pin MiniSCSI"},
    {0x0D, u"Mini-DIN"},
    {0x0E, u"Micro-DIN"},
    {0x0F, u"PS/2"},
    {0x10, u"Infrared"},
    {0x11, u"HP-HIL"},
    {0x12, u"Access Bus (USB)"},
    {0x13, u"SSA SCSI"},
    {0x14, u"Circular DIN-8 male"},
    {0x15, u"Circular DIN-8 female"},
    {0x16, u"On Board IDE"},
    {0x17, u"On Board Floppy"},
    {0x18, u"9 Pin Dual Inline (pin 10 cut)"},
    {0x19, u"25 Pin Dual Inline (pin 26 cut)"},
    {0x1A, u"50 Pin Dual Inline"},
    {0x1B, u"68 Pin Dual Inline"},
    {0x1C, u"On Board Sound Input from CD-ROM"},
    {0x1D, u"Mini-Centronics Type-14"},
    {0x1E, u"Mini-Centronics Type-26"},
    {0x1F, u"Mini-jack (headphones)"},
    {0x20, u"BNC"},
    {0x21, u"1394"},
    {0x22, u"SAS/SATA Plug Receptacle"},
    {0x23, u"USB Type-C Receptacle"},
    {0xA0, u"PC-98"},
    {0xA1, u"PC-98Hireso"},
    {0xA2, u"PC-H98"},
    {0xA3, u"PC-98Note"},
    {0xA4, u"PC-98Full"},
    {0xFF, u"Other"},
};

// The port's function, as opposed to the plug counted in the table above. The two share a layout,
// with 0x00 for None, a separate group at 0xA0 and 0xFF for Other, but not their meanings: 0x10 is
// USB here and Infrared there.
const ValueRow PortTypeRows[] = {
    {0x00, u"None"},
    {0x01, u"Parallel Port XT/AT Compatible"},
    {0x02, u"Parallel Port PS/2"},
    {0x03, u"Parallel Port ECP"},
    {0x04, u"Parallel Port EPP"},
    {0x05, u"Parallel Port ECP/EPP"},
    {0x06, u"Serial Port XT/AT Compatible"},
    {0x07, u"Serial Port 16450 Compatible"},
    {0x08, u"Serial Port 16550 Compatible"},
    {0x09, u"Serial Port 16550A Compatible"},
    {0x0A, u"SCSI Port"},
    {0x0B, u"MIDI Port"},
    {0x0C, u"Joy Stick Port"},
    {0x0D, u"Keyboard Port"},
    {0x0E, u"Mouse Port"},
    {0x0F, u"SSA SCSI"},
    {0x10, u"USB"},
    {0x11, u"FireWire (IEEE P1394)"},
    {0x12, u"PCMCIA Type I2"},
    {0x13, u"PCMCIA Type II"},
    {0x14, u"PCMCIA Type III"},
    {0x15, u"Cardbus"},
    {0x16, u"Access Bus Port"},
    {0x17, u"SCSI II"},
    {0x18, u"SCSI Wide"},
    {0x19, u"PC-98"},
    {0x1A, u"PC-98-Hireso"},
    {0x1B, u"PC-H98"},
    {0x1C, u"Video Port"},
    {0x1D, u"Audio Port"},
    {0x1E, u"Modem Port"},
    {0x1F, u"Network Port"},
    {0x20, u"SATA Port"},
    {0x21, u"SAS Port"},
    {0x22, u"MFDP (Multi-Function Display Port)"},
    {0x23, u"Thunderbolt"},
    {0xA0, u"8251 Compatible"},
    {0xA1, u"8251 FIFO Compatible"},
    {0xFF, u"Other "},
};

// Whole values in blocks with gaps: the general types run to 0x28, 0x30 stands alone, and 0xA0
// begins the PC-98 and PCI Express block. There is no row for 0xB7, between the Gen 3 and Gen 4
// groups, so a code cannot be computed from generation and width by a fixed step. Gen 3 X16 is
// 0xB6, and the next row, 0xB8, is Gen 4 with no width given.
const ValueRow SlotTypeRows[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"ISA"},
    {0x04, u"MCA"},
    {0x05, u"EISA"},
    {0x06, u"PCI"},
    {0x07, u"PC Card (PCMCIA)"},
    {0x08, u"VL-VESA"},
    {0x09, u"Proprietary"},
    {0x0A, u"Processor Card Slot"},
    {0x0B, u"Proprietary Memory Card Slot"},
    {0x0C, u"I/O Riser Card Slot"},
    {0x0D, u"NuBus"},
    {0x0E, u"PCI - 66MHz Capable"},
    {0x0F, u"AGP"},
    {0x10, u"AGP 2X"},
    {0x11, u"AGP 4X"},
    {0x12, u"PCI-X"},
    {0x13, u"AGP 8X"},
    {0x14, u"M.2 Socket 1-DP (Mechanical Key A)"},
    {0x15, u"M.2 Socket 1-SD (Mechanical Key E)"},
    {0x16, u"M.2 Socket 2 (Mechanical Key B)"},
    {0x17, u"M.2 Socket 3 (Mechanical Key M)"},
    {0x18, u"MXM Type I"},
    {0x19, u"MXM Type II"},
    {0x1A, u"MXM Type III (standard connector)"},
    {0x1B, u"MXM Type III (HE connector)"},
    {0x1C, u"MXM Type IV"},
    {0x1D, u"MXM 3.0 Type A"},
    {0x1E, u"MXM 3.0 Type B"},
    {0x1F, u"PCI Express Gen 2 SFF-8639 (U.2)"},
    {0x20, u"PCI Express Gen 3 SFF-8639 (U.2)"},
    {0x21, u"PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-outs"},
    {0x22, u"PCI Express Mini 52-pin (CEM spec. 2.0) without bottom-side keep-outs"},
    {0x23, u"PCI Express Mini 76-pin (CEM spec. 2.0)"},
    {0x24, u"PCI Express Gen 4 SFF-8639 (U.2)"},
    {0x25, u"PCI Express Gen 5 SFF-8639 (U.2)"},
    {0x26, u"OCP NIC 3.0 Small Form Factor (SFF)"},
    {0x27, u"OCP NIC 3.0 Large Form Factor (LFF)"},
    {0x28, u"OCP NIC Prior to 3.0"},
    {0x30, u"CXL Flexbus 1.0"},
    {0xA0, u"PC-98/C20"},
    {0xA1, u"PC-98/C24"},
    {0xA2, u"PC-98/E"},
    {0xA3, u"PC-98/Local Bus"},
    {0xA4, u"PC-98/Card"},
    {0xA5, u"PCI Express"},
    {0xA6, u"PCI Express X1"},
    {0xA7, u"PCI Express X2"},
    {0xA8, u"PCI Express X4"},
    {0xA9, u"PCI Express X8"},
    {0xAA, u"PCI Express X16"},
    {0xAB, u"PCI Express Gen 2"},
    {0xAC, u"PCI Express Gen 2 X1"},
    {0xAD, u"PCI Express Gen 2 X2"},
    {0xAE, u"PCI Express Gen 2 X4"},
    {0xAF, u"PCI Express Gen 2 X8"},
    {0xB0, u"PCI Express Gen 2 X16"},
    {0xB1, u"PCI Express Gen 3"},
    {0xB2, u"PCI Express Gen 3 X1"},
    {0xB3, u"PCI Express Gen 3 X2"},
    {0xB4, u"PCI Express Gen 3 X4"},
    {0xB5, u"PCI Express Gen 3 X8"},
    {0xB6, u"PCI Express Gen 3 X16"},
    {0xB8, u"PCI Express Gen 4"},
    {0xB9, u"PCI Express Gen 4 X1"},
    {0xBA, u"PCI Express Gen 4 X2"},
    {0xBB, u"PCI Express Gen 4 X4"},
    {0xBC, u"PCI Express Gen 4 X8"},
    {0xBD, u"PCI Express Gen 4 X16"},
    {0xBE, u"PCI Express Gen 5"},
    {0xBF, u"PCI Express Gen 5 X1"},
    {0xC0, u"PCI Express Gen 5 X2"},
    {0xC1, u"PCI Express Gen 5 X4"},
    {0xC2, u"PCI Express Gen 5 X8"},
    {0xC3, u"PCI Express Gen 5 X16"},
    {0xC4, u"PCI Express Gen 6 and Beyond"},
    {0xC5, u"EDSFF E1.S, E1.L"},
    {0xC6, u"EDSFF E3.S, E3.L"},
};

// Codes of the slot's electrical data bus width. Up to 0x07 they name a parallel width in bits,
// and from 0x08 a number of lanes, so 0x08 is one lane and not eight of anything, while 0x0B is
// eight lanes. Both spellings of a lane count are kept in the text.
const ValueRow SlotWidthRows[] = {
    {0x01, u" Other"},      {0x02, u" Unknown"},    {0x03, u" 8 bit"},    {0x04, u" 16 bit"},
    {0x05, u" 32 bit"},     {0x06, u" 64 bit"},     {0x07, u" 128 bit"},  {0x08, u" 1x or x1"},
    {0x09, u" 2x or x2"},   {0x0A, u" 4x or x4"},   {0x0B, u" 8x or x8"}, {0x0C, u" 12x or x12"},
    {0x0D, u" 16x or x16"}, {0x0E, u" 32x or x32"},
};

// Available and Unavailable are different codes, 0x03 and 0x05, and neither is the plain opposite
// of In use: a slot can be empty and still not usable. Whatever reads these values should not
// reduce them to occupied or free.
const ValueRow SlotUsageRows[] = {
    {0x01, u" Other"},  {0x02, u" Unknown"},     {0x03, u" Available"},
    {0x04, u" In use"}, {0x05, u" Unavailable"},
};

// A length code and not a measurement: 0x03 is short and 0x04 is long. The two values before them
// follow the usual Other and Unknown order.
const ValueRow SlotLengthRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Short length"},
    {0x04, u" Long Length"},
};

// Bit numbers in the first of two characteristics bytes of a slot. With 0x06, bits 1 and 2 are set
// and the slot provides both 5.0 and 3.3 Volts. Bit 0 states that the characteristics are unknown,
// which is not the same as a byte of 0.
const ValueRow SlotCharacteristics1Rows[] = {
    {0, u" Characteristics Unknown"},
    {1, u" Provides 5.0 Volts"},
    {2, u" Provides 3.3 Volts"},
    {3, u" Slot's opening is shared with another slot"},
    {4, u" PC Card slot supports PC Card-16"},
    {5, u" PC Card slot supports CardBus"},
    {6, u" PC Card slot supports Zoom Video "},
    {7, u" PC Card slot supports Modem Ring Resume "},
};

// The second characteristics byte, whose bit numbers start again from 0. A value of 0x03 here is
// PME# support and hot-plug, while in the first byte the same bits would say unknown
// characteristics and 5.0 Volts; the bytes must each be read with their own rows.
const ValueRow SlotCharacteristics2Rows[] = {
    {0, u" PCI slot supports Power Management Enable (PME#) signal"},
    {1, u" Slot supports hot-plug devices"},
    {2, u" PCI slot supports SMBus signal"},
    {3, u" PCIe slot supports bifurcation"},
    {4, u" Slot supports async/surprise removal"},
    {5, u" Flexbus slot, CXL 1.0 capable"},
    {6, u" Flexbus slot, CXL 2.0 capable"},
    {7, u" Reserved"},
};

// From 0x01 on the code is the PCI Express generation itself, so 0x04 is Gen 4. The value 0x00 has
// a row of its own for slots to which no generation applies.
const ValueRow SlotInformationRows[] = {
    {0x00, u" Others"}, {0x01, u" Gen 1"}, {0x02, u" Gen 2"}, {0x03, u" Gen 3"},
    {0x04, u" Gen 4"},  {0x05, u" Gen 5"}, {0x06, u" Gen 6"},
};

// The same fourteen codes and texts as the data bus width rows, held separately because they
// describe the size of the connector instead of its wiring. A slot can have 0x0D here and 0x0B
// there: x16 in size with eight lanes connected. A new width code has to be added to both lists if
// it applies to both fields.
const ValueRow SlotPhysicalWidthRows[] = {
    {0x01, u" Other"},      {0x02, u" Unknown"},    {0x03, u" 8 bit"},    {0x04, u" 16 bit"},
    {0x05, u" 32 bit"},     {0x06, u" 64 bit"},     {0x07, u" 128 bit"},  {0x08, u" 1x or x1"},
    {0x09, u" 2x or x2"},   {0x0A, u" 4x or x4"},   {0x0B, u" 8x or x8"}, {0x0C, u" 12x or x12"},
    {0x0D, u" 16x or x16"}, {0x0E, u" 32x or x32"},
};

// This list puts Not applicable at 0x00 ahead of the usual Other and Unknown, so a field that was
// left at zero still gets a text instead of finding no row.
const ValueRow SlotHeightRows[] = {
    {0x00, u" Not applicable"}, {0x01, u" Other"},       {0x02, u" Unknown"},
    {0x03, u" Full height"},    {0x04, u" Low-profile"},
};

// The standard uses bit 7 of the device type byte as an enabled flag, and these keys are the low
// seven bits. A byte of 0x85 is thus an enabled device of type 0x05, Ethernet. The texts begin
// with two blanks where the other tables have one or none, and both are printed.
const ValueRow OnboardDeviceRows[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  Video"},
    {0x04, u"  SCSI Controller"},
    {0x05, u"  Ethernet"},
    {0x06, u"  Token Ring"},
    {0x07, u"  Sound"},
    {0x08, u"  PATA Controller"},
    {0x09, u"  SATA Controller"},
    {0x0A, u"  SAS Controller"},
    {0x0B, u"  Wireless LAN"},
    {0x0C, u"  Bluetooth"},
    {0x0D, u"  WWAN"},
    {0x0E, u"  eMMC"},
    {0x0F, u"  NVMe Controller"},
    {0x10, u"  UFS Controller"},
};

// Single codes and ranges together cover every byte value: 0x00 to 0x17 one by one, then 0x18 to
// 0x7F, 0x80 to 0xFE, and 0xFF. Both ends of a range belong to it, or 0x7F and 0xFE would be left
// out. A record of type 0x85 therefore gets the OEM text. Keep 0xFF out of the last range, since
// it marks the end of the log and is no event.
const ValueRow EventLogTypeRows[] = {
    {0x00, u" Reserved."},
    {0x01, u" Single-bit ECC memory error"},
    {0x02, u" Multi-bit ECC memory error"},
    {0x03, u" Parity memory error"},
    {0x04, u" Bus time-out"},
    {0x05, u" I/O Channel Check"},
    {0x06, u" Software NMI"},
    {0x07, u" POST Memory Resize"},
    {0x08, u" POST Error"},
    {0x09, u" PCI Parity Error"},
    {0x0A, u" PCI System Error"},
    {0x0B, u" CPU Failure"},
    {0x0C, u" EISA FailSafe Timer time-out"},
    {0x0D, u" Correctable memory log disabled"},
    {0x0E, u" Logging disabled for a specific Event Type"},
    {0x0F, u" Reserved"},
    {0x10, u" System Limit Exceeded"},
    {0x11, u" Asynchronous hardware timer expired and issued a system reset"},
    {0x12, u" System configuration information"},
    {0x13, u" Hard-disk information"},
    {0x14, u" System reconfigured"},
    {0x15, u" Uncorrectable CPU-complex error"},
    {0x16, u" Log Area Reset/Cleared"},
    {0x17, u" System boot"},
    {Range(0x18, 0x7F), u" Unused by SMBIOS specification"},
    {Range(0x80, 0xFE), u" System and OEM specified"},
    {0xFF, u" End-of-log"},
};

// Tells how the variable data of a log record is laid out, so a wrong row here would misdescribe
// the bytes that follow the record's header. The two ranges close the list up to 0xFF, leaving no
// byte value without a text: 0x07 to 0x7F is unused and 0x80 to 0xFF is the OEM's.
const ValueRow EventLogDataFormatRows[] = {
    {0x00, u" None "},
    {0x01, u" Handle "},
    {0x02, u" Multiple-Event "},
    {0x03, u" Multiple-Event Handle "},
    {0x04, u" POST Results Bitmap "},
    {0x05, u" System Management Type"},
    {0x06, u" Multiple-Event System Management Type "},
    {Range(0x07, 0x7F), u" Unused "},
    {Range(0x80, 0xFF), u" OEM assigned "},
};

// Bit numbers 0 to 31 of the first DWORD of the POST results bitmap. Bit 24 reports no error: it
// says that the second DWORD holds valid data. For 0x01000008, bits 3 and 24 are set, so there was
// a CMOS battery failure and the second DWORD counts too. Reserved bits have rows as well, so that
// all 32 positions are named.
const ValueRow PostResults1Rows[] = {
    {0, u" Channel 2 Timer error "},
    {1, u" Master PIC (8259 #1) error "},
    {2, u" Slave PIC (8259 #2) error "},
    {3, u" CMOS Battery Failure "},
    {4, u" CMOS System Options Not Set "},
    {5, u" CMOS Checksum Error "},
    {6, u" CMOS Configuration Error "},
    {7, u" Mouse and Keyboard Swapped "},
    {8, u" Keyboard Locked "},
    {9, u" Keyboard Not Functional "},
    {10, u" Keyboard Controller Not Functional "},
    {11, u" CMOS Memory Size Different "},
    {12, u" Memory Decreased in Size "},
    {13, u" Cache Memory Error "},
    {14, u" Floppy Drive 0 Error "},
    {15, u" Floppy Drive 1 Error "},
    {16, u" Floppy Controller Failure "},
    {17, u" Number of ATA Drives Reduced Error "},
    {18, u" CMOS Time Not Set "},
    {19, u" DDC Monitor Configuration Change "},
    {20, u" Reserved, set to 0 "},
    {21, u" Reserved, set to 0 "},
    {22, u" Reserved, set to 0 "},
    {23, u" Reserved, set to 0 "},
    {24, u" Second DWORD has valid data "},
    {25, u" Reserved, set to 0 "},
    {26, u" Reserved, set to 0 "},
    {27, u" Reserved, set to 0 "},
    {28, u" Normally 0; available for OEM assignment "},
    {29, u" Normally 0; available for OEM assignment "},
    {30, u" Normally 0; available for OEM assignment "},
    {31, u" Normally 0; available for OEM assignment "},
};

// The second DWORD of the same bitmap, numbered from 0 again rather than from 32. A value of
// 0x00000180 has bits 7 and 8 set, a PCI memory conflict and a PCI I/O conflict. These bits have a
// meaning when bit 24 of the first DWORD is set; without it they should not be read as errors.
const ValueRow PostResults2Rows[] = {
    {0, u" Normally 0; available for OEM assignment "},
    {1, u" Normally 0; available for OEM assignment "},
    {2, u" Normally 0; available for OEM assignment "},
    {3, u" Normally 0; available for OEM assignment "},
    {4, u" Normally 0; available for OEM assignment "},
    {5, u" Normally 0; available for OEM assignment "},
    {6, u" Normally 0; available for OEM assignment "},
    {7, u" PCI Memory Conflict "},
    {8, u" PCI I/O Conflict "},
    {9, u" PCI IRQ Conflict "},
    {10, u" PNP Memory Conflict "},
    {11, u" PNP 32 bit Memory Conflict "},
    {12, u" PNP I/O Conflict "},
    {13, u" PNP IRQ Conflict "},
    {14, u" PNP DMA Conflict "},
    {15, u" Bad PNP Serial ID Checksum "},
    {16, u" Bad PNP Resource Data Checksum "},
    {17, u" Static Resource Conflict "},
    {18, u" NVRAM Checksum Error, NVRAM Cleared "},
    {19, u" System Board Device Resource Conflict "},
    {20, u" Primary Output Device Not Found "},
    {21, u" Primary Input Device Not Found "},
    {22, u" Primary Boot Device Not Found "},
    {23, u" NVRAM Cleared By Jumper "},
    {24, u" NVRAM Data Invalid, NVRAM Cleared "},
    {25, u" FDC Resource Conflict "},
    {26, u" Primary ATA Controller Resource Conflict "},
    {27, u" Secondary ATA Controller Resource Conflict "},
    {28, u" Parallel Port Resource Conflict "},
    {29, u" Serial Port 1 Resource Conflict "},
    {30, u" Serial Port 2 Resource Conflict "},
    {31, u" Audio Resource Conflict "},
};

// Whole values in two groups, 0x01 to 0x0A and 0xA0 to 0xA4, with no rows between. The add-on
// cards do not lie together: 0x04 to 0x09 and the whole upper group are cards, while 0x03 is the
// board itself and 0x0A is NuBus.
const ValueRow MemoryArrayLocationRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" System board or motherboard"},
    {0x04, u" ISA add-on card"},
    {0x05, u" EISA add-on card"},
    {0x06, u" PCI add-on card"},
    {0x07, u" MCA add-on card"},
    {0x08, u" PCMCIA add-on card"},
    {0x09, u" Proprietary add-on card"},
    {0x0A, u" NuBus"},
    {0xA0, u" PC-98/C20 add-on card"},
    {0xA1, u" PC-98/C24 add-on card"},
    {0xA2, u" PC-98/E add-on card"},
    {0xA3, u" PC-98/Local bus add-on card"},
    {0xA4, u" CXL add-on card"},
};

// What the array as a whole is for, so an array of ordinary main memory is 0x03. The kind of chips
// in it is given by each memory device, in the type table further down.
const ValueRow MemoryArrayUseRows[] = {
    {0x01, u" Other"},        {0x02, u" Unknown"},      {0x03, u" System memory"},
    {0x04, u" Video memory"}, {0x05, u" Flash memory"}, {0x06, u" Non-volatile RAM"},
    {0x07, u" Cache memory"},
};

// Whole values, although error correction of a memory controller is coded as bits elsewhere in
// these tables. A value of 0x06 is one method, Multi-bit ECC; taken as bits 1 and 2 it would
// wrongly yield two entries.
const ValueRow MemoryArrayErrorCorrectionRows[] = {
    {0x01, u" Other"},          {0x02, u" Unknown"},       {0x03, u" None"}, {0x04, u" Parity"},
    {0x05, u" Single-bit ECC"}, {0x06, u" Multi-bit ECC"}, {0x07, u" CRC"},
};

// The shape of the memory device, independent of its technology: a 0x0D SODIMM may hold any of
// several DRAM types. The keys run from 0x01 to 0x10 without a gap, and 0x10 is sixteen, the row
// after 0x0F.
const ValueRow FormFactorRows[] = {
    {0x01, u" Other"},  {0x02, u" Unknown"}, {0x03, u" SIMM"},         {0x04, u" SIP"},
    {0x05, u" Chip"},   {0x06, u" DIP"},     {0x07, u" ZIP"},          {0x08, u" Proprietary Card"},
    {0x09, u" DIMM"},   {0x0A, u" TSOP"},    {0x0B, u" Row of chips"}, {0x0C, u" RIMM"},
    {0x0D, u" SODIMM"}, {0x0E, u" SRIMM"},   {0x0F, u" FB-DIMM"},      {0x10, u" Die"},
};

// Memory technology as a whole value. Keys jump from 0x14 to 0x18, so the DDR generations are not
// evenly spaced: DDR2 is 0x13, DDR3 is 0x18, DDR4 is 0x1A and DDR5 is 0x22. Comparing two codes
// therefore does not tell which memory is newer; 0x20, HBM, lies between LPDDR4 and DDR5.
const ValueRow MemoryDeviceTypeRows[] = {
    {0x01, u" Other"},  {0x02, u" Unknown"},
    {0x03, u" DRAM"},   {0x04, u" EDRAM"},
    {0x05, u" VRAM"},   {0x06, u" SRAM"},
    {0x07, u" RAM"},    {0x08, u" ROM"},
    {0x09, u" FLASH"},  {0x0A, u" EEPROM"},
    {0x0B, u" FEPROM"}, {0x0C, u" EPROM"},
    {0x0D, u" CDRAM"},  {0x0E, u" 3DRAM"},
    {0x0F, u" SDRAM"},  {0x10, u" SGRAM"},
    {0x11, u" RDRAM"},  {0x12, u" DDR"},
    {0x13, u" DDR2"},   {0x14, u" DDR2 FB-DIMM"},
    {0x18, u" DDR3"},   {0x19, u" FBD2"},
    {0x1A, u" DDR4"},   {0x1B, u" LPDDR"},
    {0x1C, u" LPDDR2"}, {0x1D, u" LPDDR3"},
    {0x1E, u" LPDDR4"}, {0x1F, u" Logical non-volatile device"},
    {0x20, u" HBM"},    {0x21, u" HBM2"},
    {0x22, u" DDR5"},   {0x23, u" LPDDR5"},
};

// Bit numbers in the type detail word, which adds to the device type instead of replacing it. Bit
// 0 is reserved in the standard, so the rows start at 1. For 0x2080, bits 7 and 13 are set:
// Synchronous and Registered, as on a buffered module.
const ValueRow MemoryTypeDetailRows[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Fast-paged"},
    {4, u" Static column"},
    {5, u" Pseudo-static"},
    {6, u" RAMBUS"},
    {7, u" Synchronous"},
    {8, u" CMOS"},
    {9, u" EDO"},
    {10, u" Window DRAM"},
    {11, u" Cache DRAM"},
    {12, u" Non-volatile"},
    {13, u" Registered (Buffered)"},
    {14, u" Unbuffered (Unregistered)"},
};

// One value for the way a module stores data, so that a DIMM with persistent storage can be told
// from a plain DRAM one of the same form factor. It is separate from the operating modes below,
// which say how the module can be used.
const ValueRow MemoryTechnologyRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" DRAM"},
    {0x04, u" NVDIMM-N"},
    {0x05, u" NVDIMM-F"},
    {0x06, u" NVDIMM-P"},
    {0x07, u" Intel persistent memory"},
};

// Bit numbers in the operating mode capability word, with bit 0 again reserved. A module may
// support several modes: 0x0018 has bits 3 and 4 set, volatile and byte-accessible persistent
// memory.
const ValueRow OperatingModeRows[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Volatile memory"},
    {4, u" Byte-accessible persistent memory"},
    {5, u" Block-accessible persistent memory"},
};

// Whole values of a reported error's type, the same for the 32-bit and the 64-bit memory error
// structures. OK at 0x03 means that no error is recorded. Corrected and uncorrected cases have
// separate codes: 0x06 is a single-bit error, 0x0C one that was corrected.
const ValueRow MemoryErrorTypeRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" OK"},
    {0x04, u" Bad read"},
    {0x05, u" Parity error"},
    {0x06, u" Single-bit error"},
    {0x07, u" Double-bit error"},
    {0x08, u" Multi-bit error"},
    {0x09, u" Nibble error"},
    {0x0A, u" Checksum error"},
    {0x0B, u" CRC error"},
    {0x0C, u" Corrected single-bit error"},
    {0x0D, u" Corrected error"},
    {0x0E, u" Uncorrectable error"},
};

// How precisely the failing memory is known: 0x03 points at a device, 0x04 at a partition of
// memory. This decides how much the addresses in the same structure can tell.
const ValueRow MemoryErrorGranularityRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Device level"},
    {0x04, u" Memory partition level"},
};

// The access during which the error was found. A partial write, 0x05, has a code apart from a full
// write, 0x04.
const ValueRow MemoryErrorOperationRows[] = {
    {0x01, u" Other"}, {0x02, u" Unknown"},       {0x03, u" Read"},
    {0x04, u" Write"}, {0x05, u" Partial Write"},
};

// The kind of device, with the connection left to the next table: a touch pad, 0x07, can be
// attached through any of the interfaces listed there.
const ValueRow PointingDeviceTypeRows[] = {
    {0x01, u" Other"},       {0x02, u" Unknown"},     {0x03, u" Mouse"},     {0x04, u" Track Ball"},
    {0x05, u" Track Point"}, {0x06, u" Glide Point"}, {0x07, u" Touch Pad"},
};

// The codes continue at 0xA0 after 0x08, so 0x09 to 0x9F have no row and USB is 0xA2. The three
// upper rows are ordinary interfaces and not maker-specific values, in spite of their distance
// from the others.
const ValueRow PointingDeviceInterfaceRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Serial"},
    {0x04, u" PS/2"},
    {0x05, u" Infrared"},
    {0x06, u" HP-HIL"},
    {0x07, u" Bus mouse"},
    {0x08, u" ADB(Apple Desktop Bus"},
    {0xA0, u" Bus mouse DB-9"},
    {0xA1, u" Bus mouse mirco-DIN"},
    {0xA2, u" USB"},
};

// Codes for the battery's chemistry. Lithium-ion and Lithium Polymer are not neighbours, 0x06 and
// 0x08 with Zinc air between them, so a test for lithium cells cannot be written as a range of two
// values.
const ValueRow BatteryChemistryRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Lead Acid"},
    {0x04, u" Nickel Cadmium"},
    {0x05, u" Nickel metal hydride"},
    {0x06, u" Lithium-ion"},
    {0x07, u" Zinc air"},
    {0x08, u" Lithium Polymer"},
};

// Three bits at the top of a byte that also holds the location, so these keys are the status after
// it has been shifted down by five. For 0x67 the upper bits give 0x67 >> 5 = 3, OK, and the lower
// five give location 7.
const ValueRow ProbeStatusRows[] = {
    {0x01, u" Other"},        {0x02, u" Unknown"},  {0x03, u" OK"},
    {0x04, u" Non-critical"}, {0x05, u" Critical"}, {0x06, u" Non-recoverable"},
};

// The other part of the probe byte: its low five bits. In 0x67, 0x67 & 0x1F = 7, Motherboard.
// Without the mask the status bits would stay in the value and 0x67 would match no row.
const ValueRow VoltageProbeLocationRows[] = {
    {0x01, u" Other"},       {0x02, u" Unknown"},        {0x03, u" Processor"},
    {0x04, u" Disk"},        {0x05, u" Peripheral Bay"}, {0x06, u" System Management Module"},
    {0x07, u" Motherboard"}, {0x08, u" Memory Module"},  {0x09, u" Processor Module"},
    {0x0A, u" Power Unit"},  {0x0B, u" Add-in Card"},
};

// The type shares its byte with a status as the probes do: 0x65 is status 3 in the upper three
// bits and type 5, Chip Fan, in the lower five. The keys jump from 0x09 to 0x10, hexadecimal
// sixteen and not ten, and 0x11 still fits in the five bits.
const ValueRow CoolingDeviceTypeRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Fan"},
    {0x04, u" Centrifugal Blower"},
    {0x05, u" Chip Fan"},
    {0x06, u" Cabinet Fan"},
    {0x07, u" Power Supply Fan"},
    {0x08, u" Heat Pipe"},
    {0x09, u" Integrated Refrigeration"},
    {0x10, u" Active Cooling"},
    {0x11, u" Passive Cooling"},
};

// The rows equal those for voltage probes, code for code, but are a list of their own so that one
// probe kind can gain a location without altering what is printed for the others.
const ValueRow TemperatureProbeLocationRows[] = {
    {0x01, u" Other"},       {0x02, u" Unknown"},        {0x03, u" Processor"},
    {0x04, u" Disk"},        {0x05, u" Peripheral Bay"}, {0x06, u" System Management Module"},
    {0x07, u" Motherboard"}, {0x08, u" Memory Module"},  {0x09, u" Processor Module"},
    {0x0A, u" Power Unit"},  {0x0B, u" Add-in Card"},
};

// The third probe location list, with the same codes and texts as the voltage and temperature
// ones. The value is again the low five bits of the combined byte; 0x6A is status 3 with location
// 0x0A, Power Unit.
const ValueRow CurrentProbeLocationRows[] = {
    {0x01, u" Other"},       {0x02, u" Unknown"},        {0x03, u" Processor"},
    {0x04, u" Disk"},        {0x05, u" Peripheral Bay"}, {0x06, u" System Management Module"},
    {0x07, u" Motherboard"}, {0x08, u" Memory Module"},  {0x09, u" Processor Module"},
    {0x0A, u" Power Unit"},  {0x0B, u" Add-in Card"},
};

// Each code names a particular monitoring chip, so a value says which part's registers are to be
// expected at the device's address. How that address is to be reached comes from the address type
// below.
const ValueRow ManagementDeviceTypeRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" National Semiconductor LM75"},
    {0x04, u" National Semiconductor LM78"},
    {0x05, u" National Semiconductor LM79"},
    {0x06, u" National Semiconductor LM80"},
    {0x07, u" National Semiconductor LM81"},
    {0x08, u" Analog Devices ADM9240"},
    {0x09, u" Dallas Semiconductor DS1780"},
    {0x0A, u" Maxim 1617"},
    {0x0B, u" Genesys GL518SM"},
    {0x0C, u" Winbond W83781D"},
    {0x0D, u" Holtek HT82H791"},
};

// Gives the meaning of the address stored beside it: the same number is a port for 0x03, a memory
// address for 0x04 and a bus address for 0x05. An address shown without this text is ambiguous.
const ValueRow ManagementAddressTypeRows[] = {
    {0x01, u" Other"},  {0x02, u" Unknown"}, {0x03, u" I/O Port"},
    {0x04, u" Memory"}, {0x05, u" SM Bus"},
};

// Codes for the kind of channel to which the listed memory devices belong. They are unrelated to
// the memory device types: 0x03 is RamBus here and DRAM there.
const ValueRow MemoryChannelTypeRows[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" RamBus"},
    {0x04, u" SyncLink"},
};

// Unknown is 0x00 in this list and there is no Other. The closing range runs from 0x05 to 0xFF, so
// every byte value has a text; if a new interface gets code 0x05, the start of the range has to
// move to 0x06, or two rows would claim the value.
const ValueRow BmcInterfaceTypeRows[] = {
    {0x00, u" Unknown"},
    {0x01, u" KCS: Keyboard Controller Style"},
    {0x02, u" SMIC: Server Management Interface Chip"},
    {0x03, u" BT: Block Transfer"},
    {0x04, u" SSIF: SMBus System Interface"},
    {Range(0x05, 0xFF), u" Reserved for future assignment by this specification "},
};

// This list does not cover the whole byte: 0x00 to 0x3F share the MCTP text, 0x40 and 0xF0 have
// one each, and other values have no row. So 0x3F is MCTP, 0x40 is a network interface and 0x41
// finds nothing here.
const ValueRow McHostInterfaceTypeRows[] = {
    {Range(0x00, 0x3F), u" MCTP Host Interface "},
    {0x40, u" Network Host Interface "},
    {0xF0, u" OEM defined "},
};

// The instruction set and its width together, one code for each pair. RISC-V takes 0x06 to 0x08
// for 32, 64 and 128 bits, and LoongArch 0x09 and 0x0A. The numbers have nothing in common with
// the processor family codes, which name the same architectures differently.
const ValueRow ProcessorArchitectureRows[] = {
    {0x00, u" Reserved "},
    {0x01, u" IA32 (x86) "},
    {0x02, u" x64 (x86-64, Intel64, AMD64, EM64T) "},
    {0x03, u" Intel Itanium architecture "},
    {0x04, u" 32-bit ARM (Aarch32) "},
    {0x05, u" 64-bit ARM (Aarch64) "},
    {0x06, u" 32-bit RISC-V (RV32) "},
    {0x07, u" 64-bit RISC-V (RV64) "},
    {0x08, u" 128-bit RISC-V (RV128) "},
    {0x09, u" 32-bit LoongArch (LoongArch32) "},
    {0x0A, u" 64-bit LoongArch (LoongArch64) "},
};

// Bit numbers of a firmware component's characteristics. They are independent of each other: a
// value of 0x0003 describes a component that can be updated and also has write protection.
const ValueRow FirmwareCharacteristicRows[] = {
    {0, u" Updatable"},
    {1, u" Write-Protect"},
};

// Whole values that start at 1. Three of the states sound alike but differ in what brings the
// firmware into use: StandbyOffline waits for an outside action, StandbySpare for a failover in
// its redundancy set, and UnavailableOffline cannot be used. The StandbySpare text is two adjacent
// literals that the language joins into one string, so it needs no comma between them.
const ValueRow FirmwareStateRows[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Disabled: This firmware component is disabled."},
    {4, u" Enabled: This firmware component is enabled."},
    {5, u" Absent: This firmware component is either not present or not detected."},
    {6, u" StandbyOffline: This firmware is enabled but awaits an external action to activate it."},
    {7, u" StandbySpare: This firmware is part of a redundancy set and awaits a failover or other "
        u"external action to activate it."},
    {8, u" UnavailableOffline: This firmware component is present but cannot be used."},
};

// Grouped by kind: voltages to 0x0F, temperatures from 0x10, fans from 0x20 and the chassis switch
// at 0x30. One row serves the eight fans, and its text names n without filling it in; the fan is
// the value less 0x20, so 0x23 is fan 3. Neither 0x00 nor a value above 0x30 has a row.
const ValueRow SystemManagementTypeRows[] = {
    {0x01, u" +2.9V Out of range, #2 "},
    {0x02, u" +3.3V Out of range "},
    {0x03, u" +5V Out of range "},
    {0x04, u" -5V Out of range "},
    {0x05, u" +12V Out of range "},
    {0x06, u" -12V Out of range "},
    {Range(0x07, 0x0F), u" Reserved for future out-of-range voltage levels "},
    {0x10, u" System board temperature out of range "},
    {0x11, u" Processor #1 temperature out of range "},
    {0x12, u" Processor #2 temperature out of range "},
    {0x13, u" Processor #3 temperature out of range "},
    {0x14, u" Processor #4 temperature out of range "},
    {Range(0x15, 0x1F), u" Reserved for future out-of-range temperatures"},
    {Range(0x20, 0x27), u" Fan n (n = 0 to 7) Out of range "},
    {Range(0x28, 0x2F), u" Reserved for future assignment via this specification "},
    {0x30, u" Chassis secure switch activated "},
};

// Codes of the one-byte family field, grouped loosely by maker and with many gaps. The value 0xFE
// has no row because in the standard it stands for no family: it sends the reader to the 16-bit
// second family field. Later additions fill holes far from their relatives, so a maker cannot be
// found by range: Intel names appear at 0x05, 0x28, 0xA1 and 0xCD, among others.
const ValueRow ProcessorFamilyRows[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"8086"},
    {0x04, u"80286"},
    {0x05, u"Intel386(TM) processor"},
    {0x06, u"Intel486(TM) processor"},
    {0x07, u"8087"},
    {0x08, u"80287"},
    {0x09, u"80387"},
    {0x0A, u"80487"},
    {0x0B, u"Intel(R) Pentium(R) processor"},
    {0x0C, u"Pentium(R) Pro processor"},
    {0x0D, u"Pentium(R) II processor"},
    {0x0E, u"Pentium(R) processor with MMX(TM) technology"},
    {0x0F, u"Intel(R) Celeron(R) processor"},
    {0x10, u"Pentium(R) II Xeon(TM) processor"},
    {0x11, u"Pentium(R) III processor"},
    {0x12, u"M1 Family"},
    {0x13, u"M2 Family"},
    {0x14, u"Intel(R) Celeron(R) M processor"},
    {0x15, u"Intel(R) Pentium(R) 4 HT processor"},
    {0x16, u"Intel(R) Processor"},
    {0x18, u"AMD Duron(TM) Processor Family"},
    {0x19, u"K5 Family"},
    {0x1A, u"K6 Family"},
    {0x1B, u"K6-2"},
    {0x1C, u"K6-3"},
    {0x1D, u"AMD Athlon(TM) Processor Family"},
    {0x1E, u"AMD29000 Family"},
    {0x1F, u"K6-2+"},
    {0x20, u"Power PC Family"},
    {0x21, u"Power PC 601"},
    {0x22, u"Power PC 603"},
    {0x23, u"Power PC 603+"},
    {0x24, u"Power PC 604"},
    {0x25, u"Power PC 620"},
    {0x26, u"Power PC x704"},
    {0x27, u"Power PC 750"},
    {0x28, u"Intel(R) Core(TM) Duo processor"},
    {0x29, u"Intel(R) Core(TM) Duo mobile processor"},
    {0x2A, u"Intel(R) Core(TM) Solo mobile processor"},
    {0x2B, u"Intel(R) Atom(TM) processor"},
    {0x2C, u"Intel(R) Core(TM) M processor"},
    {0x2D, u"Intel(R) Core(TM) m3 processor"},
    {0x2E, u"Intel(R) Core(TM) m5 processor"},
    {0x2F, u"Intel(R) Core(TM) m7 processor"},
    {0x30, u"Alpha Family"},
    {0x31, u"Alpha 21064"},
    {0x32, u"Alpha 21066"},
    {0x33, u"Alpha 21164"},
    {0x34, u"Alpha 21164PC"},
    {0x35, u"Alpha 21164a"},
    {0x36, u"Alpha 21264"},
    {0x37, u"Alpha 21364"},
    {0x38, u"AMD Turion(TM) II Ultra Dual-Core Mobile M Processor Family"},
    {0x39, u"AMD Turion(TM) II Dual-Core Mobile M Processor Family"},
    {0x3A, u"AMD Athlon(TM) II Dual-Core M Processor Family"},
    {0x3B, u"AMD Opteron(TM) 6100 Series Processor"},
    {0x3C, u"AMD Opteron(TM) 4100 Series Processor"},
    {0x3D, u"AMD Opteron(TM) 6200 Series Processor"},
    {0x3E, u"AMD Opteron(TM) 4200 Series Processor"},
    {0x3F, u"AMD FX(TM) Series Processor"},
    {0x40, u"MIPS Family"},
    {0x41, u"MIPS R4000"},
    {0x42, u"MIPS R4200"},
    {0x43, u"MIPS R4400"},
    {0x44, u"MIPS R4600"},
    {0x45, u"MIPS R10000"},
    {0x46, u"AMD C-Series Processor"},
    {0x47, u"AMD E-Series Processor"},
    {0x48, u"AMD A-Series Processor"},
    {0x49, u"AMD G-Series Processor"},
    {0x4A, u"AMD Z-Series Processor"},
    {0x4B, u"AMD R-Series Processor"},
    {0x4C, u"AMD Opteron(TM) 4300 Series Processor"},
    {0x4D, u"AMD Opteron(TM) 6300 Series Processor"},
    {0x4E, u"AMD Opteron(TM) 3300 Series Processor"},
    {0x4F, u"AMD FirePro(TM) Series Processor"},
    {0x50, u"SPARC Family"},
    {0x51, u"SuperSPARC"},
    {0x52, u"microSPARC II"},
    {0x53, u"microSPARC IIep"},
    {0x54, u"UltraSPARC"},
    {0x55, u"UltraSPARC II"},
    {0x56, u"UltraSPARC Iii"},
    {0x57, u"UltraSPARC III"},
    {0x58, u"UltraSPARC IIIi"},
    {0x60, u"68040 Family"},
    {0x61, u"68xxx"},
    {0x62, u"68000"},
    {0x63, u"68010"},
    {0x64, u"68020"},
    {0x65, u"68030"},
    {0x66, u"AMD Athlon(TM) X4 Quad-Core Processor Family"},
    {0x67, u"AMD Opteron(TM) X1000 Series Processor"},
    {0x68, u"AMD Opteron(TM) X2000 Series APU"},
    {0x69, u"AMD Opteron(TM) A-Series Processor"},
    {0x6A, u"AMD Opteron(TM) X3000 Series APU"},
    {0x6B, u"AMD Zen Processor Family"},
    {0x70, u"Hobbit Family"},
    {0x78, u"Crusoe(TM) TM5000 Family"},
    {0x79, u"Crusoe(TM) TM3000 Family"},
    {0x7A, u"Efficeon(TM) TM8000 Family"},
    {0x80, u"Weitek"},
    {0x82, u"Itanium(TM) processor"},
    {0x83, u"AMD Athlon(TM) 64 Processor Family"},
    {0x84, u"AMD Opteron(TM) Processor Family"},
    {0x85, u"AMD Sempron(TM) Processor Family"},
    {0x86, u"AMD Turion(TM) 64 Mobile Technology"},
    {0x87, u"Dual-Core AMD Opteron(TM) Processor Family"},
    {0x88, u"AMD Athlon(TM) 64 X2 Dual-Core Processor Family"},
    {0x89, u"AMD Turion(TM) 64 X2 Mobile Technology"},
    {0x8A, u"Quad-Core AMD Opteron(TM) Processor Family"},
    {0x8B, u"Third-Generation AMD Opteron(TM) Processor Family"},
    {0x8C, u"AMD Phenom(TM) FX Quad-Core Processor Family"},
    {0x8D, u"AMD Phenom(TM) X4 Quad-Core Processor Family"},
    {0x8E, u"AMD Phenom(TM) X2 Dual-Core Processor Family"},
    {0x8F, u"AMD Athlon(TM) X2 Dual-Core Processor Family"},
    {0x90, u"PA-RISC Family"},
    {0x91, u"PA-RISC 8500"},
    {0x92, u"PA-RISC 8000"},
    {0x93, u"PA-RISC 7300LC"},
    {0x94, u"PA-RISC 7200"},
    {0x95, u"PA-RISC 7100LC"},
    {0x96, u"PA-RISC 7100"},
    {0xA0, u"V30 Family"},
    {0xA1, u"Quad-Core Intel(R) Xeon(R) processor 3200 Series"},
    {0xA2, u"Dual-Core Intel(R) Xeon(R) processor 3000 Series"},
    {0xA3, u"Quad-Core Intel(R) Xeon(R) processor 5300 Series"},
    {0xA4, u"Dual-Core Intel(R) Xeon(R) processor 5100 Series"},
    {0xA5, u"Dual-Core Intel(R) Xeon(R) processor 5000 Series"},
    {0xA6, u"Dual-Core Intel(R) Xeon(R) processor LV"},
    {0xA7, u"Dual-Core Intel(R) Xeon(R) processor ULV"},
    {0xA8, u"Dual-Core Intel(R) Xeon(R) processor 7100 Series"},
    {0xA9, u"Quad-Core Intel(R) Xeon(R) processor 5400 Series"},
    {0xAA, u"Quad-Core Intel(R) Xeon(R) processor"},
    {0xAB, u"Dual-Core Intel(R) Xeon(R) processor 5200 Series"},
    {0xAC, u"Dual-Core Intel(R) Xeon(R) processor 7200 Series"},
    {0xAD, u"Quad-Core Intel(R) Xeon(R) processor 7300 Series"},
    {0xAE, u"Quad-Core Intel(R) Xeon(R) processor 7400 Series"},
    {0xAF, u"Multi-Core Intel(R) Xeon(R) processor 7400 Series"},
    {0xB0, u"Pentium(R) III Xeon(TM) processor"},
    {0xB1, u"Pentium(R) III Processor with Intel(R) SpeedStep(TM) Technology"},
    {0xB2, u"Pentium(R) 4 Processor"},
    {0xB3, u"Intel(R) Xeon(TM) processor"},
    {0xB4, u"AS400 Family"},
    {0xB5, u"Intel(R) Xeon(TM) processor MP"},
    {0xB6, u"AMD Athlon(TM) XP Processor Family"},
    {0xB7, u"AMD Athlon(TM) MP Processor Family"},
    {0xB8, u"Intel(R) Itanium(R) 2 processor"},
    {0xB9, u"Intel(R) Pentium(R) M processor"},
    {0xBA, u"Intel(R) Celeron(R) D processor"},
    {0xBB, u"Intel(R) Pentium(R) D processor"},
    {0xBC, u"Intel(R) Pentium(R) Processor Extreme Edition"},
    {0xBD, u"Intel(R) Core(TM) Solo Processor"},
    {0xBF, u"Intel(R) Core(TM) 2 Duo Processor"},
    {0xC0, u"Intel(R) Core(TM) 2 Solo processor"},
    {0xC1, u"Intel(R) Core(TM) 2 Extreme processor"},
    {0xC2, u"Intel(R) Core(TM) 2 Quad processor"},
    {0xC3, u"Intel(R) Core(TM) 2 Extreme mobile processor"},
    {0xC4, u"Intel(R) Core(TM) 2 Duo mobile processor"},
    {0xC5, u"Intel(R) Core(TM) 2 Solo mobile processor"},
    {0xC6, u"Intel(R) Core(TM) i7 processor"},
    {0xC7, u"Dual-Core Intel(R) Celeron(R) processor"},
    {0xC8, u"IBM390 Family"},
    {0xC9, u"G4"},
    {0xCA, u"G5"},
    {0xCB, u"ESA/390 G6"},
    {0xCC, u"z/Architecture base"},
    {0xCD, u"Intel(R) Core(TM) i5 processor"},
    {0xCE, u"Intel(R) Core(TM) i3 processor"},
    {0xCF, u"Intel(R) Core(TM) i9 processor"},
    {0xD2, u"VIA C7(TM)-M Processor Family"},
    {0xD3, u"VIA C7(TM)-D Processor Family"},
    {0xD4, u"VIA C7(TM) Processor Family"},
    {0xD5, u"VIA Eden(TM) Processor Family"},
    {0xD6, u"Multi-Core Intel(R) Xeon(R) processor"},
    {0xD7, u"Dual-Core Intel(R) Xeon(R) processor 3xxx Series"},
    {0xD8, u"Quad-Core Intel(R) Xeon(R) processor 3xxx Series"},
    {0xD9, u"VIA Nano(TM) Processor Family"},
    {0xDA, u"Dual-Core Intel(R) Xeon(R) processor 5xxx Series"},
    {0xDB, u"Quad-Core Intel(R) Xeon(R) processor 5xxx Series"},
    {0xDD, u"Dual-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xDE, u"Quad-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xDF, u"Multi-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xE0, u"Multi-Core Intel(R) Xeon(R) processor 3400 Series"},
    {0xE4, u"AMD Opteron(TM) 3000 Series Processor"},
    {0xE5, u"AMD Sempron(TM) II Processor Family"},
    {0xE6, u"Embedded AMD Opteron(TM) Quad-Core Processor Family"},
    {0xE7, u"AMD Phenom(TM) Triple-Core Processor Family"},
    {0xE8, u"AMD Turion(TM) Ultra Dual-Core Mobile Processor Family"},
    {0xE9, u"AMD Turion(TM) Dual-Core Mobile Processor Family"},
    {0xEA, u"AMD Athlon(TM) Dual-Core Processor Family"},
    {0xEB, u"AMD Sempron(TM) SI Processor Family"},
    {0xEC, u"AMD Phenom(TM) II Processor Family"},
    {0xED, u"AMD Athlon(TM) II Processor Family"},
    {0xEE, u"Six-Core AMD Opteron(TM) Processor Family"},
    {0xEF, u"AMD Sempron(TM) M Processor Family"},
    {0xFA, u"i860"},
    {0xFB, u"i960"},
};

// Values of the second, 16-bit family field that do not fit in a byte, so the keys start at 0x100.
// A value below that, such as 0xC6, has its name in the one-byte list. The field must be read at
// full width: 0x0101 is ARMv8, but its low byte alone, 0x01, would come out as Other.
const ValueRow ProcessorFamily2Rows[] = {
    {0x100, u"ARMv7"},
    {0x101, u"ARMv8"},
    {0x104, u"SH-3"},
    {0x105, u"SH-4"},
    {0x118, u"ARM"},
    {0x119, u"StrongARM"},
    {0x12C, u"6x86"},
    {0x12D, u"MediaGX"},
    {0x12E, u"MII"},
    {0x140, u"WinChip"},
    {0x15E, u"DSP"},
    {0x1F4, u"Video Processor"},
    {0x200, u"RISC-V RV32"},
    {0x201, u"RISC-V RV64"},
    {0x202, u"RISC-V RV128"},
    {0x258, u"LoongArch"},
    {0x259, u"Loongson(TM) 1 Processor Family"},
    {0x25A, u"Loongson(TM) 2 Processor Family"},
    {0x25B, u"Loongson(TM) 3 Processor Family"},
    {0x25C, u"Loongson(TM) 2K Processor Family"},
    {0x25D, u"Loongson(TM) 3A Processor Family"},
    {0x25E, u"Loongson(TM) 3B Processor Family"},
    {0x25F, u"Loongson(TM) 3C Processor Family"},
    {0x260, u"Loongson(TM) 3D Processor Family"},
    {0x261, u"Loongson(TM) 3E Processor Family"},
    {0x262, u"Dual-Core Loongson(TM) 2K Processor 2xxx Series"},
    {0x26C, u"Quad-Core Loongson(TM) 3A Processor 5xxx Series"},
    {0x26D, u"Multi-Core Loongson(TM) 3A Processor 5xxx Series"},
    {0x26E, u"Quad-Core Loongson(TM) 3B Processor 5xxx Series"},
    {0x26F, u"Multi-Core Loongson(TM) 3B Processor 5xxx Series"},
    {0x270, u"Multi-Core Loongson(TM) 3C Processor 5xxx Series"},
    {0x271, u"Multi-Core Loongson(TM) 3D Processor 5xxx Series"},
    {0x300, u"Intel(R) Core(TM) 3"},
    {0x301, u"Intel(R) Core(TM) 5"},
    {0x302, u"Intel(R) Core(TM) 7"},
    {0x303, u"Intel(R) Core(TM) 9"},
    {0x304, u"Intel(R) Core(TM) Ultra 3"},
    {0x305, u"Intel(R) Core(TM) Ultra 5"},
    {0x306, u"Intel(R) Core(TM) Ultra 7"},
    {0x307, u"Intel(R) Core(TM) Ultra 9"},
};

} // namespace

// From here each row list becomes a table under the name the decoders use. A const at namespace
// scope is private to its file unless it was first declared extern, so a name used elsewhere needs
// such a declaration ahead of its definition. The calls give no row count. The rows have static
// storage and live as long as the program, so a table that refers to them cannot outlive them.
const ValueTable kStructureTypes = MakeTable(StructureTypeRows);
const ValueTable kWakeupTypes = MakeTable(WakeupTypeRows);
// Nothing in the rows or in this call marks the table as a list of bits; it is made exactly like
// one of whole values. The code that uses it has to know which kind it is, and the same goes for
// the other bit tables below.
const ValueTable kBaseBoardFeatures = MakeTable(BaseBoardFeatureRows);
const ValueTable kBaseBoardTypes = MakeTable(BaseBoardTypeRows);
const ValueTable kChassisTypes = MakeTable(ChassisTypeRows);
const ValueTable kChassisStates = MakeTable(ChassisStateRows);
const ValueTable kChassisSecurity = MakeTable(ChassisSecurityRows);
const ValueTable kProcessorTypes = MakeTable(ProcessorTypeRows);
const ValueTable kProcessorUpgrades = MakeTable(ProcessorUpgradeRows);
const ValueTable kProcessorCharacteristics = MakeTable(ProcessorCharacteristicRows);
// This table and the next belong to the same memory controller structure but take different
// readings: this one is searched by the whole byte, kErrorCorrectCapabilities by the number of
// each set bit.
const ValueTable kErrorDetectMethods = MakeTable(ErrorDetectRows);
const ValueTable kErrorCorrectCapabilities = MakeTable(ErrorCorrectRows);
const ValueTable kInterleaves = MakeTable(InterleaveRows);
const ValueTable kMemorySpeeds = MakeTable(MemorySpeedRows);
const ValueTable kModuleVoltages = MakeTable(ModuleVoltageRows);
const ValueTable kMemoryModuleTypes = MakeTable(MemoryModuleTypeRows);
const ValueTable kModuleErrorStatus = MakeTable(ModuleErrorStatusRows);
const ValueTable kSramTypes = MakeTable(SramTypeRows);
const ValueTable kCacheErrorTypes = MakeTable(CacheErrorRows);
const ValueTable kSystemCacheTypes = MakeTable(SystemCacheRows);
const ValueTable kCacheAssociativity = MakeTable(AssociativityRows);
const ValueTable kPortConnectorTypes = MakeTable(PortConnectorRows);
const ValueTable kPortTypes = MakeTable(PortTypeRows);
const ValueTable kSlotTypes = MakeTable(SlotTypeRows);
// Built from SlotWidthRows, whose name lacks the words that set it apart from
// SlotPhysicalWidthRows. Since the two lists are equal today, a mix-up between them would not show
// in the output until one of them changes.
const ValueTable kSlotDataBusWidths = MakeTable(SlotWidthRows);
const ValueTable kSlotUsages = MakeTable(SlotUsageRows);
const ValueTable kSlotLengths = MakeTable(SlotLengthRows);
const ValueTable kSlotCharacteristics1 = MakeTable(SlotCharacteristics1Rows);
const ValueTable kSlotCharacteristics2 = MakeTable(SlotCharacteristics2Rows);
const ValueTable kSlotInformation = MakeTable(SlotInformationRows);
const ValueTable kSlotPhysicalWidths = MakeTable(SlotPhysicalWidthRows);
const ValueTable kSlotHeights = MakeTable(SlotHeightRows);
const ValueTable kOnboardDeviceTypes = MakeTable(OnboardDeviceRows);
const ValueTable kEventLogTypes = MakeTable(EventLogTypeRows);
const ValueTable kEventLogDataFormats = MakeTable(EventLogDataFormatRows);
// The two POST tables form a pair, one for each DWORD, in the order in which the DWORDs are
// stored. Exchanged, they would still find a row for every bit and print plausible but wrong
// errors.
const ValueTable kPostResults1 = MakeTable(PostResults1Rows);
const ValueTable kPostResults2 = MakeTable(PostResults2Rows);
const ValueTable kMemoryArrayLocations = MakeTable(MemoryArrayLocationRows);
const ValueTable kMemoryArrayUses = MakeTable(MemoryArrayUseRows);
const ValueTable kMemoryArrayErrorCorrections = MakeTable(MemoryArrayErrorCorrectionRows);
const ValueTable kFormFactors = MakeTable(FormFactorRows);
const ValueTable kMemoryDeviceTypes = MakeTable(MemoryDeviceTypeRows);
const ValueTable kMemoryTypeDetails = MakeTable(MemoryTypeDetailRows);
const ValueTable kMemoryTechnologies = MakeTable(MemoryTechnologyRows);
const ValueTable kOperatingModes = MakeTable(OperatingModeRows);
const ValueTable kMemoryErrorTypes = MakeTable(MemoryErrorTypeRows);
const ValueTable kMemoryErrorGranularities = MakeTable(MemoryErrorGranularityRows);
const ValueTable kMemoryErrorOperations = MakeTable(MemoryErrorOperationRows);
const ValueTable kPointingDeviceTypes = MakeTable(PointingDeviceTypeRows);
const ValueTable kPointingDeviceInterfaces = MakeTable(PointingDeviceInterfaceRows);
const ValueTable kBatteryChemistries = MakeTable(BatteryChemistryRows);
// One status table serves voltage, temperature and current probes and fits cooling devices too,
// because the standard codes the upper three bits alike in all of them. The locations and device
// types that share the byte have separate tables.
const ValueTable kProbeStatus = MakeTable(ProbeStatusRows);
const ValueTable kVoltageProbeLocations = MakeTable(VoltageProbeLocationRows);
const ValueTable kCoolingDeviceTypes = MakeTable(CoolingDeviceTypeRows);
const ValueTable kTemperatureProbeLocations = MakeTable(TemperatureProbeLocationRows);
const ValueTable kCurrentProbeLocations = MakeTable(CurrentProbeLocationRows);
const ValueTable kManagementDeviceTypes = MakeTable(ManagementDeviceTypeRows);
const ValueTable kManagementAddressTypes = MakeTable(ManagementAddressTypeRows);
const ValueTable kMemoryChannelTypes = MakeTable(MemoryChannelTypeRows);
const ValueTable kBmcInterfaceTypes = MakeTable(BmcInterfaceTypeRows);
const ValueTable kMcHostInterfaceTypes = MakeTable(McHostInterfaceTypeRows);
const ValueTable kProcessorArchitectures = MakeTable(ProcessorArchitectureRows);
// A bit table directly followed by a value table for the same firmware structure: a
// characteristics value of 2 is bit 1, Write-Protect, while a state of 2 is Unknown.
const ValueTable kFirmwareCharacteristics = MakeTable(FirmwareCharacteristicRows);
const ValueTable kFirmwareStates = MakeTable(FirmwareStateRows);
const ValueTable kSystemManagementTypes = MakeTable(SystemManagementTypeRows);
// The two family tables divide the number space at 0x100 and have no key in common. Which one
// applies follows from the size of the value, not from the field it was read from, since the
// 16-bit field may also hold a small code.
const ValueTable kProcessorFamilies = MakeTable(ProcessorFamilyRows);
const ValueTable kProcessorFamilies2 = MakeTable(ProcessorFamily2Rows);
