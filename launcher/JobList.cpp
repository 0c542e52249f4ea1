// Job records and job lists: plain records on the run-time heap.
#include "JobList.h"

#include <cstdlib>

#include "Allocation.h"

using launcher::AllocateZeroed;
using launcher::DuplicateString;

PROCJOB* CreateJob(bool bHide, const char* pszProgram, const char* pszCmdLine, void* pExtra1,
                   void* pExtra2) {
    PROCJOB* pJob = static_cast<PROCJOB*>(AllocateZeroed(1, sizeof(PROCJOB)));
    if (pJob == nullptr) return nullptr;
    pJob->pszProgram = DuplicateString(pszProgram);
    pJob->pszCmdLine = DuplicateString(pszCmdLine);
    if (pJob->pszProgram == nullptr || pJob->pszCmdLine == nullptr) {
        // The caller keeps the extra blocks: they were never handed over.
        std::free(pJob->pszProgram);
        std::free(pJob->pszCmdLine);
        std::free(pJob);
        return nullptr;
    }
    pJob->pExtra1 = pExtra1;
    pJob->pExtra2 = pExtra2;

    STARTUPINFOA& si = pJob->startupInfo;
    si.cb = sizeof(STARTUPINFOA);
    si.lpTitle = pJob->pszProgram;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = bHide ? SW_HIDE : SW_SHOW;
    return pJob;
}

bool SetJobDirectory(PROCJOB* pJob, const char* pszDirectory) {
    char* pszCopy = DuplicateString(pszDirectory);
    if (pszCopy == nullptr) return false;
    std::free(pJob->pszDirectory);
    pJob->pszDirectory = pszCopy;
    return true;
}

bool SetJobLogCommand(PROCJOB* pJob, const char* pszLogCommand) {
    char* pszCopy = DuplicateString(pszLogCommand);
    if (pszCopy == nullptr) return false;
    std::free(pJob->pszLogCommand);
    pJob->pszLogCommand = pszCopy;
    return true;
}

void DestroyJob(PROCJOB* pJob) {
    if (pJob == nullptr) return;
    std::free(pJob->pszDirectory);
    std::free(pJob->pszLogCommand);
    std::free(pJob->pszProgram);
    std::free(pJob->pszCmdLine);
    std::free(pJob->pExtra1);
    std::free(pJob->pExtra2);
    std::free(pJob);
}

bool ListInsertHead(JOBLIST* pList, PROCJOB* pJob) {
    JOBNODE* pNode = static_cast<JOBNODE*>(AllocateZeroed(1, sizeof(JOBNODE)));
    if (pNode == nullptr) return false;
    pNode->pJob = pJob;
    pNode->pNext = pList->pHead;
    pList->pHead = pNode;
    return true;
}

PROCJOB* ListUnlink(JOBLIST* pList, JOBNODE* pNode) {
    // A pseudo-node in front of the head makes removing the head an ordinary case.
    JOBNODE root = {pList->pHead, nullptr};
    PROCJOB* pJob = nullptr;
    for (JOBNODE *pPrev = &root, *pCur = root.pNext; pCur != nullptr;
         pPrev = pCur, pCur = pCur->pNext) {
        if (pCur == pNode) {
            pJob = pCur->pJob;
            pPrev->pNext = pCur->pNext;
            std::free(pCur);
            break;
        }
    }
    pList->pHead = root.pNext;
    return pJob;
}

bool JobListAdd(JOBLIST* pList, PROCJOB* pJob) {
    if (!ListInsertHead(pList, pJob)) return false;
    ++pList->nCount;
    return true;
}

PROCJOB* JobListRemove(JOBLIST* pList, JOBNODE* pNode) {
    PROCJOB* pJob = ListUnlink(pList, pNode);
    if (pJob != nullptr) --pList->nCount;
    return pJob;
}
