// Tests: the start-up record of a program run in a hidden window, as the launcher's runs with
// --hidden are.
#pragma once

#include "Kernel.h"

namespace testsupport {

inline STARTUPINFOA HiddenWindowStartup() {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    return startup;
}

}  // namespace testsupport
