// A Slurm allocation as its environment variables describe it (POSIX builds only). Pure
// functions: the caller hands in how to read a variable, so tests need no real allocation.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct SLURMNODE {
    std::string strName;     // host name as Slurm knows it
    unsigned int nCpus = 0;  // CPUs of this node that the allocation holds; at least 1
};

struct SLURMALLOCATION {
    std::vector<SLURMNODE> nodes;     // in SLURM_JOB_NODELIST order
    unsigned int nSlots = 0;          // solvers at once
    unsigned int nCpusPerSolver = 1;  // CPUs each solver's step asks for
    unsigned int nMemPerNodeMb = 0;   // the job's memory on each node (--mem); 0: none given
};

/// Most host names a list may expand to; a longer one counts as malformed.
constexpr std::size_t SLURM_MAX_HOSTS = 1000000;

/// Expands a Slurm host list: "n0", "n[1-2]", "gpu[01-03,07],login1", "a[1-2]-ib",
/// "r[1-2]n[1-2]" (several bracket groups: every combination, left group outermost), zero
/// padding kept by the low bound's width ("[08-10]" -> 08 09 10). False on malformed input
/// (empty list, unbalanced or nested brackets, empty item, reversed or non-numeric range, more
/// than SLURM_MAX_HOSTS names); *pNames is then left as it was.
bool ExpandSlurmHostList(const std::string& strList, std::vector<std::string>* pNames);

/// Expands SLURM_JOB_CPUS_PER_NODE: "2(x3),1" -> 2,2,2,1 ; "4" -> 4. False on anything
/// malformed (empty, 0 CPUs, "2(x0)", "2(x", junk, a number beyond unsigned int, more than
/// SLURM_MAX_HOSTS nodes); *pCpus is then left as it was.
bool ParseSlurmCpusPerNode(const std::string& strValue, std::vector<unsigned int>* pCpus);

/// Reads the allocation. pfnGetenv returns the variable's value or null when unset (tests
/// pass a map; the platform passes getenv).
/// Nodes come from SLURM_JOB_NODELIST (SLURM_NODELIST when that is unset) zipped with
/// SLURM_JOB_CPUS_PER_NODE; the counts must match. With SLURM_NTASKS set: nSlots =
/// SLURM_NTASKS, nCpusPerSolver = SLURM_CPUS_PER_TASK (1 when unset). Otherwise nSlots = the
/// sum of the nodes' CPUs, nCpusPerSolver = 1. nMemPerNodeMb from SLURM_MEM_PER_NODE when set.
/// Numbers are plain positive decimal integers (no sign, no blanks, within unsigned int).
/// On failure returns false, leaves *pAllocation as it was and sets *pstrProblem to one short
/// phrase naming the variable and its value, e.g. `SLURM_JOB_CPUS_PER_NODE="2(x" cannot be
/// read` or `SLURM_JOB_NODELIST names 2 nodes but SLURM_JOB_CPUS_PER_NODE 3` or
/// `SLURM_JOB_CPUS_PER_NODE is not set`.
bool ReadSlurmAllocation(const std::function<const char*(const char*)>& pfnGetenv,
                         SLURMALLOCATION* pAllocation, std::string* pstrProblem);
