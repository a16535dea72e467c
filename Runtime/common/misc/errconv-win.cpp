// Windows error value -> status code. Pure table lookup, so it lives in the portable half
// (the host build and the fuzzers use it too).
#include "kelp/err.h"

namespace {

struct WinErrMapping
{
    uint32_t winError;
    int status;
};

constexpr WinErrMapping g_winErrorSource[] = {
#include "winerr-table.inc"
};

constexpr bool isSorted()
{
    for (size_t i = 1; i < RT_ELEMENTS(g_winErrorSource); i++)
        if (g_winErrorSource[i - 1].winError >= g_winErrorSource[i].winError)
            return false;
    return true;
}
static_assert(isSorted(), "the Windows error table must be sorted and free of duplicates");

// Nearly every mapped value fits 16 bits: those rows take 4 bytes, the few others 8.
struct WinErrRow16
{
    uint16_t winError;
    int16_t status;
};

constexpr size_t countWide()
{
    size_t n = 0;
    for (const WinErrMapping &m : g_winErrorSource)
        n += m.winError > 0xFFFF;
    return n;
}

constexpr size_t kWide = countWide();
constexpr size_t kNarrow = RT_ELEMENTS(g_winErrorSource) - kWide;

struct WinErrTables
{
    WinErrRow16 narrow[kNarrow];
    WinErrMapping wide[kWide];
    bool usable; // every status fits 16 bits
};

constexpr WinErrTables buildTables()
{
    WinErrTables t{};
    t.usable = true;
    size_t n = 0, w = 0;
    for (const WinErrMapping &m : g_winErrorSource)
    {
        if (m.status < -32768 || m.status > 32767)
            t.usable = false;
        if (m.winError > 0xFFFF)
            t.wide[w++] = m;
        else
            t.narrow[n++] = { (uint16_t)m.winError, (int16_t)m.status };
    }
    return t;
}

constexpr WinErrTables g_winErrors = buildTables();
static_assert(g_winErrors.usable, "the statuses of the Windows error table must fit 16 bits");

// Binary search in rows sorted by their Windows value.
template <typename Row, size_t Count>
const Row *findWinError(const Row (&rows)[Count], uint32_t winError)
{
    size_t lo = 0, hi = Count;
    while (lo < hi)
    {
        size_t const mid = lo + (hi - lo) / 2;
        if (rows[mid].winError == winError)
            return &rows[mid];
        if (rows[mid].winError < winError)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

} // namespace

int RTErrConvertFromWinError(uint32_t winError)
{
    if (winError == 0)
        return INF_SUCCESS;
    if (winError <= 0xFFFF)
    {
        if (const WinErrRow16 *row = findWinError(g_winErrors.narrow, winError))
            return row->status;
    }
    else if (const WinErrMapping *row = findWinError(g_winErrors.wide, winError))
        return row->status;
    return ERR_UNMAPPED_OS_ERROR;
}
