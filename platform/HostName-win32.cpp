// Windows: the DNS host name, or the NetBIOS name where there is none.
#include "HostName.h"

#include "Kernel.h"

std::string PlatformHostName() {
    char szName[256];
    DWORD nSize = sizeof szName;
    if (GetComputerNameExA(ComputerNameDnsHostname, szName, &nSize) && nSize > 0)
        return std::string(szName, nSize);
    // Without TCP/IP there is no DNS name; the NetBIOS name still names the machine.
    nSize = sizeof szName;
    if (GetComputerNameA(szName, &nSize) && nSize > 0) return std::string(szName, nSize);
    return "localhost";
}
