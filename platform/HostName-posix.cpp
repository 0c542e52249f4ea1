// POSIX: the host name the system gives.
#include "HostName.h"

#include <unistd.h>

std::string PlatformHostName() {
    char szName[256] = "";
    // A name that fills the buffer may have lost its terminator.
    if (gethostname(szName, sizeof szName - 1) != 0 || szName[0] == '\0') return "localhost";
    return szName;
}
