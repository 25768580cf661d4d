// Which keys reach an editor's Ctrl-letter commands, and which modifiers stop a key from being
// typed: Shift only chooses the character.
#include "shell/debug/editorcommon/EditorScreen.h"

#include <gtest/gtest.h>

namespace {

// The zeroed structure leaves the remaining key state empty, so a case differs from the others
// only in what it passes here.
EFI_KEY_DATA Key(CHAR16 Char, UINT32 Shift, UINT16 Scan = SCAN_NULL) {
  EFI_KEY_DATA K = {};
  K.Key.ScanCode = Scan;
  K.Key.UnicodeChar = Char;
  K.KeyState.KeyShiftState = Shift;
  return K;
}

constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;

// Slot 19 is S, the 19th letter, reached by letter with Ctrl or by character 0x13 with no
// modifier. The cases expecting 0 sit just outside those two paths: a plain letter lacks Ctrl, a
// digit is no letter, and a second modifier fails IsOnlyControl. Shift with 0x09 fails both, so
// Shift+Tab does not run the command of slot 9.
TEST(EditorKeys, CtrlLettersAndControlCharactersSelectTheSameSlot) {
  struct Case {
    const char *What;
    EFI_KEY_DATA Key;
    UINTN Slot;
  } Cases[] = {
      {"Ctrl+s from a console with shift state", Key(u's', kValid | EFI_LEFT_CONTROL_PRESSED), 19},
      {"RCtrl+S", Key(u'S', kValid | EFI_RIGHT_CONTROL_PRESSED), 19},
      {"the control character 0x13 without state", Key(0x13, 0), 19},
      {"the control character with the valid bit alone", Key(0x13, kValid), 19},
      {"Enter reaches slot 13", Key(0x0D, kValid), 13},
      {"a plain letter selects none", Key(u's', kValid), 0},
      {"Ctrl+Alt+s selects none",
       Key(u's', kValid | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED), 0},
      {"Ctrl+Shift+s selects none",
       Key(u'S', kValid | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED), 0},
      {"Ctrl with a digit selects none", Key(u'1', kValid | EFI_LEFT_CONTROL_PRESSED), 0},
      {"Shift with a control character selects none", Key(0x09, kValid | EFI_LEFT_SHIFT_PRESSED),
       0},
  };
  for (const Case &C : Cases) {
    // The slot is computed from the key alone, so no command table has to be loaded first. The
    // text names the failing case.
    EXPECT_EQ(ControlKeySlot(C.Key), C.Slot) << C.What;
  }
}

TEST(EditorKeys, OnlyCtrlAltLogoMenuAndSysReqAreCommandModifiers) {
  EXPECT_FALSE(HasCommandModifier(kValid));
  EXPECT_FALSE(HasCommandModifier(kValid | EFI_LEFT_SHIFT_PRESSED));
  EXPECT_FALSE(HasCommandModifier(kValid | EFI_RIGHT_SHIFT_PRESSED));
  // Bits without the valid bit say nothing.
  EXPECT_FALSE(HasCommandModifier(EFI_LEFT_CONTROL_PRESSED));
  // Each modifier is tried alone and together with Shift, because Shift must neither count as a
  // command modifier nor hide one that does.
  for (UINT32 Bit : {EFI_LEFT_CONTROL_PRESSED, EFI_RIGHT_CONTROL_PRESSED, EFI_LEFT_ALT_PRESSED,
                     EFI_RIGHT_ALT_PRESSED, EFI_LEFT_LOGO_PRESSED, EFI_RIGHT_LOGO_PRESSED,
                     EFI_MENU_KEY_PRESSED, EFI_SYS_REQ_PRESSED}) {
    EXPECT_TRUE(HasCommandModifier(kValid | Bit)) << Bit;
    EXPECT_TRUE(HasCommandModifier(kValid | EFI_LEFT_SHIFT_PRESSED | Bit)) << Bit;
  }
}

TEST(EditorKeys, TheBarAttributeSwapsForegroundAndBackground) {
  // This pair and 0x70 below are each other's inverse, since neither uses the intensity bit. 0x1F
  // does, and its result keeps only the low three bits of the foreground.
  EXPECT_EQ(InverseAttribute(0x07), 0x70u);
  EXPECT_EQ(InverseAttribute(0x1F), 0x71u); // bright white on blue: white text becomes grey
  EXPECT_EQ(InverseAttribute(0x70), 0x07u);
}

} // namespace
