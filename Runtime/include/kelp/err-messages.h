// The status messages a program can print (%Rrs, %Rrf, %Rra and the error-info types).
// The runtime's table (format-status-text.cpp) has every message. A program that prints
// only a few defines g_RTStatusMessages itself with rtErrSelectMessages; the linker then
// leaves the other texts out of it. The names (%Rrc) are always complete.
#pragma once

#include "kelp/err.h"

struct RTSTATUSMESSAGEROW
{
    int16_t value;
    uint16_t offset; // into the pool
};

struct RTSTATUSMESSAGES
{
    const RTSTATUSMESSAGEROW *rows; // sorted by value
    size_t count;
    const char *pool;
};

extern const RTSTATUSMESSAGES g_RTStatusMessages;

// The message of a status, or null when the program's table has none.
const char *RTErrFindMessage(int status);

struct RTSTATUSTEXTSOURCE
{
    int32_t value;
    const char *message;
};

constexpr RTSTATUSTEXTSOURCE g_aRTStatusTexts[] = {
#define KELP_STATUS(value, name, message) { value, message },
#include "kelp/errcodes.def"
#undef KELP_STATUS
};

constexpr size_t rtErrTextLength(const char *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// Bytes of the pool for the messages of the given statuses (each with its terminator).
template <size_t N>
constexpr size_t rtErrMessagePoolSize(const int (&values)[N])
{
    size_t n = 0;
    for (const RTSTATUSTEXTSOURCE &src : g_aRTStatusTexts)
        for (int v : values)
            if (v == src.value)
                n += rtErrTextLength(src.message) + 1;
    return n;
}

template <size_t N, size_t P>
struct RTSTATUSMESSAGESET
{
    RTSTATUSMESSAGEROW rows[N];
    char pool[P];
    bool usable; // every status found once, 16-bit values, the pool addressable
};

// The messages of the given statuses, rows sorted by value; P is rtErrMessagePoolSize.
template <size_t N, size_t P>
constexpr RTSTATUSMESSAGESET<N, P> rtErrSelectMessages(const int (&values)[N])
{
    RTSTATUSMESSAGESET<N, P> set{};
    set.usable = P <= 0xFFFF;
    size_t count = 0;
    size_t used = 0;
    int64_t last = INT64_MIN;
    for (size_t k = 0; k < N; k++)
    {
        // The smallest value above the last one taken.
        int64_t next = INT64_MAX;
        for (int v : values)
            if (v > last && v < next)
                next = v;
        last = next;
        const RTSTATUSTEXTSOURCE *src = nullptr;
        for (const RTSTATUSTEXTSOURCE &s : g_aRTStatusTexts)
            if (s.value == next)
                src = &s;
        if (!src || next < -32768 || next > 32767 || used > 0xFFFF)
        {
            set.usable = false;
            return set;
        }
        set.rows[count].value = (int16_t)next;
        set.rows[count].offset = (uint16_t)used;
        count++;
        for (const char *p = src->message; *p && used < P; p++)
            set.pool[used++] = *p;
        if (used < P)
            set.pool[used++] = '\0';
    }
    set.usable = set.usable && count == N && used == P;
    return set;
}
