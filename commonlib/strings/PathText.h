// Clean-up of shell path text in place: dropping the last element and normalising separators,
// "." and ".." elements.
#pragma once

#include "uefi/Base.h"

// Cuts Path after its last separator, keeping the separator. Separators are a '\' that is not
// the final character and a ':' followed by a character other than '\' and NUL. TRUE when
// something was cut; FALSE for a NULL Path or one without such a separator.
BOOLEAN TrimLastPathElement(CHAR16 *Path);

// Rewrites Path in place and returns it (NULL for NULL): '/' becomes '\', doubled '\' are
// merged, "\.\" becomes "\", a final "\." loses its '.', and each "\.." followed by '\' or the
// end removes the element before it. A ".." followed by any other character ("\a\..x") stops the
// clean-up of ".." there.
CHAR16 *NormalizePath(CHAR16 *Path);
