// The Windows side of the platform extras: the wait's handle limit and error texts.
#include <gtest/gtest.h>

#include <string>

#include "Kernel.h"

namespace {

TEST(PlatformExtrasWin32, OneWaitCoversAtMostTheSystemsLimit) {
    EXPECT_EQ(64u, PlatformMaxWaitHandles());

    // The limit is real: one handle more and the wait refuses.
    HANDLE ahEvents[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : ahEvents) h = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(PlatformMaxWaitHandles(), ahEvents, FALSE, 0));
    EXPECT_EQ(WAIT_FAILED,
              WaitForMultipleObjects(PlatformMaxWaitHandles() + 1, ahEvents, FALSE, 0));
    for (HANDLE h : ahEvents) CloseHandle(h);
}

TEST(PlatformExtrasWin32, ErrorTextIsOneLineWithoutItsLineEnd) {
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
