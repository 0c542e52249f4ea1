// Job records and singly linked job lists. Plain records, allocated zero-filled on
// the run-time heap and released explicitly. Lists add at the head: they are stacks.
#pragma once

#include "Kernel.h"

/// Where a run's try stands. All zero is a run waiting on todo.
enum TRYSTATE : int {
    TRY_WAITING = 0,     // on todo: no try, or a failed one that is to be tried again
    TRY_PREPARED,        // taken for its start; nothing of it runs yet
    TRY_HELD,            // made by the platform, waiting to be let go
    TRY_RUNNING,         // its process runs
    TRY_ASKED_TO_END,    // asked to end, within its grace period
    TRY_ENDED_FOR_GOOD,  // ended outright; its end is still to be taken
};

/// Why a try ended, or is being ended.
enum TRYEND : int {
    TRYEND_NONE = 0,
    TRYEND_EXITED,       // it exited by itself with an exit code
    TRYEND_SIGNAL,       // a signal it was not sent by us ended it
    TRYEND_TIMED_OUT,    // its time was up
    TRYEND_INTERRUPTED,  // the sweep was interrupted while it ran
    TRYEND_NOT_STARTED,  // it never ran
    TRYEND_PLACE_LOST,   // the place it ran in was lost with it (a node of an allocation)
};

/// One solver run.
struct PROCJOB {
    char* pszProgram;              // owned copy of the program's file name; also the window title
    char* pszCmdLine;              // owned, writable copy of the full command line
    STARTUPINFOA startupInfo;      // filled by CreateJob; lpTitle points at pszProgram
    PROCESS_INFORMATION procInfo;  // filled by process creation; all zero before
    void* pExtra1;                 // owned heap block or null, released by DestroyJob
    void* pExtra2;                 // the same
    char* pszDirectory;            // owned: the run's own folder, its current directory; null:
                                   // the launcher's
    char* pszLogCommand;           // owned: the job log's Command where it is not pszCmdLine (the
                                   // parameters the command line does not show); null: pszCmdLine
    int nIndex;                    // 0-based position of the wavelength in the list
    float fWavelength;             // the job's wavelength in single precision
    // The current try, kept by the scheduler for retries, time limits and the job log.
    int nTries;                  // tries started, the current one included
    TRYSTATE eTryState;          // where the current try stands
    TRYEND eTryEnd;              // why it ended, or is being ended; TRYEND_NONE while it runs on
    unsigned long dwStartError;  // why it could not start (for TRYEND_NOT_STARTED), else 0
    unsigned int nSlotGroup;     // the group of slots the try runs in
    int nPlacesLost;             // tries lost with their place: they use up no retry
    long long nStartUnixMs;      // when the try started, Unix time in milliseconds
    long long nStartSteadyNs;    // the same on the steady clock, for run time and time limit
    long long nDeadlineNs;       // steady time of its time limit, or of the end of the grace it
                                 // was given to end in; 0: none
};

/// One list element; pJob is never null.
struct JOBNODE {
    JOBNODE* pNext;
    PROCJOB* pJob;
};

/// List header; all zero is the empty list. nCount equals the number of nodes as long
/// as the list is changed only through JobListAdd and JobListRemove.
struct JOBLIST {
    JOBNODE* pHead;
    unsigned int nCount;
};

/// New zero-filled job with copies of both strings and startupInfo filled
/// (hidden window when bHide). Null when memory runs out (nothing is leaked).
PROCJOB* CreateJob(bool bHide, const char* pszProgram, const char* pszCmdLine, void* pExtra1,
                   void* pExtra2);
/// Gives the job its own folder (a copy of pszDirectory). False when memory runs out; the job
/// keeps the folder it had.
bool SetJobDirectory(PROCJOB* pJob, const char* pszDirectory);
/// Gives the job a job-log Command of its own (a copy). False when memory runs out; the job
/// keeps the one it had.
bool SetJobLogCommand(PROCJOB* pJob, const char* pszLogCommand);
/// The Command that the job log holds for the job.
inline const char* JobLogCommand(const PROCJOB& job) {
    return job.pszLogCommand != nullptr ? job.pszLogCommand : job.pszCmdLine;
}
/// Releases the job's strings, extra blocks and the record; null does nothing.
/// Handles in procInfo are not closed.
void DestroyJob(PROCJOB* pJob);
/// Links a new node carrying pJob in front of the head; nCount is not touched.
/// Returns false (list unchanged) when the node cannot be allocated.
bool ListInsertHead(JOBLIST* pList, PROCJOB* pJob);
/// Unlinks and releases pNode, returning its job; null (list unchanged) when pNode is
/// not on the list. nCount is not touched.
PROCJOB* ListUnlink(JOBLIST* pList, JOBNODE* pNode);
/// ListInsertHead, then nCount + 1 when the node was linked.
bool JobListAdd(JOBLIST* pList, PROCJOB* pJob);
/// ListUnlink, then nCount - 1 when a job came back.
PROCJOB* JobListRemove(JOBLIST* pList, JOBNODE* pNode);
