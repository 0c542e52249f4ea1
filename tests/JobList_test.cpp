// Job records and job lists.
#include "JobList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FaultInjection.h"

namespace {

// The command lines of the jobs on a list, from the head.
std::vector<std::string> CommandLines(const JOBLIST& list) {
    std::vector<std::string> lines;
    for (const JOBNODE* pNode = list.pHead; pNode != nullptr; pNode = pNode->pNext)
        lines.push_back(pNode->pJob->pszCmdLine);
    return lines;
}

JOBNODE* NodeAt(const JOBLIST& list, int nPosition) {
    JOBNODE* pNode = list.pHead;
    while (nPosition-- > 0 && pNode != nullptr) pNode = pNode->pNext;
    return pNode;
}

// A list of jobs "A", "B", "C" added in that order; releases nodes and jobs when it goes.
class JobListTest : public ::testing::Test {
protected:
    struct JobStack {
        JOBLIST list = {};
        std::vector<PROCJOB*> jobs;

        JobStack() {
            for (const char* psz : {"A", "B", "C"}) {
                PROCJOB* pJob = CreateJob(false, "prog.exe", psz, nullptr, nullptr);
                if (pJob != nullptr) jobs.push_back(pJob);
                if (pJob == nullptr || !JobListAdd(&list, pJob))
                    ADD_FAILURE() << "cannot add " << psz;
            }
        }
        ~JobStack() {
            while (list.pHead != nullptr) ListUnlink(&list, list.pHead);
            for (PROCJOB* pJob : jobs) DestroyJob(pJob);
        }
        JobStack(const JobStack&) = delete;
        JobStack& operator=(const JobStack&) = delete;
    };

    JobStack m_stack;
    JOBLIST& m_list = m_stack.list;
    std::vector<PROCJOB*>& m_jobs = m_stack.jobs;
};

TEST(CreateJobTest, FillsTheStartupInformation) {
    for (bool bHide : {true, false}) {
        char szProgram[] = "velmor_tarsin.exe";
        char szCmdLine[] = "velmor_tarsin.exe 0.500000 0 -3";
        void* pExtra1 = std::malloc(16);
        void* pExtra2 = std::malloc(32);
        PROCJOB* pJob = CreateJob(bHide, szProgram, szCmdLine, pExtra1, pExtra2);
        ASSERT_NE(nullptr, pJob);

        // The job keeps copies: changing the caller's strings does not reach it.
        std::memset(szProgram, 'x', sizeof szProgram - 1);
        std::memset(szCmdLine, 'x', sizeof szCmdLine - 1);
        EXPECT_STREQ("velmor_tarsin.exe", pJob->pszProgram);
        EXPECT_STREQ("velmor_tarsin.exe 0.500000 0 -3", pJob->pszCmdLine);
        EXPECT_EQ(pExtra1, pJob->pExtra1);
        EXPECT_EQ(pExtra2, pJob->pExtra2);

        const STARTUPINFOA& si = pJob->startupInfo;
        EXPECT_EQ(sizeof(STARTUPINFOA), si.cb);
        EXPECT_EQ(pJob->pszProgram, si.lpTitle) << "the title is the job's own copy";
        EXPECT_EQ(static_cast<DWORD>(STARTF_USESHOWWINDOW), si.dwFlags);
        EXPECT_EQ(bHide ? SW_HIDE : SW_SHOW, si.wShowWindow) << "bHide " << bHide;
        EXPECT_EQ(nullptr, si.lpDesktop);
        EXPECT_EQ(nullptr, si.hStdInput);
        EXPECT_EQ(nullptr, si.hStdOutput);
        EXPECT_EQ(nullptr, si.hStdError);
        EXPECT_EQ(0u, si.dwX + si.dwY + si.dwXSize + si.dwYSize + si.dwFillAttribute);

        EXPECT_EQ(nullptr, pJob->procInfo.hProcess);
        EXPECT_EQ(nullptr, pJob->procInfo.hThread);
        EXPECT_EQ(0u, pJob->procInfo.dwProcessId);
        EXPECT_EQ(0, pJob->nIndex);
        EXPECT_EQ(0.0f, pJob->fWavelength);
        DestroyJob(pJob);  // releases both extra blocks: the leak checker would say otherwise
    }
}

TEST(CreateJobTest, OutOfMemoryGivesNullAndLeaksNothing) {
    // Each of the three allocations (record, program, command line) in turn.
    for (int nNth = 1; nNth <= 3; ++nNth) {
        classlib::CAllocationFailure fail(nNth);
        EXPECT_EQ(nullptr, CreateJob(true, "prog.exe", "prog.exe 1 0 -1", nullptr, nullptr))
            << "allocation " << nNth << " failed";
        EXPECT_FALSE(classlib::DisarmAllocationFailure()) << "allocation " << nNth;
    }
}

TEST(DestroyJobTest, NullDoesNothing) {
    DestroyJob(nullptr);
    SUCCEED();  // reaching here without a crash is the point
}

TEST_F(JobListTest, AddsAtTheHead) {
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), CommandLines(m_list));
    EXPECT_EQ(3u, m_list.nCount);
}

TEST_F(JobListTest, RemoveTakesOneNodeAndKeepsTheOrder) {
    struct Case {
        int nPosition;  // of the node to remove, from the head
        const char* pszJob;
        std::vector<std::string> remaining;
    };
    const Case cases[] = {
        {0, "C", {"B", "A"}},
        {1, "B", {"C", "A"}},
        {2, "A", {"C", "B"}},
    };
    for (const Case& c : cases) {
        JobStack stack;
        PROCJOB* pJob = JobListRemove(&stack.list, NodeAt(stack.list, c.nPosition));
        ASSERT_NE(nullptr, pJob) << "position " << c.nPosition;
        EXPECT_STREQ(c.pszJob, pJob->pszCmdLine) << "position " << c.nPosition;
        EXPECT_EQ(c.remaining, CommandLines(stack.list)) << "position " << c.nPosition;
        EXPECT_EQ(2u, stack.list.nCount) << "position " << c.nPosition;
    }
}

TEST_F(JobListTest, NodeNotOnTheListChangesNothing) {
    JOBLIST other = {};
    ASSERT_TRUE(JobListAdd(&other, m_jobs[0]));
    JOBNODE* const pHead = m_list.pHead;

    EXPECT_EQ(nullptr, JobListRemove(&m_list, other.pHead));
    EXPECT_EQ(nullptr, JobListRemove(&m_list, nullptr));
    EXPECT_EQ(nullptr, ListUnlink(&m_list, other.pHead));
    EXPECT_EQ(pHead, m_list.pHead);
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), CommandLines(m_list));
    EXPECT_EQ(3u, m_list.nCount);

    JOBLIST empty = {};
    EXPECT_EQ(nullptr, JobListRemove(&empty, other.pHead));
    EXPECT_EQ(0u, empty.nCount);

    JobListRemove(&other, other.pHead);
}

TEST_F(JobListTest, InsertAndUnlinkLeaveTheCountAlone) {
    PROCJOB* pJob = CreateJob(false, "prog.exe", "D", nullptr, nullptr);
    ASSERT_NE(nullptr, pJob);
    m_jobs.push_back(pJob);

    ASSERT_TRUE(ListInsertHead(&m_list, pJob));
    EXPECT_EQ((std::vector<std::string>{"D", "C", "B", "A"}), CommandLines(m_list));
    EXPECT_EQ(3u, m_list.nCount);

    EXPECT_EQ(pJob, ListUnlink(&m_list, m_list.pHead));
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), CommandLines(m_list));
    EXPECT_EQ(3u, m_list.nCount);
}

TEST_F(JobListTest, NodeOutOfMemoryLeavesTheListAsItWas) {
    PROCJOB* pJob = CreateJob(false, "prog.exe", "D", nullptr, nullptr);
    ASSERT_NE(nullptr, pJob);
    m_jobs.push_back(pJob);

    classlib::CAllocationFailure fail(1);
    EXPECT_FALSE(JobListAdd(&m_list, pJob));
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), CommandLines(m_list));
    EXPECT_EQ(3u, m_list.nCount);
}

}  // namespace
