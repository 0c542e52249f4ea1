// Processes under the Windows names: CreateProcessA over the child-starting piece, the exit
// code, and the end at once.
#include "Process-posix.h"

#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "ChildProcess-posix.h"
#include "CommandLine.h"
#include "HandleTable-posix.h"
#include "LastError-posix.h"
#include "ProgramSearch-posix.h"

namespace {

BOOL Fail(DWORD dwError) {
    SetLastError(dwError);
    return FALSE;
}

}  // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    if (lpProcessInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    try {
        CHILDREQUEST request;
        request.args = SplitCommandLine(lpCommandLine);
        if (lpApplicationName != nullptr) {
            if (request.args.empty()) request.args.push_back(lpApplicationName);
            request.candidates.push_back(lpApplicationName);
        } else {
            if (request.args.empty()) return Fail(ERROR_INVALID_PARAMETER);
            request.candidates = ProgramCandidates(request.args[0]);
        }
        request.pszDirectory = lpCurrentDirectory;
        if (lpCurrentDirectory != nullptr) {
            // A relative program path names a file as seen from here, not from the child's
            // new directory.
            char szHere[4096];
            if (getcwd(szHere, sizeof szHere) != nullptr)
                for (std::string& candidate : request.candidates)
                    if (candidate[0] != '/') candidate = std::string(szHere) + "/" + candidate;
        }
        if (dwCreationFlags & BELOW_NORMAL_PRIORITY_CLASS) {
            if (const DWORD dwError = LowerPriorityNice(&request.nNice)) return Fail(dwError);
            request.bLowerPriority = true;
        }
        request.bNewGroup = (dwCreationFlags & CREATE_NEW_PROCESS_GROUP) != 0;
        DESCRIPTOR devNull;
        if (const DWORD dwError = SetChildStandardHandles(lpStartupInfo, &request, &devNull))
            return Fail(dwError);
        return StartChild(request, lpProcessInformation) ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    if (pProcess == nullptr || lpExitCode == nullptr)
        return Fail(pProcess == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    *lpExitCode = ProcessHasEnded(*pProcess) ? pProcess->m_dwExitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT) {
    return SignalChild(hProcess, SIGKILL) ? TRUE : FALSE;
}
