// A run's standard handles on Windows (platform/RunOutput-win32.cpp), handed to a real
// process as the launcher hands them to a solver.
#include <gtest/gtest.h>

#include <string>

#include "ErrorText.h"
#include "Kernel.h"
#include "RunOutput.h"
#include "support/TempDir.h"

namespace {

class RunOutputWin32 : public ::testing::Test {
protected:
    /// Runs the helper that writes out and err (and copies its input after out) with these
    /// standard handles, without a window; its exit code.
    DWORD Run(const std::string& out, const std::string& err, HANDLE hIn, HANDLE hOut,
              HANDLE hErr) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = hIn;
        startup.hStdOutput = hOut;
        startup.hStdError = hErr;
        std::string command = std::string("\"") + WRITE_OUTPUT_PATH + "\" " + out + " " + err;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, PlatformNoWindowFlags(),
                            nullptr, nullptr, &startup, &info)) {
            ADD_FAILURE() << "cannot start " << command << ": "
                          << PlatformErrorText(GetLastError());
            return 0xDEAD;
        }
        CloseHandle(info.hThread);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, kEndMs));
        DWORD code = 0xDEAD;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        return code;
    }

    static bool Inheritable(HANDLE h) {
        DWORD flags = 0;
        return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
    }

    static constexpr DWORD kEndMs = 60000;  // gives up only on a hang
    TempDir dir;
};

TEST_F(RunOutputWin32, FreshOutputReplacesTheFileAndInputEndsAtOnce) {
    WriteWholeFile(dir / "out.txt", "an older and longer output\n");
    const HANDLE hOut = PlatformOpenRunOutput(dir.File("out.txt"), false);
    ASSERT_NE(nullptr, hOut) << PlatformErrorText(GetLastError());
    const HANDLE hErr = PlatformOpenRunOutput(dir.File("err.txt"), false);  // missing yet
    ASSERT_NE(nullptr, hErr) << PlatformErrorText(GetLastError());
    const HANDLE hIn = PlatformOpenNullInput();
    ASSERT_NE(nullptr, hIn) << PlatformErrorText(GetLastError());
    EXPECT_TRUE(Inheritable(hOut));
    EXPECT_TRUE(Inheritable(hErr));
    EXPECT_TRUE(Inheritable(hIn));
    EXPECT_EQ(static_cast<unsigned long>(CREATE_NO_WINDOW), PlatformNoWindowFlags());

    EXPECT_EQ(0u, Run("out-line", "err-line", hIn, hOut, hErr));
    CloseHandle(hIn);
    CloseHandle(hErr);
    CloseHandle(hOut);
    // Nothing after the output line: the null device gave the run no input.
    EXPECT_EQ("out-line\n", ReadWholeFile(dir / "out.txt"));
    EXPECT_EQ("err-line\n", ReadWholeFile(dir / "err.txt"));
}

TEST_F(RunOutputWin32, AppendedOutputNeverWritesOverAnotherWriter) {
    WriteWholeFile(dir / "out.txt", "first\n");
    // Two handles on one file, as a run's output and error (or two tries) may have.
    const HANDLE hOne = PlatformOpenRunOutput(dir.File("out.txt"), true);
    ASSERT_NE(nullptr, hOne) << PlatformErrorText(GetLastError());
    const HANDLE hTwo = PlatformOpenRunOutput(dir.File("out.txt"), true);
    ASSERT_NE(nullptr, hTwo) << PlatformErrorText(GetLastError());
    const HANDLE hIn = PlatformOpenNullInput();
    ASSERT_NE(nullptr, hIn) << PlatformErrorText(GetLastError());

    EXPECT_EQ(0u, Run("a", "b", hIn, hOne, hTwo));
    // The user can read the file while the handles are open.
    EXPECT_EQ("first\na\nb\n", ReadWholeFile(dir / "out.txt"));
    EXPECT_EQ(0u, Run("c", "d", hIn, hOne, hOne));
    CloseHandle(hIn);
    CloseHandle(hTwo);
    CloseHandle(hOne);
    EXPECT_EQ("first\na\nb\nc\nd\n", ReadWholeFile(dir / "out.txt"));
}

TEST_F(RunOutputWin32, FailureGivesNullAndTheSystemsError) {
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "afresh");
        SetLastError(0);
        EXPECT_EQ(nullptr, PlatformOpenRunOutput(dir.File("missing\\out.txt"), append));
        EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    }
}

}  // namespace
