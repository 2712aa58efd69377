// The per-thread last error and the process-wide registry of error texts.
#pragma once

#include "Infra3/FlexString.h"

namespace Kavro {
namespace Infra {

// Stores the code as the calling thread's last error; the slot's set result.
bool setLastError(int code);
// The calling thread's last error; 0 when it never set one.
int getLastError();

// Stores a copy of the text for the code, replacing an earlier one; a null text
// counts as empty. Always true.
bool registerErrorMessage(int code, const char* text);
bool registerErrorMessage(int code, const flex_string& text);

// The registered text, or an empty text. The pointer stays valid until the
// code's text is registered again.
const char* lookupErrorMessage(int code);
// Copies the same text into text.
void lookupErrorMessage(int code, flex_string& text);

} // namespace Infra
} // namespace Kavro
