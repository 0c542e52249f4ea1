// CString and CStringArena: the shared characters, their counts and their blocks.
#include "CString.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "CStringArena.h"
#include "CStringArray.h"

namespace {

// Lets callers pass null wherever text or a character set is expected: strlen and string_view must
// not be given a null pointer.
const char* OrEmpty(const char* psz) { return psz ? psz : ""; }

using classlib::detail::kInBlock;
using classlib::detail::kMaxBlockLength;
using classlib::detail::kMaxBlockOffset;
using classlib::detail::ReadHead;
using classlib::detail::WriteHead;

// Before the head of characters on the heap.
struct CHeapCount {
    std::atomic<std::int32_t> nRefs;  // holders; never counted for the shared empty string
    std::int32_t nAllocLength;        // room for characters, terminator excluded
};

// At the start of an arena block; the strings follow it, packed without padding.
struct CBlockHead {
    std::atomic<std::size_t> nRefs;  // strings that point into the block, and the arena's charges
    std::size_t nSize;               // bytes of the block, this head included
};

constexpr std::size_t kHeadBytes = sizeof(std::uint32_t);
// The least room a string takes in a block: its head and one character or the terminator.
constexpr std::size_t kMinStringBytes = kHeadBytes + 1;
constexpr std::size_t kFirstBlockSize = 4096;
// Every head in a block must be able to name its distance from the block's start.
constexpr std::size_t kLargestBlockSize = kMaxBlockOffset + 1;

// The empty string, shared by every empty CString and never counted or freed.
struct CEmptyString {
    // The members mirror a heap string's layout, so ReadHead works on the empty string as on any
    // other and GetLength needs no special case.
    CHeapCount count;
    char achHead[kHeadBytes];  // 0: on the heap, length 0
    char chTerminator;
};
CEmptyString g_empty = {{{0}, 0}, {0, 0, 0, 0}, '\0'};

// The address alone identifies the empty string. Code that changes counts or characters compares
// against it first, because these bytes are static and must not be written or freed.
char* EmptyChars() noexcept { return &g_empty.chTerminator; }

// Steps back over the head and the count, which AllocateHeap laid out without a gap. Only for
// characters whose head has kInBlock clear.
CHeapCount* HeapCountOf(char* pchData) noexcept {
    return reinterpret_cast<CHeapCount*>(pchData - kHeadBytes - sizeof(CHeapCount));
}

// The flag must be cleared before the shift, or it would end up in the distance. A string of
// length 5 whose head lies 16 bytes into the block has nHead 0x80020005; without the flag that is
// 0x20005, and shifted right by 13 it gives 16.
CBlockHead* BlockHeadOf(char* pchData, std::uint32_t nHead) noexcept {
    return reinterpret_cast<CBlockHead*>(
        pchData - kHeadBytes - ((nHead & ~kInBlock) >> classlib::detail::kBlockLengthBits));
}

// RoundUp(5000, 4096) is 8192; an exact multiple stays as it is.
std::size_t RoundUp(std::size_t n, std::size_t nTo) { return (n + nTo - 1) / nTo * nTo; }

// Lengths arrive as size_t but are kept as int, so the check must come before the cast.
int CheckedLength(std::size_t nLength) {
    // No CString holds more than INT_MAX bytes.
    if (nLength > static_cast<std::size_t>(INT_MAX)) throw CMemoryException();
    return static_cast<int>(nLength);
}

}  // namespace

static_assert(kMaxBlockLength == (1u << classlib::detail::kBlockLengthBits) - 1,
              "the length takes the low bits of a block string's head");
// Widened to 64 bits so that an offset limit too large would fail here instead of losing its top
// bits: 0x3FFFF << 13 is 0x7FFFE000, just below the flag.
static_assert((static_cast<std::uint64_t>(kMaxBlockOffset) << classlib::detail::kBlockLengthBits) <
                  kInBlock,
              "the offset fits between the length and the flag");

// One allocation holds the count, the head, nAlloc characters and the terminator, in that order.
// The result already counts one holder, so the caller must store it in a CString or release it.
char* CString::AllocateHeap(int nAlloc) {
    void* p = std::malloc(sizeof(CHeapCount) + kHeadBytes + static_cast<std::size_t>(nAlloc) + 1);
    if (p == nullptr) throw CMemoryException();
    CHeapCount* pCount = new (p) CHeapCount;
    // Relaxed is enough: no other thread can know this address yet.
    pCount->nRefs.store(1, std::memory_order_relaxed);
    pCount->nAllocLength = nAlloc;
    char* pchData = static_cast<char*>(p) + sizeof(CHeapCount) + kHeadBytes;
    WriteHead(pchData, 0);
    pchData[0] = '\0';
    return pchData;
}

// ---- Holders ----

void CString::AddRef(char* pchData) noexcept {
    if (pchData == EmptyChars()) return;
    const std::uint32_t nHead = ReadHead(pchData);
    if (nHead & kInBlock) {
        // Relaxed will do for adding, since the string being copied keeps the count above zero
        // meanwhile.
        BlockHeadOf(pchData, nHead)->nRefs.fetch_add(1, std::memory_order_relaxed);
    } else {
        HeapCountOf(pchData)->nRefs.fetch_add(1, std::memory_order_relaxed);
    }
}

void CString::Release(char* pchData) noexcept {
    if (pchData == EmptyChars()) return;
    const std::uint32_t nHead = ReadHead(pchData);
    if (nHead & kInBlock) {
        // The head must be read before the hold is dropped: afterwards the block, and the head
        // with it, may be gone.
        ReleaseBlock(BlockHeadOf(pchData, nHead), 1);
        return;
    }
    CHeapCount* pCount = HeapCountOf(pchData);
    // The only holder needs no atomic change: nobody else can reach the count.
    if (pCount->nRefs.load(std::memory_order_acquire) == 1 ||
        pCount->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pCount->~CHeapCount();
        std::free(pCount);
    }
}

// fetch_sub returns the value before the change, so equality with nCount means these were the last
// holds. With 5 holds, dropping 3 leaves the block alone; dropping the remaining 2 then frees it.
void CString::ReleaseBlock(void* pBlock, std::size_t nCount) noexcept {
    auto* pHead = static_cast<CBlockHead*>(pBlock);
    if (pHead->nRefs.fetch_sub(nCount, std::memory_order_acq_rel) == nCount) {
        pHead->~CBlockHead();
        std::free(pHead);
    }
}

void CString::CBulkRelease::Release(CString& str) noexcept {
    const auto nAddress = reinterpret_cast<std::uintptr_t>(str.m_pchData);
    // Unsigned subtraction makes one comparison test both ends: an address below the start wraps
    // to a huge number. With no block in hand the size is 0 and nothing matches.
    if (nAddress - m_nBlockStart < m_nBlockSize) {  // the block in hand: no other lies there
        // The string's hold passes to the run instead of being dropped, so the block stays alive
        // until EndRun. Pointing the string at the empty characters keeps its destructor from
        // dropping the same hold again.
        ++m_nRun;
        str.m_pchData = EmptyChars();
        return;
    }
    if (str.m_pchData == EmptyChars()) return;
    const std::uint32_t nHead = ReadHead(str.m_pchData);
    if (!(nHead & kInBlock)) {
        // A heap string in between doesn't end the run; the block in hand stays in hand.
        CString::Release(str.m_pchData);
        str.m_pchData = EmptyChars();
        return;
    }
    // The holds gathered so far belong to the previous block and must be returned before the
    // members describe the next one.
    EndRun();
    CBlockHead* pBlock = BlockHeadOf(str.m_pchData, nHead);
    m_nBlockStart = reinterpret_cast<std::uintptr_t>(pBlock);
    // Readable because this string's hold, which becomes the first of the new run, still keeps the
    // block alive.
    m_nBlockSize = pBlock->nSize;
    m_nRun = 1;
    str.m_pchData = EmptyChars();
}

void CString::CBulkRelease::EndRun() noexcept {
    if (m_nRun != 0) ReleaseBlock(reinterpret_cast<void*>(m_nBlockStart), m_nRun);
    // A size of 0 stops later strings from matching a block that may have been freed and its
    // address reused.
    m_nBlockStart = m_nBlockSize = 0;
    m_nRun = 0;
}

// Block strings never qualify, even with a single holder, because their neighbours are packed
// right behind them. The acquire load pairs with the decrement in Release, so another thread that
// dropped its copy has finished reading before this one overwrites.
bool CString::IsUnsharedHeap() const noexcept {
    return m_pchData != EmptyChars() && !(ReadHead(m_pchData) & kInBlock) &&
           HeapCountOf(m_pchData)->nRefs.load(std::memory_order_acquire) == 1;
}

int CString::GetAllocLength() const noexcept { return HeapCountOf(m_pchData)->nAllocLength; }

// Allocation comes first, so a CMemoryException leaves the string unchanged. The old characters
// are released only after both copies, because pchAdd may point into them.
void CString::Reallocate(int nKeep, const char* pchAdd, int nAdd, int nAlloc) {
    char* pchNew = AllocateHeap(nAlloc);
    std::memcpy(pchNew, m_pchData, static_cast<std::size_t>(nKeep));
    if (nAdd > 0) std::memcpy(pchNew + nKeep, pchAdd, static_cast<std::size_t>(nAdd));
    Release(m_pchData);
    m_pchData = pchNew;
    SetLengthInPlace(nKeep + nAdd);
}

// ---- Construction and assignment ----

CString::CString() noexcept : m_pchData(EmptyChars()) {}

// Starting from the empty string gives SetString a valid state to replace, and leaves nothing to
// free if it throws.
CString::CString(const char* psz) : m_pchData(EmptyChars()) {
    psz = OrEmpty(psz);
    SetString(psz, CheckedLength(std::strlen(psz)));
}

CString::CString(const char* pch, int nLength) : m_pchData(EmptyChars()) {
    SetString(pch, nLength);
}

CString::CString(const std::string& str) : m_pchData(EmptyChars()) {
    SetString(str.data(), CheckedLength(str.size()));
}

CString::CString(const CString& str) : m_pchData(str.m_pchData) { AddRef(m_pchData); }

CString::CString(CString&& str) noexcept : m_pchData(str.m_pchData) {
    str.m_pchData = EmptyChars();
}

CString::~CString() { Release(m_pchData); }

CString& CString::operator=(const CString& str) {
    AddRef(str.m_pchData);  // first: str may be this very string
    Release(m_pchData);
    m_pchData = str.m_pchData;
    return *this;
}

CString& CString::operator=(CString&& str) noexcept {
    // Without this test a self-move would release the characters and leave the string empty.
    if (this != &str) {
        Release(m_pchData);
        m_pchData = str.m_pchData;
        str.m_pchData = EmptyChars();
    }
    return *this;
}

CString& CString::operator=(const char* psz) {
    psz = OrEmpty(psz);
    SetString(psz, CheckedLength(std::strlen(psz)));
    return *this;
}

void CString::SetString(const char* pch, int nLength) {
    if (pch == nullptr || nLength <= 0) {
        Empty();
        return;
    }
    // Shared, block and too small storage all fall through to Reallocate, which leaves other
    // holders' text untouched.
    if (IsUnsharedHeap() && nLength <= GetAllocLength()) {
        std::memmove(m_pchData, pch, static_cast<std::size_t>(nLength));  // pch may lie inside
        SetLengthInPlace(nLength);
        return;
    }
    Reallocate(0, pch, nLength, nLength);  // pch stays valid until the old characters go
}

void CString::Empty() {
    if (IsUnsharedHeap()) {
        SetLengthInPlace(0);  // keeps the storage, as a standard string does
        return;
    }
    Release(m_pchData);
    m_pchData = EmptyChars();
}

void CString::Truncate(int nNewLength) {
    if (nNewLength < 0 || nNewLength >= GetLength()) return;
    // Only characters of its own can be cut in place. Otherwise SetString copies the part to keep,
    // reading from this very string before letting go of it.
    if (IsUnsharedHeap())
        SetLengthInPlace(nNewLength);
    else
        SetString(m_pchData, nNewLength);
}

// ---- Parts and searches ----

namespace {

// Built from the stored length, so a zero byte inside the text doesn't end a search. The view is
// valid only until the string changes.
std::string_view View(const CString& str) {
    return std::string_view(str.GetString(), static_cast<std::size_t>(str.GetLength()));
}

int IndexOrNone(std::size_t nPos) {
    return nPos == std::string_view::npos ? -1 : static_cast<int>(nPos);
}

}  // namespace

CString CString::Left(int nCount) const {
    if (nCount <= 0) return CString();
    // The whole string is returned as a shared copy without allocating; a real part gets heap
    // characters of its own.
    if (nCount >= GetLength()) return *this;
    return CString(m_pchData, nCount);
}

CString CString::Right(int nCount) const {
    if (nCount <= 0) return CString();
    if (nCount >= GetLength()) return *this;
    return CString(m_pchData + GetLength() - nCount, nCount);
}

// The full length is at least as much as remains after nFirst, and the two-argument form cuts it
// down.
CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

CString CString::Mid(int nFirst, int nCount) const {
    if (nFirst < 0) nFirst = 0;
    if (nFirst >= GetLength() || nCount <= 0) return CString();
    // Comparing with the remainder avoids nFirst + nCount, which could overflow an int. Mid(2, 10)
    // of "abcdef" becomes 4 bytes, "cdef".
    if (nCount > GetLength() - nFirst) nCount = GetLength() - nFirst;
    if (nFirst == 0 && nCount == GetLength()) return *this;
    return CString(m_pchData + nFirst, nCount);
}

// No byte outside the set means that the whole string qualifies. A null set contains nothing, so
// the result is then empty.
CString CString::SpanIncluding(const char* pszCharSet) const {
    const std::size_t nEnd = View(*this).find_first_not_of(OrEmpty(pszCharSet));
    return Left(nEnd == std::string_view::npos ? GetLength() : static_cast<int>(nEnd));
}

// With a null set no byte can stop the run, and the whole string comes back.
CString CString::SpanExcluding(const char* pszCharSet) const {
    const std::size_t nEnd = View(*this).find_first_of(OrEmpty(pszCharSet));
    return Left(nEnd == std::string_view::npos ? GetLength() : static_cast<int>(nEnd));
}

int CString::Find(char ch, int nStart) const {
    if (nStart < 0 || nStart > GetLength()) return -1;
    return IndexOrNone(View(*this).find(ch, static_cast<std::size_t>(nStart)));
}

int CString::Find(const char* pszSub, int nStart) const {
    // nStart may equal the length: an empty pszSub is found there, while any other text gives -1.
    if (nStart < 0 || nStart > GetLength()) return -1;
    return IndexOrNone(View(*this).find(OrEmpty(pszSub), static_cast<std::size_t>(nStart)));
}

int CString::FindOneOf(const char* pszCharSet) const {
    return IndexOrNone(View(*this).find_first_of(OrEmpty(pszCharSet)));
}

// The kept part is copied from inside this same string, which SetString allows. For "  ab" with
// blanks as targets nKeep is 2, and the last 2 bytes move to the front.
CString& CString::TrimLeft(const char* pszTargets) {
    const std::size_t nKeep = View(*this).find_first_not_of(OrEmpty(pszTargets));
    if (nKeep == std::string_view::npos)
        Empty();  // the string held only targets
    else if (nKeep > 0)
        SetString(m_pchData + nKeep, GetLength() - static_cast<int>(nKeep));
    return *this;
}

// "ab  " has its last kept byte at index 1, so it is cut to 2 bytes.
CString& CString::TrimRight(const char* pszTargets) {
    const std::size_t nLast = View(*this).find_last_not_of(OrEmpty(pszTargets));
    if (nLast == std::string_view::npos)
        Empty();
    else
        Truncate(static_cast<int>(nLast) + 1);
    return *this;
}

// ---- Formatting and concatenation ----

void CString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(const char* pszFormat, va_list args) {
    // Format into separate storage first: an argument may be this very string.
    char achSmall[256];
    // vsnprintf uses up the list it is given, and a long result needs a second pass, so the first
    // pass works on a copy.
    va_list argsCopy;
    va_copy(argsCopy, args);
    // The return value is the full length without the terminator, even when the text was cut to
    // fit the buffer.
    int nLength = std::vsnprintf(achSmall, sizeof achSmall, OrEmpty(pszFormat), argsCopy);
    va_end(argsCopy);
    if (nLength < 0) {
        Empty();  // an invalid format gives no text
        return;
    }
    // Strictly less, to leave room for the terminator: 255 characters fit, 256 go to the heap.
    if (static_cast<size_t>(nLength) < sizeof achSmall) {
        SetString(achSmall, nLength);
        return;
    }
    CString strLong(AllocateHeap(nLength));
    std::vsnprintf(strLong.m_pchData, static_cast<std::size_t>(nLength) + 1, OrEmpty(pszFormat),
                   args);
    // AllocateHeap left the length at 0, and vsnprintf writes characters but not the head.
    strLong.SetLengthInPlace(nLength);
    *this = std::move(strLong);
}

void CString::Append(const char* pch, std::size_t nLength) {
    if (nLength == 0) return;
    const int nOld = GetLength();
    // Added as size_t, so that a result above INT_MAX is caught instead of overflowing an int.
    const int nNew = CheckedLength(static_cast<std::size_t>(nOld) + nLength);
    if (IsUnsharedHeap() && nNew <= GetAllocLength()) {
        // pch may lie inside this string's characters, but never in the part written here.
        std::memmove(m_pchData + nOld, pch, nLength);
        SetLengthInPlace(nNew);
        return;
    }
    // Growing by half again keeps a run of appends linear.
    const std::size_t nGrown = static_cast<std::size_t>(nOld) + static_cast<std::size_t>(nOld) / 2;
    // Takes the larger of the grown and the needed size. At length 100, adding 10 bytes reserves
    // 150, while adding 80 reserves exactly 180.
    const int nAlloc = nGrown > static_cast<std::size_t>(nNew)
                           ? static_cast<int>(nGrown < INT_MAX ? nGrown : INT_MAX)
                           : nNew;
    // Appending a string to itself works here too, since Reallocate reads pch before releasing the
    // old characters.
    Reallocate(nOld, pch, static_cast<int>(nLength), nAlloc);
}

CString& CString::operator+=(const CString& str) {
    Append(str.m_pchData, static_cast<std::size_t>(str.GetLength()));
    return *this;
}

CString& CString::operator+=(const char* psz) {
    psz = OrEmpty(psz);
    Append(psz, std::strlen(psz));
    return *this;
}

CString& CString::operator+=(char ch) {
    Append(&ch, 1);
    return *this;
}

// The result starts out sharing a's characters; the append then gives it storage of its own,
// unless b is empty and the sharing remains.
CString operator+(const CString& a, const CString& b) {
    CString str(a);
    str += b;
    return str;
}

CString operator+(const CString& a, const char* b) {
    CString str(a);
    str += b;
    return str;
}

CString operator+(const char* a, const CString& b) {
    CString str(a);
    str += b;
    return str;
}

bool CString::Equal(const CString& a, const char* pch, int nLength) {
    // The length test comes first so that memcmp can't read beyond the shorter text; it also
    // compares zero bytes inside the text.
    return a.GetLength() == nLength &&
           std::memcmp(a.m_pchData, pch, static_cast<std::size_t>(nLength)) == 0;
}

bool CString::Equal(const CString& a, const char* psz) {
    psz = OrEmpty(psz);
    const std::size_t nLength = std::strlen(psz);
    // A C string too long for an int can't equal any CString, and must not reach the cast.
    return nLength <= static_cast<std::size_t>(INT_MAX) && Equal(a, psz, static_cast<int>(nLength));
}

// ---- CStringArena ----

CStringArena::CStringArena(std::size_t nMaxBlockSize)
    : m_nNextBlockSize(kFirstBlockSize),
      m_nMaxBlockSize(nMaxBlockSize < kFirstBlockSize     ? kFirstBlockSize
                      : nMaxBlockSize > kLargestBlockSize ? kLargestBlockSize
                                                          : nMaxBlockSize) {}

// Only the arena's unspent charges go; strings still pointing into the block keep it alive after
// the arena.
CStringArena::~CStringArena() { LetGoOfBlock(); }

// Returns all unspent charges in one atomic change. If no string is left in the block, this frees
// it.
void CStringArena::LetGoOfBlock() noexcept {
    if (m_pBlock == nullptr) return;
    CString::ReleaseBlock(m_pBlock, m_nCharges);
    m_pBlock = nullptr;
    m_nCharges = 0;
}

void CStringArena::NewBlock(std::size_t nNeeded) {
    std::size_t nSize = m_nNextBlockSize;
    // A string may need more than the next regular block. With a 16-byte block head, 8191
    // characters need 8196 + 16 = 8212 bytes, which rounds up to 12288.
    if (nSize < sizeof(CBlockHead) + nNeeded) nSize = RoundUp(sizeof(CBlockHead) + nNeeded, 4096);
    void* p = std::malloc(nSize);
    if (p == nullptr) throw CMemoryException();
    // Only after malloc succeeded: a failure leaves the arena with its old block and charges
    // intact.
    LetGoOfBlock();
    // The block's count is paid in advance for more strings than can fit, plus one, so the charges
    // can't run out while the arena uses the block. For 4096 bytes and a 16-byte head that is 4080
    // / 5 + 1 = 817.
    const std::size_t nCharges = (nSize - sizeof(CBlockHead)) / kMinStringBytes + 1;
    new (p) CBlockHead{{nCharges}, nSize};
    m_pBlock = static_cast<char*>(p);
    m_nBlockSize = nSize;
    m_nUsed = sizeof(CBlockHead);
    m_nCharges = nCharges;
    // Sizes double up to the limit: with a limit of 10000 they run 4096, 8192, 10000.
    if (m_nNextBlockSize < m_nMaxBlockSize)
        m_nNextBlockSize =
            m_nNextBlockSize * 2 < m_nMaxBlockSize ? m_nNextBlockSize * 2 : m_nMaxBlockSize;
}

// Expects a length that IsForBlock accepted. The returned characters already count one holder, so
// they must go straight into a CString.
char* CStringArena::Place(const char* pch, int nLength) {
    const std::size_t nBytes = kHeadBytes + static_cast<std::size_t>(nLength) + 1;
    // A string is never split: when it doesn't fit, the rest of the current block stays unused.
    if (m_pBlock == nullptr || m_nBlockSize - m_nUsed < nBytes) NewBlock(nBytes);
    char* pchData = m_pBlock + m_nUsed + kHeadBytes;
    // Read after NewBlock, which resets m_nUsed. Strings are packed without padding, so this
    // offset can be odd, which WriteHead's byte copy allows.
    const std::uint32_t nOffset = static_cast<std::uint32_t>(m_nUsed);
    WriteHead(pchData, kInBlock | (nOffset << classlib::detail::kBlockLengthBits) |
                           static_cast<std::uint32_t>(nLength));
    // memmove, not memcpy: for a length known to be small, GCC puts a string instruction in
    // place of memcpy, whose start-up costs more than the short lines it copies.
    std::memmove(pchData, pch, static_cast<std::size_t>(nLength));
    pchData[nLength] = '\0';
    m_nUsed += nBytes;
    // An ordinary decrement is enough because the block's atomic count already includes this hold;
    // only its owner changes.
    --m_nCharges;  // handed to the string
    return pchData;
}

// Both limits apply: the length must fit its 13 bits, and the string with head and terminator may
// take an eighth of the largest block. With a limit of 4096 that is 512 bytes, or 507 characters.
// Callers rule out negative lengths first.
bool CStringArena::IsForBlock(int nLength) const {
    // A long string would waste most of a block.
    return static_cast<std::uint32_t>(nLength) <= kMaxBlockLength &&
           kHeadBytes + static_cast<std::size_t>(nLength) + 1 <= m_nMaxBlockSize / 8;
}

void CStringArena::Assign(CString& str, const char* pch, int nLength) {
    if (pch == nullptr || nLength <= 0) {
        str.Empty();
        return;
    }
    if (!IsForBlock(nLength)) {
        str.SetString(pch, nLength);
        return;
    }
    // Place copies the text before the assignment releases str's old characters, so pch may point
    // into them.
    str = CString(Place(pch, nLength));
}

int CStringArena::Add(CStringArray& array, const char* pch, int nLength) {
    // Text that doesn't belong in a block takes the ordinary constructor: long strings get heap
    // characters, and null or empty input still adds an element, the shared empty string.
    if (pch == nullptr || nLength <= 0 || !IsForBlock(nLength))
        return array.Add(CString(pch, nLength));
    CString str(Place(pch, nLength));  // should the array fail, the string gives its charge back
    return array.AddNew(std::move(str));
}
