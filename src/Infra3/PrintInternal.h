// Internal pieces of the print facility, reachable for its tests.
#pragma once

namespace Kavro {
namespace Infra {
namespace PrintInternal {

// Writes "[", the name cut to maxLen, "] " without a terminating zero; returns
// the count written. The buffer holds maxLen + 3 bytes.
int formatModuleTag(const char* name, char* buffer, int maxLen);

// Appends the text to the log file; 0, or -1 when the file cannot be opened.
int writeLogFile(const char* text, int length);

// Closes the log file and forgets its byte count, as at program start.
void resetLogFileState();

} // namespace PrintInternal
} // namespace Infra
} // namespace Kavro
