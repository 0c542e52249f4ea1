// The runs of a sweep as the observers of its ends see them: how many there are, the names of
// their parameters and each run's value of each, as text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ISweepRuns {
public:
    virtual ~ISweepRuns() = default;
    /// Number of runs.
    virtual std::size_t GetCount() const = 0;
    /// The parameters' names, in the order of their columns.
    virtual const std::vector<std::string>& GetNames() const = 0;
    /// Run nRun's (from 0) value of parameter nParam, as text: a table's as it gives it, a
    /// computed one with the fewest digits that read back the same.
    virtual std::string GetValue(std::size_t nRun, std::size_t nParam) const = 0;
};
