// The -i explanation of the common configuration header: identification, command and status
// bits, revision, BIST, cache line, latency, header type and class.
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/pci/PciInternal.h"

namespace {

template <typename... Values> VOID Say(const CHAR16 *Format, Values... Arguments) {
  PrintFormattedAt(CurrentPosition, CurrentPosition, Format, Arguments...);
}

UINTN Bit(UINT16 Value, UINTN Index) {
  return (Value >> Index) & 1;
}

// The index is the bit number, so the order must not change. Entries pair up on a line: even bits
// end without a line break, odd bits with one, and the last adds a blank line.
constexpr const CHAR16 *kCommandBits[] = {
    u"  (00)I/O space access enabled:       %E%d%N",
    u"  (01)Memory space access enabled:    %E%d%N\r\n",
    u"  (02)Behave as bus master:           %E%d%N",
    u"  (03)Monitor special cycle enabled:  %E%d%N\r\n",
    u"  (04)Mem Write & Invalidate enabled: %E%d%N",
    u"  (05)Palette snooping is enabled:    %E%d%N\r\n",
    u"  (06)Assert PERR# when parity error: %E%d%N",
    u"  (07)Do address/data stepping:       %E%d%N\r\n",
    u"  (08)SERR# driver enabled:           %E%d%N",
    u"  (09)Fast back-to-back transact...:  %E%d%N\r\n\r\n",
};

} // namespace

// Reads offsets 0 to 0x0F directly and without a length check, so Config must hold at least the
// first 16 bytes of the header.
VOID ExplainCommonHeader(const UINT8 *Config) {
  // Joins two bytes in little-endian order: 34 12 gives 0x1234.
  auto Word = [Config](UINTN At) { return UINT16(Config[At] | Config[At + 1] << 8); };
  Say(u"\r\n");
  Say(u"Vendor ID(%x): %E%04x%N     Device ID(%x): %E%04x%N\r\n", 0, UINTN(Word(0)), 2,
      UINTN(Word(2)));
  UINT16 Command = Word(4);
  Say(u"Command(%x): %E%04x%N\r\n", 4, UINTN(Command));
  // The 10 must match the number of entries in kCommandBits.
  for (UINTN I = 0; I < 10; ++I) {
    Say(kCommandBits[I], Bit(Command, I));
  }
  UINT16 Status = Word(6);
  Say(u"Status(%x): %E%04x%N\r\n", 6, UINTN(Status));
  Say(u"  (04)New Capabilities linked list:   %E%d%N", Bit(Status, 4));
  Say(u"  (05)66MHz Capable:                  %E%d%N\r\n", Bit(Status, 5));
  Say(u"  (07)Fast Back-to-Back Capable:      %E%d%N", Bit(Status, 7));
  Say(u"  (08)Master Data Parity Error:       %E%d%N\r\n", Bit(Status, 8));
  Say(u"  (09)DEVSEL timing:           ");
  constexpr const CHAR16 *kDevsel[] = {u"%E    Fast%N", u"%E  Medium%N", u"%E    Slow%N",
                                       u"%EReserved%N"};
  // Bits 10:9 form a 2-bit index, so the four texts cover every value. A status of 0x0210 gives 1,
  // Medium.
  Say(kDevsel[(Status >> 9) & 3]);
  Say(u"  (11)Signaled Target Abort:          %E%d%N\r\n", Bit(Status, 11));
  Say(u"  (12)Received Target Abort:          %E%d%N", Bit(Status, 12));
  Say(u"  (13)Received Master Abort:          %E%d%N\r\n", Bit(Status, 13));
  Say(u"  (14)Signaled System Error:          %E%d%N", Bit(Status, 14));
  Say(u"  (15)Detected Parity Error:          %E%d%N\r\n", Bit(Status, 15));
  Say(u"\r\n");
  Say(u"Revision ID(%x): %E%02x%N ", 8, UINTN(Config[8]));
  Say(u"BIST(%02x): ", 0x0F);
  // Bit 7 tells whether the self-test exists. The low four bits are its completion code and are
  // shown only in that case.
  if ((Config[0x0F] & 0x80) != 0) {
    Say(u"Capable,Return: %E%02x%N\r\n", UINTN(Config[0x0F] & 0x0F));
  } else {
    Say(u" Incapable\r\n");
  }
  Say(u"Cache Line Size(%x): %E%02x%N                 ", 0x0C, UINTN(Config[0x0C]));
  Say(u"Latency Timer(%x): %E%02x%N\r\n", 0x0D, UINTN(Config[0x0D]));
  UINT8 HeaderType = Config[0x0E];
  Say(u"Header Type(%02x):    %E%02x%N, ", 0x0E, UINTN(HeaderType));
  // Bit 7 is separate from the layout type in the low seven bits: 0x81 prints as a multi-function
  // P2P bridge. The type is compared with 2 before it indexes kTypes, since larger values have no
  // entry.
  Say((HeaderType & 0x80) != 0 ? u"Multi-function, " : u"Single function, ");
  constexpr const CHAR16 *kTypes[] = {u"PCI device\r\n", u"P2P bridge\r\n", u"CardBus bridge\r\n"};
  Say((HeaderType & 0x7F) <= 2 ? kTypes[HeaderType & 0x7F] : u"Reserved\r\n");
  Say(u"Class: ");
  // The class code occupies the three bytes from offset 9, right after the revision ID.
  PrintPciClass(Config + 9, TRUE);
  Say(u"\r\n");
}
