// The class-code names: base classes, their subclasses and programming interfaces, as the PCI
// code and ID assignments number them.
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/pci/PciInternal.h"

namespace {

struct PciClassEntry {
  UINT8 Code;
  const CHAR16 *Text;
  const PciClassEntry *Next;
};

constexpr PciClassEntry kNoInterface[] = {{0x00, u"", nullptr}, {0x00, nullptr, nullptr}};

constexpr PciClassEntry kIdeInterfaces[] = {
    {0x00, u"", nullptr}, {0x80, u"Master IDE device", nullptr}, {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSataInterfaces[] = {{0x00, u"Vendor specific", nullptr},
                                             {0x01, u"AHCI 1.0", nullptr},
                                             {0x02, u"Serial Storage Bus", nullptr},
                                             {0x00, nullptr, nullptr}};
constexpr PciClassEntry kNvmInterfaces[] = {{0x00, u"", nullptr},
                                            {0x01, u"NVMHCI", nullptr},
                                            {0x02, u"NVM Express", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kMassStorage[] = {
    {0x00, u"SCSI controller", kNoInterface},
    {0x01, u"IDE controller", kIdeInterfaces},
    {0x02, u"Floppy disk controller", kNoInterface},
    {0x03, u"IPI controller", kNoInterface},
    {0x04, u"RAID controller", kNoInterface},
    {0x05, u"ATA controller with ADMA interface", kNoInterface},
    {0x06, u"Serial ATA controller", kSataInterfaces},
    {0x07, u"Serial Attached SCSI (SAS) controller", kNoInterface},
    {0x08, u"Non-volatile memory subsystem", kNvmInterfaces},
    {0x09, u"Universal Flash Storage (UFS) controller", kNoInterface},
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
constexpr PciClassEntry kVgaInterfaces[] = {{0x00, u"VGA compatible", nullptr},
                                            {0x01, u"8514 compatible", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kDisplay[] = {{0x00, u"VGA/8514 controller", kVgaInterfaces},
                                      {0x01, u"XGA controller", kNoInterface},
                                      {0x02, u"3D controller", kNoInterface},
                                      {0x80, u"Other display controller", kNoInterface},
                                      {0x00, nullptr, nullptr}};
constexpr PciClassEntry kMultimedia[] = {{0x00, u"Video device", kNoInterface},
                                         {0x01, u"Audio device", kNoInterface},
                                         {0x02, u"Computer Telephony device", kNoInterface},
                                         {0x03, u"Mixed mode device", kNoInterface},
                                         {0x80, u"Other multimedia device", kNoInterface},
                                         {0x00, nullptr, nullptr}};
constexpr PciClassEntry kMemory[] = {{0x00, u"RAM memory controller", kNoInterface},
                                     {0x01, u"Flash memory controller", kNoInterface},
                                     {0x80, u"Other memory controller", kNoInterface},
                                     {0x00, nullptr, nullptr}};
constexpr PciClassEntry kP2pInterfaces[] = {
    {0x00, u"", nullptr}, {0x01, u"Subtractive decode", nullptr}, {0x00, nullptr, nullptr}};
constexpr PciClassEntry kBridge[] = {{0x00, u"Host/PCI bridge", kNoInterface},
                                     {0x01, u"PCI/ISA bridge", kNoInterface},
                                     {0x02, u"PCI/EISA bridge", kNoInterface},
                                     {0x03, u"PCI/Micro Channel bridge", kNoInterface},
                                     {0x04, u"PCI/PCI bridge", kP2pInterfaces},
                                     {0x05, u"PCI/PCMCIA bridge", kNoInterface},
                                     {0x06, u"NuBus bridge", kNoInterface},
                                     {0x07, u"CardBus bridge", kNoInterface},
                                     {0x08, u"RACEway bridge", kNoInterface},
                                     {0x09, u"Semi-transparent PCI/PCI bridge", kNoInterface},
                                     {0x0A, u"InfiniBand/PCI host bridge", kNoInterface},
                                     {0x0B, u"Advanced Switching to PCI host bridge", kNoInterface},
                                     {0x80, u"Other bridge type", kNoInterface},
                                     {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSimpleComm[] = {{0x00, u"Serial controller", kNoInterface},
                                         {0x01, u"Parallel port", kNoInterface},
                                         {0x02, u"Multiport serial controller", kNoInterface},
                                         {0x03, u"Modem", kNoInterface},
                                         {0x04, u"GPIB controller", kNoInterface},
                                         {0x05, u"Smart Card", kNoInterface},
                                         {0x80, u"Other communication device", kNoInterface},
                                         {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSystem[] = {{0x00, u"PIC", kNoInterface},
                                     {0x01, u"DMA controller", kNoInterface},
                                     {0x02, u"System timer", kNoInterface},
                                     {0x03, u"RTC controller", kNoInterface},
                                     {0x04, u"PCI Hot-plug controller", kNoInterface},
                                     {0x05, u"SD Host controller", kNoInterface},
                                     {0x06, u"IOMMU", kNoInterface},
                                     {0x07, u"Root Complex Event Collector", kNoInterface},
                                     {0x80, u"Other system peripheral", kNoInterface},
                                     {0x00, nullptr, nullptr}};
constexpr PciClassEntry kInput[] = {{0x00, u"Keyboard controller", kNoInterface},
                                    {0x01, u"Digitizer (pen)", kNoInterface},
                                    {0x02, u"Mouse controller", kNoInterface},
                                    {0x03, u"Scanner controller", kNoInterface},
                                    {0x04, u"Gameport controller", kNoInterface},
                                    {0x80, u"Other input controller", kNoInterface},
                                    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kDocking[] = {{0x00, u"Generic docking station", kNoInterface},
                                      {0x80, u"Other type of docking station", kNoInterface},
                                      {0x00, nullptr, nullptr}};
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
constexpr PciClassEntry kUsbInterfaces[] = {{0x00, u"UHCI", nullptr},
                                            {0x10, u"OHCI", nullptr},
                                            {0x20, u"EHCI", nullptr},
                                            {0x30, u"xHCI", nullptr},
                                            {0x40, u"USB4 host interface", nullptr},
                                            {0x80, u"No specific programming interface", nullptr},
                                            {0xFE, u"(Not Host Controller)", nullptr},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSerialBus[] = {{0x00, u"IEEE 1394", kFirewireInterfaces},
                                        {0x01, u"ACCESS.bus", kNoInterface},
                                        {0x02, u"SSA", kNoInterface},
                                        {0x03, u"USB", kUsbInterfaces},
                                        {0x04, u"Fibre Channel", kNoInterface},
                                        {0x05, u"System Management Bus", kNoInterface},
                                        {0x06, u"InfiniBand", kNoInterface},
                                        {0x07, u"IPMI", kNoInterface},
                                        {0x08, u"SERCOS Interface Standard", kNoInterface},
                                        {0x09, u"CANbus", kNoInterface},
                                        {0x80, u"Other bus type", kNoInterface},
                                        {0x00, nullptr, nullptr}};
constexpr PciClassEntry kWireless[] = {{0x00, u"iRDA compatible controller", kNoInterface},
                                       {0x01, u"Consumer IR controller", kNoInterface},
                                       {0x10, u"RF controller", kNoInterface},
                                       {0x11, u"Bluetooth", kNoInterface},
                                       {0x12, u"Broadband", kNoInterface},
                                       {0x20, u"Ethernet (802.11a)", kNoInterface},
                                       {0x21, u"Ethernet (802.11b)", kNoInterface},
                                       {0x80, u"Other type of wireless controller", kNoInterface},
                                       {0x00, nullptr, nullptr}};
constexpr PciClassEntry kIntelligentIo[] = {{0x00, u"I2O Architecture", kNoInterface},
                                            {0x00, nullptr, nullptr}};
constexpr PciClassEntry kSatellite[] = {
    {0x01, u"TV", kNoInterface},
    {0x02, u"Audio", kNoInterface},
    {0x03, u"Voice", kNoInterface},
    {0x04, u"Data", kNoInterface},
    {0x80, u"Other satellite communication controller", kNoInterface},
    {0x00, nullptr, nullptr}};
constexpr PciClassEntry kCrypto[] = {{0x00, u"Network & computing Encrypt/Decrypt", kNoInterface},
                                     {0x01, u"Entertainment Encrypt/Decrypt", kNoInterface},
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
constexpr PciClassEntry kUndefined[] = {{0x00, u"", kNoInterface}, {0x00, nullptr, nullptr}};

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

const PciClassEntry *FindEntry(const PciClassEntry *Table, UINT8 Code) {
  for (; Table != nullptr && Table->Text != nullptr; ++Table) {
    if (Table->Code == Code) {
      return Table;
    }
  }
  return nullptr;
}

} // namespace

VOID LookupPciClassNames(UINT32 ClassCode, PciClassNames *Names) {
  Names->Base = Names->Sub = Names->Interface = u"UNDEFINED";
  const PciClassEntry *Base = FindEntry(kBaseClasses, UINT8(ClassCode >> 16));
  if (Base == nullptr) {
    return;
  }
  Names->Base = Base->Text;
  const PciClassEntry *Sub = FindEntry(Base->Next, UINT8(ClassCode >> 8));
  if (Sub == nullptr) {
    return;
  }
  Names->Sub = Sub->Text;
  const PciClassEntry *Interface = FindEntry(Sub->Next, UINT8(ClassCode));
  if (Interface != nullptr) {
    Names->Interface = Interface->Text;
  }
}

VOID PrintPciClass(const UINT8 *ClassBytes, BOOLEAN WithInterface) {
  PciClassNames Names;
  LookupPciClassNames(UINT32(ClassBytes[2]) << 16 | UINT32(ClassBytes[1]) << 8 | ClassBytes[0],
                      &Names);
  if (WithInterface) {
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s - %s - %s", Names.Base, Names.Sub,
                     Names.Interface);
  } else {
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s - %s", Names.Base, Names.Sub);
  }
}
