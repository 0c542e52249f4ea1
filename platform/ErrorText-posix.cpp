// POSIX: the errno texts, and those of the platform's own codes.
#include "ErrorText.h"

#include <climits>
#include <cstring>

#include "RunControl.h"
#include "RunOutput.h"

namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns the text); take either.
[[maybe_unused]] std::string ErrorText(int nResult, const char* pszBuffer, unsigned long dwError) {
    if (nResult != 0) return "Unknown error " + std::to_string(dwError);
    return pszBuffer;
}
[[maybe_unused]] std::string ErrorText(const char* pszResult, const char*, unsigned long) {
    return pszResult;
}

}  // namespace

std::string PlatformErrorText(unsigned long dwError) {
    if (dwError == PLATFORM_ERROR_STEP_NOT_CREATED)
        return "Slurm did not create a job step for it (srun says why)";
    if (dwError == PLATFORM_ERROR_PLACE_LOST) return "its node was lost";
    if (dwError == PLATFORM_ERROR_OUTPUT_NOT_REGULAR)
        return "its output file is not a regular file (a FIFO, a socket or a device)";
    if (dwError > static_cast<unsigned long>(INT_MAX))
        return "Unknown error " + std::to_string(dwError);
    char szBuffer[256] = "";
    return ErrorText(strerror_r(static_cast<int>(dwError), szBuffer, sizeof szBuffer), szBuffer,
                     dwError);
}
