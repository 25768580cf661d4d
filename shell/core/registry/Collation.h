// The shell-wide Unicode collation: the one instance every case-insensitive name comparison of
// the shell uses.
#pragma once

#include "uefi/protocol/UnicodeCollation.h"

// The bound instance; NULL until BindUnicodeCollation found one.
extern EFI_UNICODE_COLLATION2_PROTOCOL *gShellCollation;

// Binds the collation: the first instance in the system, or the first whose languages match
// "PlatformLang" when that is set. EFI_UNSUPPORTED when the system has none.
EFI_STATUS BindUnicodeCollation();

// Case-insensitive comparison of A and B with the bound collation (bound on first use); without
// any collation in the system, ASCII letters are folded.
INTN StriColl(const CHAR16 *A, const CHAR16 *B);

// Whether Text matches the wildcard Pattern with the bound collation; before one is bound, whether
// the two are equal without case.
BOOLEAN MetaiMatch(const CHAR16 *Text, const CHAR16 *Pattern);
