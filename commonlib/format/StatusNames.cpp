// Texts of the status codes for the %r conversion: warnings by value, errors by code - 1.
#include "commonlib/format/StatusNames.h"

namespace {

// Turns a status into constant text by its error bit: without the bit the value itself indexes the
// warning table, with it the remaining code less one indexes the error table. NULL tells the %r
// conversion to print hexadecimal instead.
const CHAR8 *const kWarningNames[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Warning File System",
    "Warning Reset Required",
};

const CHAR8 *const kErrorNames[] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
    "IP Address Conflict",  "HTTP Error",
};

// The lookup's literal bounds 7 and 35 rest on these sizes, so a new name changes both.
static_assert(sizeof(kWarningNames) / sizeof(kWarningNames[0]) == 8);
static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == 35);

} // namespace

const CHAR8 *LookUpStatusName(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    EFI_STATUS Code = Status & ~MAX_BIT;
    // Code 0 must be refused, or Code - 1 would wrap. Code 14 reads entry 13, "Not Found".
    if (Code >= 1 && Code <= 35) {
      return kErrorNames[Code - 1];
    }
    return nullptr;
  }
  return Status <= 7 ? kWarningNames[Status] : nullptr;
}
