// mode on the shell image over the scripted console's modes, in both image forms.
#include "tests/bcfg/BcfgFixture.h"

#include <string>

namespace {

using bcfgtest::ExpectContains;

// The last screen dump's header: "COLUMNSxROWS".
std::string LastScreenSize(const std::string &Screens) {
  // Searching from the end finds the newest dump, so earlier screens don't matter. The 10 added
  // below is the length of the "== screen " prefix.
  size_t At = Screens.rfind("== screen ");
  if (At == std::string::npos) {
    return "";
  }
  std::string Rest = Screens.substr(At + 10);
  // The size ends at the next blank; with no blank after it, the whole rest of the text would come
  // back.
  return Rest.substr(0, Rest.find(' '));
}

TEST(Debug1Commands, ModeListsTheConsoleModesAndSetsOneBySize) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume,
                                               "fs0:\n"
                                               "mode\n"
                                               "mode 81 25\n"
                                               "mode x 2y\n"
                                               "mode 80\n"
                                               "mode 80 25 1\n"
                                               "mode 80 50\n"
                                               "mode\n");
    // The star marks the current mode, and the other row keeps its padding blanks, so the match is
    // exact down to trailing spaces.
    ExpectContains(S.Transcript, "mode\nAvailable modes for console output device.\n"
                                 "  Col    80 Row    25  *\n"
                                 "  Col    80 Row    50   \n");
    ExpectContains(S.Transcript, "mode 81 25\nmode: No matching mode found to set\n");
    // Both bad arguments are reported before the command gives up, hence three messages from one
    // line.
    ExpectContains(S.Transcript, "mode x 2y\nmode: Invalid argument - 'x'\n"
                                 "mode: Invalid argument - '2y'\n"
                                 "mode: No matching mode found to set\n");
    ExpectContains(S.Transcript, "mode 80\nmode: Too few arguments.\n");
    ExpectContains(S.Transcript, "mode 80 25 1\nmode: Too many arguments.\n");
    // Only the moved star tells this listing from the first one.
    ExpectContains(S.Transcript, "Available modes for console output device.\n"
                                 "  Col    80 Row    25   \n"
                                 "  Col    80 Row    50  *\n");
    // Checks the console's real size, not just the listing.
    EXPECT_EQ(LastScreenSize(S.Screens), "80x50");
  }
}

} // namespace
