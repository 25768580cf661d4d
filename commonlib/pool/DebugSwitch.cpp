// The debug switch read from the image's build settings.
#include "commonlib/pool/DebugSwitch.h"

BOOLEAN IsDebugCodeOn() {
  return (DebugSwitchBits & 0x04) != 0 ? TRUE : FALSE;
}
