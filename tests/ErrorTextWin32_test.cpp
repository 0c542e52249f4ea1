// Windows: the system's error texts as the launcher's messages use them.
#include <gtest/gtest.h>

#include <string>

#include "ErrorText.h"
#include "Kernel.h"

namespace {

TEST(ErrorTextWin32, ErrorTextIsOneLineWithoutItsLineEnd) {
    for (unsigned long dwError : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                  ERROR_SHARING_VIOLATION, ERROR_BAD_EXE_FORMAT}) {
        const std::string text = PlatformErrorText(dwError);
        EXPECT_FALSE(text.empty()) << dwError;
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << dwError << ": " << text;
        if (!text.empty()) {
            EXPECT_NE(' ', text.back()) << dwError << ": '" << text << "'";
        }
    }
    EXPECT_NE(PlatformErrorText(ERROR_FILE_NOT_FOUND), PlatformErrorText(ERROR_ACCESS_DENIED));
    // A code the system has no text for still says which code it was.
    EXPECT_EQ("error 3735928559", PlatformErrorText(0xDEADBEEFul));
}

}  // namespace
