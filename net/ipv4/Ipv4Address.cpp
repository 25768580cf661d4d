// Address checks shared by the configuration service and the datapath.
#include "commonlib/netaddr/NetAddress.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/NicIdentity.h"

BOOLEAN IsValidStationAddress(UINT32 Address, UINT32 Mask) {
  if (Mask == 0) {
    return Address == 0;
  }
  if (FindNetmaskPrefixLength(Mask) == 33) {
    return FALSE;
  }
  UINTN Class = ClassifyIp4Address(Address);
  if (Class > 3) {
    return FALSE;
  }
  return IsValidUnicastIp4(Address, Mask);
}
