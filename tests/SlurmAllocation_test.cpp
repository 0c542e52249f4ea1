// A Slurm allocation read from its environment variables: host lists, CPU counts, the whole.
#include "SlurmAllocation.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;
using Cpus = std::vector<unsigned int>;

template <typename T>
std::string Show(const std::vector<T>& values) {
    std::string str;
    for (const T& value : values) {
        std::ostringstream out;
        out << value;
        str += "[" + out.str() + "]";
    }
    return str;
}

TEST(SlurmHostList, ExpandsEveryItemInOrder) {
    struct Row {
        const char* pszList;
        Names expected;
    };
    const Row rows[] = {
        {"n0", {"n0"}},
        {"n[1-2]", {"n1", "n2"}},
        {"gpu[01-03,07],login1", {"gpu01", "gpu02", "gpu03", "gpu07", "login1"}},
        {"a[1-2]-ib", {"a1-ib", "a2-ib"}},
        {"r[1-2]n[1-2]", {"r1n1", "r1n2", "r2n1", "r2n2"}},
        {"[08-10]", {"08", "09", "10"}},
        {"n[8-10]", {"n8", "n9", "n10"}},
        {"n[098-100],m[007]", {"n098", "n099", "n100", "m007"}},
        {"c,b[3,1],a", {"c", "b3", "b1", "a"}},
        {"n[5-5]x[0]", {"n5x0"}},
        {"host-1.example.org", {"host-1.example.org"}},
    };
    for (const Row& row : rows) {
        Names names = {"left over"};
        EXPECT_TRUE(ExpandSlurmHostList(row.pszList, &names)) << row.pszList;
        EXPECT_EQ(names, row.expected) << row.pszList << " gave " << Show(names);
    }
}

TEST(SlurmHostList, RefusesMalformedListsAndLeavesTheNames) {
    for (const char* pszList :
         {"",       "n[1-2", "n1-2]", "n[1]]",    "n[[1]]", "n[1[2]]", "a,,b",
          ",a",     "a,",    "n[]",   "n[1,]",    "n[,1]",  "n[2-1]",  "n[a-b]",
          "n[1-x]", "n[1-]", "n[-2]", "n[1-2-3]", "n[ 1]",  "n[+1]",   "n[99999999999999999999]"}) {
        Names names = {"left over"};
        EXPECT_FALSE(ExpandSlurmHostList(pszList, &names)) << pszList << " gave " << Show(names);
        EXPECT_EQ(names, Names{"left over"}) << pszList;
    }
}

TEST(SlurmHostList, AMillionNamesAtMost) {
    Names names;
    ASSERT_TRUE(ExpandSlurmHostList("n[1-1000000]", &names));
    ASSERT_EQ(names.size(), SLURM_MAX_HOSTS);
    EXPECT_EQ(names.front(), "n1");
    EXPECT_EQ(names.back(), "n1000000");

    // One more, whether from one range, the whole list, or the combinations of two groups.
    for (const char* pszList : {"n[0-1000000]", "a,n[1-1000000]", "r[1-1000]n[1-1001]",
                                "r[1-1001]n[1-1000]", "n[0-18446744073709551615]"}) {
        Names more = {"left over"};
        EXPECT_FALSE(ExpandSlurmHostList(pszList, &more)) << pszList << ": " << more.size();
        EXPECT_EQ(more, Names{"left over"}) << pszList;
    }
}

TEST(SlurmCpusPerNode, ExpandsRepeatsAndRefusesMalformedValues) {
    struct Row {
        const char* pszValue;
        Cpus expected;
    };
    const Row good[] = {
        {"4", {4}},
        {"2(x3),1", {2, 2, 2, 1}},
        {"1,8(x2),3", {1, 8, 8, 3}},
        {"4294967295", {UINT_MAX}},
        {"16(x1)", {16}},
    };
    for (const Row& row : good) {
        Cpus cpus = {99};
        EXPECT_TRUE(ParseSlurmCpusPerNode(row.pszValue, &cpus)) << row.pszValue;
        EXPECT_EQ(cpus, row.expected) << row.pszValue << " gave " << Show(cpus);
    }

    for (const char* pszValue : {"",
                                 "0",
                                 "2(x0)",
                                 "2(x",
                                 "2(x3",
                                 "2(3)",
                                 "2()",
                                 "2(x)",
                                 "(x3)",
                                 "2(x3)x",
                                 "2(x3))",
                                 "2,",
                                 ",2",
                                 "2,,1",
                                 "-1",
                                 "+1",
                                 " 2",
                                 "2 ",
                                 "abc",
                                 "4294967296",
                                 "2(x-1)",
                                 "2(x4294967296)",
                                 "1(x1000001)",
                                 "1(x1000000),1"}) {
        Cpus cpus = {99};
        EXPECT_FALSE(ParseSlurmCpusPerNode(pszValue, &cpus)) << pszValue << " gave " << Show(cpus);
        EXPECT_EQ(cpus, Cpus{99}) << pszValue;
    }
}

using Environment = std::map<std::string, std::string>;

// "name:cpus ... slots=N per=N", so a table row states a whole allocation on one line.
std::string Describe(const SLURMALLOCATION& allocation) {
    std::string str;
    for (const SLURMNODE& node : allocation.nodes)
        str += node.strName + ":" + std::to_string(node.nCpus) + " ";
    str += "slots=" + std::to_string(allocation.nSlots) +
           " per=" + std::to_string(allocation.nCpusPerSolver);
    if (allocation.nMemPerNodeMb != 0) str += " mem=" + std::to_string(allocation.nMemPerNodeMb);
    return str;
}

struct Outcome {
    bool bRead;
    std::string strText;  // Describe() of the allocation, or the problem
};

Outcome Read(const Environment& env) {
    SLURMALLOCATION allocation;
    allocation.nSlots = 99;  // must survive a failure
    std::string strProblem;
    bool bRead = ReadSlurmAllocation(
        [&env](const char* pszName) -> const char* {
            auto it = env.find(pszName);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        &allocation, &strProblem);
    if (bRead) return {true, Describe(allocation)};
    if (Describe(allocation) != "slots=99 per=1")
        strProblem += " (and the allocation changed: " + Describe(allocation) + ")";
    return {false, strProblem};
}

TEST(SlurmAllocation, ReadsNodesAndSlots) {
    struct Row {
        Environment env;
        const char* pszExpected;
    };
    const Row rows[] = {
        {{{"SLURM_JOB_NODELIST", "n[1-2]"}, {"SLURM_JOB_CPUS_PER_NODE", "4(x2)"}},
         "n1:4 n2:4 slots=8 per=1"},
        {{{"SLURM_JOB_NODELIST", "a,b[1-2]"}, {"SLURM_JOB_CPUS_PER_NODE", "1,2(x2)"}},
         "a:1 b1:2 b2:2 slots=5 per=1"},
        // Tasks asked for decide the slots, however many CPUs there are.
        {{{"SLURM_JOB_NODELIST", "n[1-2]"},
          {"SLURM_JOB_CPUS_PER_NODE", "8(x2)"},
          {"SLURM_NTASKS", "3"},
          {"SLURM_CPUS_PER_TASK", "2"}},
         "n1:8 n2:8 slots=3 per=2"},
        {{{"SLURM_JOB_NODELIST", "n1"}, {"SLURM_JOB_CPUS_PER_NODE", "4"}, {"SLURM_NTASKS", "5"}},
         "n1:4 slots=5 per=1"},
        // CPUs per task without a task count: every CPU is a slot of its own.
        {{{"SLURM_JOB_NODELIST", "n1"},
          {"SLURM_JOB_CPUS_PER_NODE", "4"},
          {"SLURM_CPUS_PER_TASK", "2"}},
         "n1:4 slots=4 per=1"},
        {{{"SLURM_NODELIST", "old[1-2]"}, {"SLURM_JOB_CPUS_PER_NODE", "1(x2)"}},
         "old1:1 old2:1 slots=2 per=1"},
        {{{"SLURM_JOB_NODELIST", "new"},
          {"SLURM_NODELIST", "old[1-2]"},
          {"SLURM_JOB_CPUS_PER_NODE", "1"}},
         "new:1 slots=1 per=1"},
        {{{"SLURM_JOB_NODELIST", "n1"},
          {"SLURM_JOB_CPUS_PER_NODE", "2"},
          {"SLURM_MEM_PER_NODE", "1000"}},
         "n1:2 slots=2 per=1 mem=1000"},
    };
    for (const Row& row : rows) {
        Outcome outcome = Read(row.env);
        EXPECT_TRUE(outcome.bRead) << row.pszExpected << ": " << outcome.strText;
        EXPECT_EQ(outcome.strText, row.pszExpected);
    }
}

TEST(SlurmAllocation, NamesTheVariableThatCannotBeRead) {
    const Environment kGood = {{"SLURM_JOB_NODELIST", "n[1-2]"},
                               {"SLURM_JOB_CPUS_PER_NODE", "2(x2)"}};
    auto With = [&kGood](const Environment& changes) {
        Environment env = kGood;
        for (const auto& change : changes) env[change.first] = change.second;
        return env;
    };
    struct Row {
        Environment env;
        std::string strProblem;
    };
    const Row rows[] = {
        {{}, "SLURM_JOB_NODELIST is not set"},
        {{{"SLURM_JOB_NODELIST", "n1"}}, "SLURM_JOB_CPUS_PER_NODE is not set"},
        {With({{"SLURM_JOB_CPUS_PER_NODE", "2(x"}}),
         "SLURM_JOB_CPUS_PER_NODE=\"2(x\" cannot be read"},
        {With({{"SLURM_JOB_NODELIST", "n[1-2"}}), "SLURM_JOB_NODELIST=\"n[1-2\" cannot be read"},
        {With({{"SLURM_JOB_NODELIST", ""}}), "SLURM_JOB_NODELIST=\"\" cannot be read"},
        {{{"SLURM_NODELIST", "n[2-1]"}, {"SLURM_JOB_CPUS_PER_NODE", "1"}},
         "SLURM_NODELIST=\"n[2-1]\" cannot be read"},
        {With({{"SLURM_JOB_CPUS_PER_NODE", "1(x3)"}}),
         "SLURM_JOB_NODELIST names 2 nodes but SLURM_JOB_CPUS_PER_NODE 3"},
        {{{"SLURM_NODELIST", "n1"}, {"SLURM_JOB_CPUS_PER_NODE", "1,1"}},
         "SLURM_NODELIST names 1 nodes but SLURM_JOB_CPUS_PER_NODE 2"},
        {With({{"SLURM_NTASKS", "0"}}), "SLURM_NTASKS=\"0\" cannot be read"},
        {With({{"SLURM_NTASKS", " 2"}}), "SLURM_NTASKS=\" 2\" cannot be read"},
        {With({{"SLURM_NTASKS", "+2"}}), "SLURM_NTASKS=\"+2\" cannot be read"},
        {With({{"SLURM_NTASKS", "4294967296"}}), "SLURM_NTASKS=\"4294967296\" cannot be read"},
        {With({{"SLURM_NTASKS", ""}}), "SLURM_NTASKS=\"\" cannot be read"},
        {With({{"SLURM_NTASKS", "2"}, {"SLURM_CPUS_PER_TASK", "2x"}}),
         "SLURM_CPUS_PER_TASK=\"2x\" cannot be read"},
        {With({{"SLURM_MEM_PER_NODE", "1G"}}), "SLURM_MEM_PER_NODE=\"1G\" cannot be read"},
        {With({{"SLURM_JOB_CPUS_PER_NODE", "4294967295(x2)"}}),
         "SLURM_JOB_CPUS_PER_NODE=\"4294967295(x2)\" adds up to more than 4294967295 CPUs"},
        // A value that would break the line or run on is shown tamed and cut.
        {With({{"SLURM_NTASKS", "1\n2"}}), "SLURM_NTASKS=\"1?2\" cannot be read"},
        {With({{"SLURM_JOB_NODELIST", "n[" + std::string(100, '1')}}),
         "SLURM_JOB_NODELIST=\"n[" + std::string(58, '1') + "...\" cannot be read"},
    };
    for (const Row& row : rows) {
        Outcome outcome = Read(row.env);
        EXPECT_FALSE(outcome.bRead) << row.strProblem << ": " << outcome.strText;
        EXPECT_EQ(outcome.strText, row.strProblem);
    }
}

}  // namespace
