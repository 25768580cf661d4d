// What the image tests and their images share: the test bus protocols and the commands an
// image test takes in its load options.
#pragma once

#include "uefi/Base.h"

// A controller the test bus driver manages, and the children it creates on it.
inline constexpr EFI_GUID TEST_BUS_IO_PROTOCOL_GUID = {
    0x7e57b005, 0x41d2, 0x4c3a, {0x9b, 0x10, 0x5e, 0x61, 0x0a, 0x22, 0x73, 0x01}};
inline constexpr EFI_GUID TEST_CHILD_IO_PROTOCOL_GUID = {
    0x7e57c41d, 0x41d2, 0x4c3a, {0x9b, 0x10, 0x5e, 0x61, 0x0a, 0x22, 0x73, 0x02}};

// The children's interface: which slot of the bus the child sits in.
struct TEST_CHILD_IO_PROTOCOL {
  UINT32 Slot;
};

// Load options of the image test image.
enum : UINT32 {
  ImageTestExitWithData = 1,  // Exit(EFI_ABORTED) with the exit data u"bye" and 4 bytes 1 2 3 4
  ImageTestStartChild = 2,    // StartImage(Child): its status, after checking any exit data
  ImageTestExitParent = 3,    // Exit on the parent's handle must be refused
  ImageTestReturnWarning = 4, // return EFI_WARN_STALE_DATA
  ImageTestExitRaised = 5     // Exit(EFI_ABORTED) while at TPL_NOTIFY
};

struct IMAGE_TEST_OPTIONS {
  UINT32 Command;
  VOID *Child; // for ImageTestStartChild: the loaded child's image handle
};
