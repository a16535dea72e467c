// %R type table kinds beyond numbers and booleans: masked values, far pointers, network
// addresses, UUIDs and error information.
#include "kelp/format.h"
#include "format-rtypes.h"

namespace {

// The error information record the runtime's loader fills.
struct RTFMTERRINFO
{
    // Only the bits kept by kErrInfoMask are checked for validity.
    uint32_t flags;
    int32_t status;
    // messageSize bounds how far message is read, and 0 means no message is printed. The message
    // need not be terminated within that size.
    uint32_t messageSize;
    const char *message;
};

// A record counts as filled only when its flags, masked with kErrInfoMask, equal kErrInfoValid.
// The remaining flag bits are not looked at.
const uint32_t kErrInfoMask = 0xFFFF0004;
const uint32_t kErrInfoValid = 0xBABE0004;

// The four bytes are printed in memory order, in decimal and unpadded.
void rtFmtAddDottedQuad(RTFMTTEXT *t, const uint8_t *b)
{
    for (int i = 0; i < 4; i++)
    {
        if (i)
            rtFmtTextAddStr(t, ".");
        rtFmtTextAddNumber(t, b[i], 10, -1, 0);
    }
}

void rtFmtAddIPv6(RTFMTTEXT *t, const uint8_t *b)
{
    unsigned groups[8];
    // Each group is built big-endian from two bytes, so bytes 0x20, 0x01 give 0x2001.
    for (int i = 0; i < 8; i++)
        groups[i] = (unsigned)b[2 * i] << 8 | b[2 * i + 1];

    bool firstEightZero = true;
    for (int i = 0; i < 8; i++)
        firstEightZero = firstEightZero && b[i] == 0;
    bool embedded = false;
    // Mapped, translated and compatible forms show their last four bytes as a dotted quad, so only
    // six groups are printed in hex. The compatible form excludes "::" and "::1".
    if (firstEightZero)
    {
        bool const mapped = b[8] == 0 && b[9] == 0 && b[10] == 0xff && b[11] == 0xff;
        bool const translated = b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0;
        bool const compatible = b[8] == 0 && b[9] == 0 && b[10] == 0 && b[11] == 0
                             && !(b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0)
                             && !(b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1);
        embedded = mapped || translated || compatible;
    }
    int const n = embedded ? 6 : 8;

    // The longest run of at least two zero groups; the first of equal runs wins.
    int runStart = -1, runLength = 0;
    // Only runs of at least two zero groups qualify, and a later run must be strictly longer to
    // win. For 2001:db8:0:0:1:0:0:1 the run at group 2 wins, giving "2001:db8::1:0:0:1".
    for (int i = 0; i < n;)
    {
        if (groups[i])
        {
            i++;
            continue;
        }
        int j = i;
        while (j < n && !groups[j])
            j++;
        if (j - i >= 2 && j - i > runLength)
        {
            runStart = i;
            runLength = j - i;
        }
        i = j;
    }

    if (runStart < 0)
    {
        for (int i = 0; i < n; i++)
        {
            if (i)
                rtFmtTextAddStr(t, ":");
            rtFmtTextAddNumber(t, groups[i], 16, -1, 0);
        }
        if (embedded)
        {
            rtFmtTextAddStr(t, ":");
            rtFmtAddDottedQuad(t, b + 12);
        }
        return;
    }

    int const runEnd = runStart + runLength;
    // A run at the start needs its own leading colon, because the loop below writes a colon only
    // after each group. All zeros gives "::".
    if (runStart == 0)
        rtFmtTextAddStr(t, ":");
    for (int i = 0; i < runStart; i++)
    {
        rtFmtTextAddNumber(t, groups[i], 16, -1, 0);
        rtFmtTextAddStr(t, ":");
    }
    if (runEnd == n)
    {
        rtFmtTextAddStr(t, ":");
        if (embedded)
            rtFmtAddDottedQuad(t, b + 12);
        return;
    }
    for (int i = runEnd; i < n; i++)
    {
        rtFmtTextAddStr(t, ":");
        rtFmtTextAddNumber(t, groups[i], 16, -1, 0);
    }
    if (embedded)
    {
        rtFmtTextAddStr(t, ":");
        rtFmtAddDottedQuad(t, b + 12);
    }
}

void rtFmtAddMac(RTFMTTEXT *t, const uint8_t *b)
{
    for (int i = 0; i < 6; i++)
    {
        if (i)
            rtFmtTextAddStr(t, ":");
        // Each byte is printed as two zero-padded hex digits, giving six colon-separated pairs.
        rtFmtTextAddNumber(t, b[i], 16, 2, FMT_ZEROPAD);
    }
}

void rtFmtAddNetAddr(RTFMTTEXT *t, const RTNETADDR *a)
{
    bool const hasPort = a->port != RTNETADDR_PORT_NONE;
    switch (a->type)
    {
        case RTNETADDRTYPE_IPV4:
            rtFmtAddDottedQuad(t, a->address);
            break;
        case RTNETADDRTYPE_IPV6:
            // An IPv6 address with a port is bracketed, so the port's colon stands apart from the
            // address, as in "[::1]:80".
            if (hasPort)
                rtFmtTextAddStr(t, "[");
            rtFmtAddIPv6(t, a->address);
            if (hasPort)
                rtFmtTextAddStr(t, "]");
            break;
        // MAC addresses and unknown types return before the port is appended.
        case RTNETADDRTYPE_MAC:
            rtFmtAddMac(t, a->address);
            return;
        default:
            rtFmtTextAddStr(t, "unsupported-netaddr-type=");
            rtFmtTextAddNumber(t, a->type, 10, -1, 0);
            return;
    }
    if (hasPort)
    {
        rtFmtTextAddStr(t, ":");
        rtFmtTextAddNumber(t, a->port, 10, -1, 0);
    }
}

void rtFmtAddUuid(RTFMTTEXT *t, const uint8_t *b)
{
    uint32_t first;
    uint16_t second, third;
    // The first three fields are copied out with memcpy, so the bytes need no alignment. They are
    // read in the host's byte order, and the last eight bytes are printed one by one.
    __builtin_memcpy(&first, b, 4);
    __builtin_memcpy(&second, b + 4, 2);
    __builtin_memcpy(&third, b + 6, 2);
    rtFmtTextAddNumber(t, first, 16, 8, FMT_ZEROPAD);
    rtFmtTextAddStr(t, "-");
    rtFmtTextAddNumber(t, second, 16, 4, FMT_ZEROPAD);
    rtFmtTextAddStr(t, "-");
    rtFmtTextAddNumber(t, third, 16, 4, FMT_ZEROPAD);
    for (int i = 8; i < 16; i++)
    {
        // Dashes before bytes 8 and 10 give the 8-4-4-4-12 digit groups.
        if (i == 10 || i == 8)
            rtFmtTextAddStr(t, "-");
        rtFmtTextAddNumber(t, b[i], 16, 2, FMT_ZEROPAD);
    }
}

size_t rtFmtErrInfo(FormatOutputFn output, void *outputArg, const void *pointer, bool complete,
                    unsigned flags)
{
    // An unusable pointer or an unmarked record prints nothing and returns 0.
    if (!RTIsValidPtr(pointer))
        return 0;
    const RTFMTERRINFO *info = (const RTFMTERRINFO *)pointer;
    if ((info->flags & kErrInfoMask) != kErrInfoValid)
        return 0;
    size_t total = 0;
    if (complete)
        total += rtFmtStatusMessage(output, outputArg, info->status);
    if (info->messageSize)
    {
        // The separator goes out whenever there is a message, so the message-only form prints ":
        // text", or " - text" with FMT_SPECIAL.
        total += rtFmtText(output, outputArg, (flags & FMT_SPECIAL) ? " - " : ": ");
        if (RTIsValidPtr(info->message))
            total += output(outputArg, info->message,
                            rtFmtStrNLen(info->message, info->messageSize));
        else
            total += rtFmtBadPointer(output, outputArg, info->message, "!BadStr", -1, 0);
    }
    return total;
}

} // namespace

size_t rtFmtRTypeExt(FormatOutputFn output, void *outputArg, const FormatTypeEntry &row,
                     va_list *args, int width, int precision, unsigned flags)
{
    // The text is built in a 128-byte local buffer and cut at 127 characters. width and flags are
    // applied only on the bad-pointer path.
    char text[128];
    RTFMTTEXT t;
    rtFmtTextInit(&t, text, sizeof(text));
    switch (row.kind)
    {
        case FMT_KIND_FAR16:
        {
            uint32_t const v = va_arg(*args, uint32_t);
            // The high 16 bits are the selector and the low 16 the offset, so 0x12345678 gives
            // "1234:5678".
            rtFmtTextAddNumber(&t, v >> 16, 16, 4, FMT_ZEROPAD);
            rtFmtTextAddStr(&t, ":");
            rtFmtTextAddNumber(&t, v & 0xffff, 16, 4, FMT_ZEROPAD);
            break;
        }
        case FMT_KIND_FAR32:
        {
            RTFAR32 const v = va_arg(*args, RTFAR32);
            rtFmtTextAddNumber(&t, v.sel, 16, 4, FMT_ZEROPAD);
            rtFmtTextAddStr(&t, ":");
            rtFmtTextAddNumber(&t, v.off, 16, 8, FMT_ZEROPAD);
            break;
        }
        case FMT_KIND_FAR64:
        {
            RTFAR64 const v = va_arg(*args, RTFAR64);
            rtFmtTextAddNumber(&t, v.sel, 16, 4, FMT_ZEROPAD);
            rtFmtTextAddStr(&t, ":");
            // FMT_64BIT is set so the 64-bit offset is printed in full width.
            rtFmtTextAddNumber(&t, v.off, 16, 16, FMT_ZEROPAD | FMT_64BIT);
            break;
        }
        case FMT_KIND_IPV4:
        {
            uint32_t const v = va_arg(*args, uint32_t);
            uint8_t b[4];
            // The argument's bytes print in the order they sit in memory, not in the order of its
            // numeric value.
            __builtin_memcpy(b, &v, 4);
            rtFmtAddDottedQuad(&t, b);
            break;
        }
        case FMT_KIND_IPV6:
        case FMT_KIND_MAC:
        case FMT_KIND_NETADDR:
        case FMT_KIND_UUID:
        {
            const void *p = va_arg(*args, const void *);
            if (!RTIsValidPtr(p))
            {
                static const char *const markers[] = { "!BadIPv6", "!BadMac", "!BadNetAddr",
                                                       "!BadUuid" };
                // The marker is picked by row.kind - FMT_KIND_IPV6. This relies on the IPv6, MAC,
                // network-address and UUID kinds being consecutive in that order.
                return rtFmtBadPointer(output, outputArg, p, markers[row.kind - FMT_KIND_IPV6],
                                       width, flags);
            }
            if (row.kind == FMT_KIND_IPV6)
                rtFmtAddIPv6(&t, (const uint8_t *)p);
            else if (row.kind == FMT_KIND_MAC)
                rtFmtAddMac(&t, (const uint8_t *)p);
            else if (row.kind == FMT_KIND_NETADDR)
                rtFmtAddNetAddr(&t, (const RTNETADDR *)p);
            else
                rtFmtAddUuid(&t, (const uint8_t *)p);
            break;
        }
        case FMT_KIND_ERRINFO:
        case FMT_KIND_ERRINFO_MSG:
            // Error information bypasses the local buffer and is written straight to the output.
            return rtFmtErrInfo(output, outputArg, va_arg(*args, const void *),
                                row.kind == FMT_KIND_ERRINFO, flags);
        default:
            // Other kinds print nothing and take no argument from the list.
            return 0;
    }
    // The whole text goes out in a single output call.
    return output(outputArg, t.buf, t.len);
}
