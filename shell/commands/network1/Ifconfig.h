// ifconfig's records: the request of one run, the interfaces it acts on and the words of -s,
// with the routines that collect, list, renew and set them.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/protocol/Ip4Config2.h"
#include "uefi/protocol/Shell.h"

// A word of the -s value.
struct IfconfigArgument {
  IfconfigArgument *Next;
  CHAR16 *Text; // pool
};

enum class IfconfigOperation : UINT32 { None = 0, List = 1, Set = 2, Renew = 3 };

// One interface with the IPv4 service binding, as read when the command started (zero-filled
// pool sized for its DNS servers).
struct IfconfigInterface {
  EFI_HANDLE Handle;
  ListLink Link;
  EFI_IP4_CONFIG2_PROTOCOL *Config;
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info; // pool, with its route table behind it
  UINT32 Policy;
  UINT32 DnsCount;
  EFI_IPv4_ADDRESS Dns[1]; // DnsCount of them
};

struct IfconfigRequest {
  ListLink Interfaces; // IfconfigInterface records
  IfconfigOperation Operation;
  CHAR16 *InterfaceName;       // pool; NULL for every interface
  IfconfigArgument *Arguments; // the words after the interface name of -s
};

// The words of Text cut at every blank (two blanks in a row give an empty word); NULL for an
// empty text or without memory (*OutOfMemory then TRUE).
IfconfigArgument *SplitAtBlanks(const CHAR16 *Text, BOOLEAN *OutOfMemory);
// Frees a word list; NULL is ignored.
VOID FreeArgumentList(IfconfigArgument *List);

// Appends to List a record for each interface named Name (every interface when Name is NULL;
// only the first match otherwise). EFI_SUCCESS with an empty list when none matches; the
// failure of a lookup, a protocol or a GetData otherwise (records read so far stay).
EFI_STATUS CollectInterfaces(const CHAR16 *Name, ListLink *List);
// Frees every record of List.
VOID FreeInterfaces(ListLink *List);

// Prints Size bytes of a hardware address as hexadecimal pairs between colons, then a line end.
VOID PrintMacAddress(const UINT8 *Bytes, UINT32 Size);

// How a word of -s fares against the words before it: accepted, or skipped as a duplicate, a
// conflict or an unknown word. Reset forgets the words seen and returns Accepted.
enum class SubcommandCheck : UINT32 { Accepted = 0, Duplicate = 1, Conflict = 2, Unknown = 3 };
SubcommandCheck CheckSubcommandWord(const CHAR16 *Word, BOOLEAN Reset);

// The three operations over the collected interfaces.
SHELL_STATUS ListInterfaces(IfconfigRequest &Request);
SHELL_STATUS RenewInterfaces(IfconfigRequest &Request);
SHELL_STATUS SetInterfaceConfig(IfconfigRequest &Request);
