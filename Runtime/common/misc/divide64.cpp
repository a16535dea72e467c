// 64-bit division for 32-bit x86, where the compiler calls these helpers for / and % on
// 64-bit integers. Linked into freestanding programs in place of libgcc's (which would
// bring its unwind tables along); test programs link them too and so run on them.
#include "kelp/types.h"

#if defined(__i386__)

extern "C" {

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *rem)
{
    uint64_t q = 0;
    if ((n >> 32) == 0 && (d >> 32) == 0)
    {
        // The machine's own 32-bit division (which also faults on a zero divisor).
        uint32_t const n32 = (uint32_t)n, d32 = (uint32_t)d;
        q = n32 / d32;
        n = n32 % d32;
    }
    else if (n >= d)
    {
        // Binary long division from the divisor aligned under the dividend's top bit.
        int shift = __builtin_clzll(d) - __builtin_clzll(n);
        d <<= shift;
        for (; shift >= 0; shift--)
        {
            q <<= 1;
            if (n >= d)
            {
                n -= d;
                q |= 1;
            }
            d >>= 1;
        }
    }
    if (rem)
        *rem = n;
    return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d)
{
    return __udivmoddi4(n, d, nullptr);
}

uint64_t __umoddi3(uint64_t n, uint64_t d)
{
    uint64_t r;
    __udivmoddi4(n, d, &r);
    return r;
}

// Signed forms: quotient rounded towards zero, remainder with the dividend's sign.
int64_t __divdi3(int64_t n, int64_t d)
{
    uint64_t const un = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
    uint64_t const ud = d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
    uint64_t const q = __udivmoddi4(un, ud, nullptr);
    return (int64_t)((n < 0) != (d < 0) ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d)
{
    uint64_t const un = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
    uint64_t const ud = d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
    uint64_t r;
    __udivmoddi4(un, ud, &r);
    return (int64_t)(n < 0 ? 0 - r : r);
}

}

#endif
