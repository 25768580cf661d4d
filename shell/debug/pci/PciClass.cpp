// The class-code names: base classes, their subclasses and programming interfaces, as the PCI
// code and ID assignments number them.
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/pci/PciInternal.h"

namespace {

// Turns a 24-bit PCI class code into three names by walking a tree of constant tables. The
// base-class table links to subclass tables and those link to interface tables, each level being
// searched with one byte of the code. A lookup goes from the top byte down and stops at the first
// level with no match, leaving that level and those below it as "UNDEFINED". The printing function
// builds the code from raw configuration bytes, runs the lookup and prints two or three of the
// names. The tables are read-only and shared, so there is nothing to set up or free.
struct PciClassEntry {
  // The byte this entry matches at its own level: base class, subclass or interface. Tables may
  // skip values, so an entry's position is not its code.
  UINT8 Code;
  // A null Text ends the table. Code cannot do that job because 00h is a valid code at every
  // level, so a new table must close with a null Text or the search runs off its end.
  const CHAR16 *Text;
  // The table for the next byte down, or null in interface entries, which are the last level. It
  // refers to another constant table and owns nothing.
  const PciClassEntry *Next;
};

// Shared by the subclasses that define no interfaces of their own. Interface 00h matches its first
// entry; another value, such as 01h, finds nothing and the interface name stays "UNDEFINED".
constexpr PciClassEntry kNoInterface[] = {{0x00, u"", nullptr}, {0x00, nullptr, nullptr}};

// Tables are written from the bottom level up, because an entry can only link to a table declared
// before it. A new interface table therefore goes above the subclass table that uses it.
constexpr PciClassEntry kScsiInterfaces[] = {
    {0x00, u"Vendor specific", nullptr},
    {0x11, u"SCSI storage device using PQI", nullptr},
    {0x12, u"SCSI controller using PQI", nullptr},
    {0x13, u"SCSI storage device and SCSI controller using PQI", nullptr},
    {0x21, u"SCSI storage device using NVM Express", nullptr},
    {0x00, nullptr, nullptr}};
// Bits 0 and 2 select native mode per channel, bits 1 and 3 say the mode is programmable, bit 7
// is bus mastering; the combinations named are the ones assigned.
constexpr PciClassEntry kIdeInterfaces[] = {
    {0x00, u"ISA compatibility mode-only controller", nullptr},
    {0x05, u"PCI native mode-only controller", nullptr},
    {0x0A, u"ISA compatibility mode controller, both channels switchable to PCI native mode",
     nullptr},
    {0x0F, u"PCI native mode controller, both channels switchable to ISA compatibility mode",
     nullptr},
    {0x80, u"ISA compatibility mode-only controller, supports bus mastering", nullptr},
    {0x85, u"PCI native mode-only controller, supports bus mastering", nullptr},
    {0x8A,
     u"ISA compatibility mode controller, both channels switchable to PCI native mode, supports "
     u"bus mastering",
     nullptr},
    {0x8F,
     u"PCI native mode controller, both channels switchable to ISA compatibility mode, supports "
     u"bus mastering",
     nullptr},
    {0x00, nullptr, nullptr}};
// There is no entry for 00h here. Class code 010520h gives "Single stepping", while 010500h still
// names the base class and subclass but leaves the interface as "UNDEFINED".
constexpr PciClassEntry kAdmaInterfaces[] = {{0x20, u"Single stepping", nullptr},
                                             {0x30, u"Continuous operation", nullptr},
                                             {0x00, nullptr, nullptr}};
// Interface values mean something only under their own subclass: 01h is "AHCI 1.0" here but
// "Serial Storage Bus" in the SAS table. That is why each subclass links to its own list.
constexpr PciClassEntry kSataInterfaces[] = {{0x00, u"Vendor specific", nullptr},
                                             {0x01, u"AHCI 1.0", nullptr},
                                             {0x02, u"Serial Storage Bus", nullptr},
                                             {0x00, nullptr, nullptr}};
// Class code 010802h shows a full walk: 01h selects mass storage, 08h the non-volatile memory
// subsystem and 02h "NVM Express" in this table.
constexpr PciClassEntry kNvmInterfaces[] = {
    {0x00, u"", nullptr},
    {0x01, u"NVMHCI", nullptr},
    {0x02, u"NVM Express", nullptr},
    {0x03, u"NVM Express administrative controller", nullptr},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSasInterfaces[] = {
    {0x00, u"", nullptr}, {0x01, u"Serial Storage Bus", nullptr}, {0x00, nullptr, nullptr}};
constexpr PciClassEntry kUfsInterfaces[] = {
    {0x00, u"Vendor specific", nullptr}, {0x01, u"UFSHCI", nullptr}, {0x00, nullptr, nullptr}};
// The step from 09h to 80h is why the tables are searched rather than indexed. A code between
// them, such as 0Ah, leaves both the subclass and the interface as "UNDEFINED", though the base
// class is still named.
constexpr PciClassEntry kMassStorage[] = {
    {0x00, u"SCSI controller", kScsiInterfaces},
    {0x01, u"IDE controller", kIdeInterfaces},
    {0x02, u"Floppy disk controller", kNoInterface},
    {0x03, u"IPI controller", kNoInterface},
    {0x04, u"RAID controller", kNoInterface},
    {0x05, u"ATA controller with ADMA interface", kAdmaInterfaces},
    {0x06, u"Serial ATA controller", kSataInterfaces},
    {0x07, u"Serial Attached SCSI (SAS) controller", kSasInterfaces},
    {0x08, u"Non-volatile memory subsystem", kNvmInterfaces},
    {0x09, u"Universal Flash Storage (UFS) controller", kUfsInterfaces},
    {0x80, u"Other mass storage controller", kNoInterface},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kUnclassified[] = {{0x00, u"Non-VGA device", kNoInterface},
                                           {0x01, u"VGA-compatible device", kNoInterface},
                                           {0x00, nullptr, nullptr}};
constexpr PciClassEntry kNetwork[] = {{0x00, u"Ethernet controller", kNoInterface},
                                      {0x01, u"Token ring controller", kNoInterface},
                                      {0x02, u"FDDI controller", kNoInterface},
                                      {0x03, u"ATM controller", kNoInterface},
                                      {0x04, u"ISDN controller", kNoInterface},
                                      {0x05, u"WorldFip controller", kNoInterface},
                                      {0x06, u"PICMG 2.14 Multi Computing", kNoInterface},
                                      {0x07, u"InfiniBand controller", kNoInterface},
                                      {0x80, u"Other network controller", kNoInterface},
                                      {0x00, nullptr, nullptr}};
// Class code 030000h ends at "VGA compatible" and 030001h at "8514 compatible". Both share the
// subclass name "VGA/8514 controller", so only the three-part output tells them apart.
constexpr PciClassEntry kVgaInterfaces[] = {{0x00, u"VGA compatible", nullptr},
                                            {0x01, u"8514 compatible", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kDisplay[] = {{0x00, u"VGA/8514 controller", kVgaInterfaces},
                                      {0x01, u"XGA controller", kNoInterface},
                                      {0x02, u"3D controller", kNoInterface},
                                      {0x80, u"Other display controller", kNoInterface},
                                      {0x00, nullptr, nullptr}};
// Class code 040380h reaches the vendor extensions entry. The byte is compared whole, not bit by
// bit, so 81h matches nothing even though its top bit is set.
constexpr PciClassEntry kHdAudioInterfaces[] = {{0x00, u"", nullptr},
                                                {0x80, u"With vendor specific extensions", nullptr},
                                                {0x00, nullptr, nullptr}};
constexpr PciClassEntry kMultimedia[] = {
    {0x00, u"Video device", kNoInterface},
    {0x01, u"Audio device", kNoInterface},
    {0x02, u"Computer Telephony device", kNoInterface},
    {0x03, u"HD Audio 1.0 compatible device", kHdAudioInterfaces},
    {0x80, u"Other multimedia device", kNoInterface},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kMemory[] = {{0x00, u"RAM memory controller", kNoInterface},
                                     {0x01, u"Flash memory controller", kNoInterface},
                                     {0x80, u"Other memory controller", kNoInterface},
                                     {0x00, nullptr, nullptr}};
// Class code 060401h marks a PCI/PCI bridge with subtractive decode. With interface 00h the base
// class and subclass names are the same and only the third name differs.
constexpr PciClassEntry kP2pInterfaces[] = {
    {0x00, u"", nullptr}, {0x01, u"Subtractive decode", nullptr}, {0x00, nullptr, nullptr}};
constexpr PciClassEntry kRacewayInterfaces[] = {{0x00, u"Transparent mode", nullptr},
                                                {0x01, u"End-point mode", nullptr},
                                                {0x00, nullptr, nullptr}};
// Both entries name the bus side facing the host, and 00h has no entry. 060940h gives the primary
// side and 060980h the secondary, while 060900h leaves the interface "UNDEFINED".
constexpr PciClassEntry kSemiTransparentInterfaces[] = {
    {0x40, u"Primary PCI bus side facing the system host processor", nullptr},
    {0x80, u"Secondary PCI bus side facing the system host processor", nullptr},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kAsiInterfaces[] = {{0x00, u"Custom interface", nullptr},
                                            {0x01, u"ASI-SIG defined portal interface", nullptr},
                                            {0x00, nullptr, nullptr}};
// Subclasses with interfaces of their own link to the tables just above; the others share the
// common one. Linking an entry to the wrong table would still compile, since the tables all have
// the same element type.
constexpr PciClassEntry kBridge[] = {
    {0x00, u"Host/PCI bridge", kNoInterface},
    {0x01, u"PCI/ISA bridge", kNoInterface},
    {0x02, u"PCI/EISA bridge", kNoInterface},
    {0x03, u"PCI/Micro Channel bridge", kNoInterface},
    {0x04, u"PCI/PCI bridge", kP2pInterfaces},
    {0x05, u"PCI/PCMCIA bridge", kNoInterface},
    {0x06, u"NuBus bridge", kNoInterface},
    {0x07, u"CardBus bridge", kNoInterface},
    {0x08, u"RACEway bridge", kRacewayInterfaces},
    {0x09, u"Semi-transparent PCI/PCI bridge", kSemiTransparentInterfaces},
    {0x0A, u"InfiniBand/PCI host bridge", kNoInterface},
    {0x0B, u"Advanced Switching to PCI host bridge", kAsiInterfaces},
    {0x80, u"Other bridge type", kNoInterface},
    {0x00, nullptr, nullptr}};
// Class code 070002h resolves to "16550-compatible serial controller". The modem table also uses
// 02h for a 16550 interface but words it differently, so the two lists cannot be merged.
constexpr PciClassEntry kSerialInterfaces[] = {
    {0x00, u"Generic XT-compatible serial controller", nullptr},
    {0x01, u"16450-compatible serial controller", nullptr},
    {0x02, u"16550-compatible serial controller", nullptr},
    {0x03, u"16650-compatible serial controller", nullptr},
    {0x04, u"16750-compatible serial controller", nullptr},
    {0x05, u"16850-compatible serial controller", nullptr},
    {0x06, u"16950-compatible serial controller", nullptr},
    {0x00, nullptr, nullptr}};
// The jump from 03h to FEh costs nothing, as only listed values take up space. Class code 0701FEh
// names the target device, which is not a controller.
constexpr PciClassEntry kParallelInterfaces[] = {
    {0x00, u"", nullptr},
    {0x01, u"Bi-directional parallel port", nullptr},
    {0x02, u"ECP 1.X compliant parallel port", nullptr},
    {0x03, u"IEEE1284 controller", nullptr},
    {0xFE, u"IEEE1284 target device (not a controller)", nullptr},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kModemInterfaces[] = {
    {0x00, u"Generic modem", nullptr},
    {0x01, u"Hayes compatible modem, 16450-compatible interface", nullptr},
    {0x02, u"Hayes compatible modem, 16550-compatible interface", nullptr},
    {0x03, u"Hayes compatible modem, 16650-compatible interface", nullptr},
    {0x04, u"Hayes compatible modem, 16750-compatible interface", nullptr},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSimpleComm[] = {{0x00, u"Serial controller", kSerialInterfaces},
                                         {0x01, u"Parallel port", kParallelInterfaces},
                                         {0x02, u"Multiport serial controller", kNoInterface},
                                         {0x03, u"Modem", kModemInterfaces},
                                         {0x04, u"GPIB controller", kNoInterface},
                                         {0x05, u"Smart Card", kNoInterface},
                                         {0x80, u"Other communication device", kNoInterface},
                                         {0x00, nullptr, nullptr}};
// Class code 080020h gives "IO(x) APIC interrupt controller" and 080010h "IO APIC interrupt
// controller". Interfaces 03h to 0Fh have no entry and stay "UNDEFINED".
constexpr PciClassEntry kPicInterfaces[] = {{0x00, u"Generic 8259 PIC", nullptr},
                                            {0x01, u"ISA PIC", nullptr},
                                            {0x02, u"EISA PIC", nullptr},
                                            {0x10, u"IO APIC interrupt controller", nullptr},
                                            {0x20, u"IO(x) APIC interrupt controller", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kDmaInterfaces[] = {{0x00, u"Generic 8237 DMA controller", nullptr},
                                            {0x01, u"ISA DMA controller", nullptr},
                                            {0x02, u"EISA DMA controller", nullptr},
                                            {0x00, nullptr, nullptr}};
// Class code 080203h gives "High Performance Event Timer". Interface 04h would reach the closing
// entry and return no match.
constexpr PciClassEntry kTimerInterfaces[] = {{0x00, u"Generic 8254 system timer", nullptr},
                                              {0x01, u"ISA system timer", nullptr},
                                              {0x02, u"EISA system timers", nullptr},
                                              {0x03, u"High Performance Event Timer", nullptr},
                                              {0x00, nullptr, nullptr}};
constexpr PciClassEntry kRtcInterfaces[] = {{0x00, u"Generic RTC controller", nullptr},
                                            {0x01, u"ISA RTC controller", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSystem[] = {{0x00, u"PIC", kPicInterfaces},
                                     {0x01, u"DMA controller", kDmaInterfaces},
                                     {0x02, u"System timer", kTimerInterfaces},
                                     {0x03, u"RTC controller", kRtcInterfaces},
                                     {0x04, u"PCI Hot-plug controller", kNoInterface},
                                     {0x05, u"SD Host controller", kNoInterface},
                                     {0x06, u"IOMMU", kNoInterface},
                                     {0x07, u"Root Complex Event Collector", kNoInterface},
                                     {0x80, u"Other system peripheral", kNoInterface},
                                     {0x00, nullptr, nullptr}};
constexpr PciClassEntry kGameportInterfaces[] = {
    {0x00, u"Generic", nullptr}, {0x10, u"Legacy", nullptr}, {0x00, nullptr, nullptr}};
constexpr PciClassEntry kInput[] = {{0x00, u"Keyboard controller", kNoInterface},
                                    {0x01, u"Digitizer (pen)", kNoInterface},
                                    {0x02, u"Mouse controller", kNoInterface},
                                    {0x03, u"Scanner controller", kNoInterface},
                                    {0x04, u"Gameport controller", kGameportInterfaces},
                                    {0x80, u"Other input controller", kNoInterface},
                                    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kDocking[] = {{0x00, u"Generic docking station", kNoInterface},
                                      {0x80, u"Other type of docking station", kNoInterface},
                                      {0x00, nullptr, nullptr}};
// These codes are grouped rather than consecutive: 0B0200h gives "Pentium" and 0B1000h "Alpha",
// while 0B0300h falls in a gap and keeps "UNDEFINED" for both lower names.
constexpr PciClassEntry kProcessor[] = {{0x00, u"386", kNoInterface},
                                        {0x01, u"486", kNoInterface},
                                        {0x02, u"Pentium", kNoInterface},
                                        {0x10, u"Alpha", kNoInterface},
                                        {0x20, u"PowerPC", kNoInterface},
                                        {0x30, u"MIPS", kNoInterface},
                                        {0x40, u"Co-processor", kNoInterface},
                                        {0x80, u"Other processor", kNoInterface},
                                        {0x00, nullptr, nullptr}};
constexpr PciClassEntry kFirewireInterfaces[] = {
    {0x00, u"", nullptr}, {0x10, u"Using 1394 OpenHCI spec", nullptr}, {0x00, nullptr, nullptr}};
// Class code 0C0330h is an xHCI controller: 0Ch selects the serial buses, 03h selects USB and 30h
// matches here. FEh marks a USB device that is not a host controller.
constexpr PciClassEntry kUsbInterfaces[] = {{0x00, u"UHCI", nullptr},
                                            {0x10, u"OHCI", nullptr},
                                            {0x20, u"EHCI", nullptr},
                                            {0x30, u"xHCI", nullptr},
                                            {0x40, u"USB4 host interface", nullptr},
                                            {0x80, u"No specific programming interface", nullptr},
                                            {0xFE, u"(Not Host Controller)", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kIpmiInterfaces[] = {
    {0x00, u"SMIC interface", nullptr},
    {0x01, u"Keyboard controller style interface", nullptr},
    {0x02, u"Block transfer interface", nullptr},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSerialBus[] = {{0x00, u"IEEE 1394", kFirewireInterfaces},
                                        {0x01, u"ACCESS.bus", kNoInterface},
                                        {0x02, u"SSA", kNoInterface},
                                        {0x03, u"USB", kUsbInterfaces},
                                        {0x04, u"Fibre Channel", kNoInterface},
                                        {0x05, u"System Management Bus", kNoInterface},
                                        {0x06, u"InfiniBand", kNoInterface},
                                        {0x07, u"IPMI", kIpmiInterfaces},
                                        {0x08, u"SERCOS Interface Standard", kNoInterface},
                                        {0x09, u"CANbus", kNoInterface},
                                        {0x80, u"Other bus type", kNoInterface},
                                        {0x00, nullptr, nullptr}};
constexpr PciClassEntry kConsumerIrInterfaces[] = {
    {0x00, u"", nullptr}, {0x10, u"UWB radio controller", nullptr}, {0x00, nullptr, nullptr}};
// Codes with the same high digit are still separate entries: 0D2000h is 802.11a and 0D2100h is
// 802.11b, while 0D2200h matches neither and leaves the subclass "UNDEFINED".
constexpr PciClassEntry kWireless[] = {{0x00, u"iRDA compatible controller", kNoInterface},
                                       {0x01, u"Consumer IR controller", kConsumerIrInterfaces},
                                       {0x10, u"RF controller", kNoInterface},
                                       {0x11, u"Bluetooth", kNoInterface},
                                       {0x12, u"Broadband", kNoInterface},
                                       {0x20, u"Ethernet (802.11a)", kNoInterface},
                                       {0x21, u"Ethernet (802.11b)", kNoInterface},
                                       {0x80, u"Other type of wireless controller", kNoInterface},
                                       {0x00, nullptr, nullptr}};
// Only interface 00h is listed, so 0E0000h gets the FIFO text and 0E0001h gets "UNDEFINED" for the
// interface.
constexpr PciClassEntry kI2oInterfaces[] = {{0x00, u"Message FIFO at offset 40h", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kIntelligentIo[] = {{0x00, u"I2O Architecture", kI2oInterfaces},
                                            {0x00, nullptr, nullptr}};
// Subclasses start at 01h here. Class code 0F0000h therefore names only the base class, and
// 0F0100h gives "TV".
constexpr PciClassEntry kSatellite[] = {
    {0x01, u"TV", kNoInterface},
    {0x02, u"Audio", kNoInterface},
    {0x03, u"Voice", kNoInterface},
    {0x04, u"Data", kNoInterface},
    {0x80, u"Other satellite communication controller", kNoInterface},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kCrypto[] = {{0x00, u"Network & computing Encrypt/Decrypt", kNoInterface},
                                     {0x10, u"Entertainment Encrypt/Decrypt", kNoInterface},
                                     {0x80, u"Other Encrypt/Decrypt", kNoInterface},
                                     {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSignal[] = {{0x00, u"DPIO modules", kNoInterface},
                                     {0x01, u"Performance Counters", kNoInterface},
                                     {0x10, u"Communications synchronization", kNoInterface},
                                     {0x20, u"Management card", kNoInterface},
                                     {0x80, u"Other DAQ & SP controllers", kNoInterface},
                                     {0x00, nullptr, nullptr}};
constexpr PciClassEntry kAccelerator[] = {{0x00, u"Processing accelerators", kNoInterface},
                                          {0x00, nullptr, nullptr}};
constexpr PciClassEntry kInstrumentation[] = {
    {0x00, u"Non-Essential Instrumentation Function", kNoInterface}, {0x00, nullptr, nullptr}};
// Base class FFh needs a subclass table like the other base classes. FF0000h matches at all three
// levels, while FF0100h stops after the base class name.
constexpr PciClassEntry kUndefined[] = {{0x00, u"", kNoInterface}, {0x00, nullptr, nullptr}};

// The root of the tree, searched with bits 16 to 23 of the class code. The codes run from 00h to
// 13h and then jump to FFh, so a base class such as 14h gives "UNDEFINED" for all three names. A
// new base class needs its subclass table declared above this one.
constexpr PciClassEntry kBaseClasses[] = {
    {0x00, u"Pre 2.0 device", kUnclassified},
    {0x01, u"Mass Storage Controller", kMassStorage},
    {0x02, u"Network Controller", kNetwork},
    {0x03, u"Display Controller", kDisplay},
    {0x04, u"Multimedia Device", kMultimedia},
    {0x05, u"Memory Controller", kMemory},
    {0x06, u"Bridge Device", kBridge},
    {0x07, u"Simple Communications Controllers", kSimpleComm},
    {0x08, u"Base System Peripherals", kSystem},
    {0x09, u"Input Devices", kInput},
    {0x0A, u"Docking Stations", kDocking},
    {0x0B, u"Processors", kProcessor},
    {0x0C, u"Serial Bus Controllers", kSerialBus},
    {0x0D, u"Wireless Controllers", kWireless},
    {0x0E, u"Intelligent IO Controllers", kIntelligentIo},
    {0x0F, u"Satellite Communications Controllers", kSatellite},
    {0x10, u"Encryption/Decryption Controllers", kCrypto},
    {0x11, u"Data Acquisition & Signal Processing Controllers", kSignal},
    {0x12, u"Processing Accelerators", kAccelerator},
    {0x13, u"Non-Essential Instrumentation", kInstrumentation},
    {0xFF, u"Device does not fit in any defined classes", kUndefined},
    {0x00, nullptr, nullptr}};

// Searches one level from the top and returns the first entry with the code, or null if there is
// none. A second entry with the same code in a table would never be reached.
const PciClassEntry *FindEntry(const PciClassEntry *Table, UINT8 Code) {
  // The null Table test covers links from entries with no further level. The Text test must come
  // before Code is compared, because the closing entry has code 00h and would otherwise match a
  // search for 00h.
  for (; Table != nullptr && Table->Text != nullptr; ++Table) {
    if (Table->Code == Code) {
      return Table;
    }
  }
  return nullptr;
}

} // namespace

// Fills all three names on every path, so the caller never sees an unset pointer. They point to
// constant strings, which stay valid after the call and must not be freed.
VOID LookupPciClassNames(UINT32 ClassCode, PciClassNames *Names) {
  // Set first so that the early returns below can leave at once: a level that was not reached
  // already has its fallback text.
  Names->Base = Names->Sub = Names->Interface = u"UNDEFINED";
  // The cast keeps only the low 8 bits after the shift. For 0C0330h the three searches use 0Ch,
  // 03h and 30h in turn.
  const PciClassEntry *Base = FindEntry(kBaseClasses, UINT8(ClassCode >> 16));
  if (Base == nullptr) {
    return;
  }
  Names->Base = Base->Text;
  // The subclass is searched only in the table of the base class just found, since the same value
  // means different things elsewhere: 03h is USB under 0Ch and an RTC controller under 08h.
  const PciClassEntry *Sub = FindEntry(Base->Next, UINT8(ClassCode >> 8));
  if (Sub == nullptr) {
    return;
  }
  Names->Sub = Sub->Text;
  // No early return is needed at the last level; a miss simply keeps the fallback, so a known
  // device with an unlisted interface still shows its first two names.
  const PciClassEntry *Interface = FindEntry(Sub->Next, UINT8(ClassCode));
  if (Interface != nullptr) {
    Names->Interface = Interface->Text;
  }
}

// ClassBytes must point to three readable bytes in configuration space order, interface first and
// base class last, as found from offset 9 of the header.
VOID PrintPciClass(const UINT8 *ClassBytes, BOOLEAN WithInterface) {
  PciClassNames Names;
  // The bytes are stored low to high, so the last becomes the top of the code: 02 08 01 gives
  // 010802h. Joining them in the opposite order would look up the interface as a base class.
  LookupPciClassNames(UINT32(ClassBytes[2]) << 16 | UINT32(ClassBytes[1]) << 8 | ClassBytes[0],
                      &Names);
  // The lookup runs in full either way; the flag only decides whether the third name is printed.
  // Neither form ends the line, so the caller can add more text after it.
  if (WithInterface) {
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s - %s - %s", Names.Base, Names.Sub,
                     Names.Interface);
  } else {
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s - %s", Names.Base, Names.Sub);
  }
}
