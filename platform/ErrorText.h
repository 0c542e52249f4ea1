// The text of an error code, for the messages the launcher writes.
#pragma once

#include <string>

/// Human-readable text for an error code as GetLastError returns it (the platform's own codes
/// of RunControl.h and RunOutput.h included), in one line without a line end.
std::string PlatformErrorText(unsigned long dwError);
