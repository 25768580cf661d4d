// Choosing the best language of a supported-language list for a series of candidates.
#pragma once

#include "uefi/Base.h"

// Returns a new pool copy (the caller releases it) of the supported language that best matches
// the first matching candidate, or NULL when none matches or the copy cannot be obtained. The
// candidates (ASCII) follow Iso639Mode and end with a NULL.
//  - RFC 4646 mode (Iso639Mode FALSE): SupportedLanguages8 is a ';'-separated list of tags; a
//    candidate (up to its first ';') matches an entry that begins with it; on a miss its last
//    subtag is dropped and the list searched again. The result is the whole entry.
//  - ISO 639-2 mode: SupportedLanguages8 is a run of 3-letter codes; the candidate's first three
//    letters are compared with each code; the result is the code.
// An empty candidate never matches.
CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *SupportedLanguages8, BOOLEAN Iso639Mode, ...);
