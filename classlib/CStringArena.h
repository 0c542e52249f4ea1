// CStringArena: storage for many strings made together, such as the lines of one load of a
// file, without one allocation per string.
//
// The arena places the characters one after another in large blocks. Each block counts the
// strings that point into it (copies included) and is freed when the last of them goes, so
// a string made here may outlive the arena, be copied, changed and dropped like any other,
// on any thread. A string longer than an eighth of a block, or than 8191 bytes, gets heap
// storage of its own.
// The arena itself serves one thread.
#pragma once

#include <cstddef>

#include "CString.h"

class CStringArray;

class CStringArena {
public:
    /// Blocks grow from a page to nMaxBlockSize bytes (at most 256 KiB), so that a small load
    /// stays small.
    static constexpr std::size_t kDefaultMaxBlockSize = 256 * 1024;

    explicit CStringArena(std::size_t nMaxBlockSize = kDefaultMaxBlockSize);
    /// Lets go of the block being filled; the strings made keep their blocks alive.
    ~CStringArena();
    CStringArena(const CStringArena&) = delete;
    CStringArena& operator=(const CStringArena&) = delete;

    /// Sets str to the nLength bytes at pch (the empty string when nLength <= 0). Raises
    /// CMemoryException and leaves str as it was when no memory is left.
    void Assign(CString& str, const char* pch, int nLength);
    /// Appends the nLength bytes at pch to array as a string placed here, as array.Add would
    /// (one storing step), and returns the new index. CMemoryException leaves the array as it
    /// was.
    int Add(CStringArray& array, const char* pch, int nLength);

private:
    /// Places the nLength (> 0) bytes at pch; the result holds one of the block's charges.
    char* Place(const char* pch, int nLength);
    /// Whether a string of nLength bytes goes into a block, not onto the heap.
    bool IsForBlock(int nLength) const;
    /// Lets go of the block being filled: the charges not handed to strings are dropped.
    void LetGoOfBlock() noexcept;
    /// Starts a new block with room for at least nNeeded bytes of strings.
    void NewBlock(std::size_t nNeeded);

    char* m_pBlock = nullptr;      // the block being filled; null before the first
    std::size_t m_nBlockSize = 0;  // bytes of m_pBlock
    std::size_t m_nUsed = 0;       // bytes of m_pBlock in use, its head included
    // The block is given a count for every string it could hold, and one for the arena, when
    // it is made: strings made here then take a charge each without touching the atomic
    // count. m_nCharges is what the arena still holds.
    std::size_t m_nCharges = 0;
    std::size_t m_nNextBlockSize;  // size of the next block, doubling up to the maximum
    std::size_t m_nMaxBlockSize;
};
