// How much memory the runs of a sweep may plan to hold.
#pragma once

#include <cstdint>

/// Bytes of memory this process can count on: the physical memory, or the address-space limit
/// set for the process when that is smaller. Systems that overcommit promise more than this,
/// so it is the honest bound for what a run may plan to hold.
std::uint64_t PlatformMemoryLimit();
