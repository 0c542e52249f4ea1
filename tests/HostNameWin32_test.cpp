// Windows: the machine's name for the job log.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ErrorText.h"
#include "HostName.h"
#include "Kernel.h"

namespace {

TEST(HostNameWin32, HostNameIsTheMachinesOwn) {
    const std::string name = PlatformHostName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(std::string::npos, name.find('\0'));

    // The NetBIOS name is derived from the host name: its first 15 characters, in capitals.
    char szNetBios[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD nSize = sizeof szNetBios;
    ASSERT_TRUE(GetComputerNameA(szNetBios, &nSize)) << PlatformErrorText(GetLastError());
    std::string upper = name.substr(0, MAX_COMPUTERNAME_LENGTH);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(szNetBios, nSize), upper) << "host name " << name;
}

}  // namespace
