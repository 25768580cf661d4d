// The runner's setup options: dynamic PCD tokens, the PCD write log, the status code log, the
// firmware UI, the controller doubles and the images security refuses.
#include "platform/bootmanager/BootManager.h"
#include "platform/controllerdoubles/ControllerDoubles.h"
#include "platform/images/ImageServices.h"
#include "platform/pcd/PcdStandIn.h"
#include "platform/runner/Options.h"
#include "platform/statuscode/StatusCode.h"

namespace platform {

// Takes the setup options in two phases. While the command line is parsed, each option is checked
// and recorded in RunnerOptions; later the recorded values are handed to the PCD, status code,
// image and boot manager areas. When an option is stored, the return value only says whether the
// name belongs here, and Stored says whether its value was accepted. The controller doubles are a
// separate step because they need a Platform that already exists.
bool StoreSetupOption(const std::string &Name, const std::string &Value, RunnerOptions &O,
                      bool &Stored, std::string &Error) {
  Stored = false;
  if (Name != "--pcd" && Name != "--pcd-log" && Name != "--status-log" && Name != "--setup" &&
      Name != "--device" && Name != "--refuse-image") {
    return false;
  }
  if (Value.empty()) {
    Error = Name + " needs a non-empty value";
    return true;
  }
  if (Name == "--pcd") {
    // Check is a scratch configuration: parsing into it rejects a malformed value at once, while
    // the text itself is kept and parsed again by ApplySetupOptions.
    PcdConfig Check;
    if (!ParsePcdSetting(Value, Check, Error)) {
      return true;
    }
    O.PcdSettings.push_back(Value);
  } else if (Name == "--setup") {
    // Given twice, the last value wins, as for the two log paths; --pcd, --device and
    // --refuse-image append instead.
    O.SetupImage = Value;
  } else if (Name == "--device") {
    // KIND:ARGS names an identification double, checked when the doubles are made.
    if (Value.find(':') == std::string::npos && !IsControllerDoubleKind(Value)) {
      Error = "--device must be 'display' or 'usbhost', or KIND:ARGS of an identification "
              "double, not '" +
              Value + "'";
      return true;
    }
    O.Devices.push_back(Value);
  } else if (Name == "--refuse-image") {
    O.RefusedImages.push_back(Value);
  } else if (Name == "--pcd-log") {
    O.PcdLogPath = Value;
  } else {
    // Only --status-log gets here. A name added to the list at the top needs its own branch before
    // this one, or its value would end up in StatusLogPath.
    O.StatusLogPath = Value;
  }
  Stored = true;
  return true;
}

bool ApplySetupOptions(const RunnerOptions &O, std::string &Error) {
  PcdConfig Pcd;
  Pcd.LogPath = O.PcdLogPath;
  // The settings go into one Pcd in command-line order, so ConfigurePcd sees them all together
  // with the log path.
  for (const std::string &Setting : O.PcdSettings) {
    if (!ParsePcdSetting(Setting, Pcd, Error)) {
      return false;
    }
  }
  if (!ConfigurePcd(Pcd, Error)) {
    return false;
  }
  ConfigureStatusCode(O.StatusLogPath);
  ConfigureImageSecurity(O.RefusedImages);
  return ConfigureBootManager(O.SetupImage, Error);
}

bool AddDeviceDoubles(const RunnerOptions &O, Platform &P, std::string &Error) {
  for (const std::string &Kind : O.Devices) {
    // A kind with a colon is passed over without an error: "usbhost" reaches AddControllerDouble,
    // KIND:ARGS does not.
    if (Kind.find(':') == std::string::npos && !AddControllerDouble(P, Kind, Error)) {
      return false;
    }
  }
  return true;
}

void PrintSetupUsage(FILE *Out) {
  std::fprintf(Out,
               "Setup:\n"
               "  --pcd TOKEN=VALUE    a dynamic PCD token (21, 22, 30, 31, 35-38), repeatable\n"
               "  --pcd-log FILE       writes 'set TOKEN=VALUE' for every PCD write\n"
               "  --status-log FILE    writes every status code report, watchdog setting and\n"
               "                       ready-to-boot signal\n"
               "  --setup IMAGE        the firmware UI, in the firmware volume with the form\n"
               "                       renderer beside it; without IMAGE the boot manager runs\n"
               "  --device KIND        a controller double: 'display' (its output needs a\n"
               "                       recursive connect) or 'usbhost' (PCI class 0C 03);\n"
               "                       KIND:ARGS is an identification double (see above)\n"
               "  --refuse-image NAME  LoadImage answers EFI_SECURITY_VIOLATION for the image of\n"
               "                       that file name or firmware file GUID, which never starts\n");
}

} // namespace platform
