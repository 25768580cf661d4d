// Creating the hosted platform: the core tables and members, then every area's services.
//
// CreatePlatform(Config) builds the core (CreateCorePlatform in platform/core: the RAM, the
// tables and the core members) and then calls StartPlatformServices, the list in which every
// other area plugs in its members with one line. Calling CreatePlatform again tears the previous
// platform down first (unit tests build a fresh one per test), so every area's install function
// must reset its own state.
#pragma once

#include "platform/core/Platform.h"

namespace platform {

// Builds the platform (tearing down a previous one) with every area's services and returns it.
// Console output goes to standard output as UTF-8 until the console area replaces it. Ends the
// process with a message when the RAM cannot be reserved.
Platform &CreatePlatform(const PlatformConfig &Config = {});

// Called by CreatePlatform after the core members are in place: each platform area installs its
// services here (Startup.cpp, one line per area).
void StartPlatformServices(Platform &P);

} // namespace platform
