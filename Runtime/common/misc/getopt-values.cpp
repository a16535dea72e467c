// Option values and index suffixes as numbers, truth words, addresses and UUIDs: the
// runtime's converters for the option parser. A program that defines g_RTGetOptConverters
// itself does not link these (nor the number parsing behind them).
#include "kelp/getopt.h"
#include "kelp/err.h"
#include "kelp/number.h"
#include "kelp/string.h"

namespace {

inline bool rtOptIsDigit(char ch) { return ch >= '0' && ch <= '9'; }

inline bool rtOptIsHexDigit(char ch)
{
    return rtOptIsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Short-circuit evaluation reads text[1] only when text[0] is '0' and text[2] only after an 'x',
// so "0" stops at its terminator. A hex digit must follow, so "0x" alone does not count as a hex
// prefix.
inline bool rtOptHasHexPrefix(const char *text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && rtOptIsHexDigit(text[2]);
}

bool rtOptWordIs(const char *text, const char *word)
{
    return RTStrCompareAsciiNoCase(text, word) == 0;
}

// An ON_OFF option accepts only "on" and "off". A BOOL option accepts either word list or "1"/"0",
// ignoring case, so "Enable" gives f = 1. Any other text is stored in value->str for the error
// report, and the function returns ERR_OPT_UNKNOWN.
int rtOptConvertBool(const char *text, uint32_t type, OptionValue *value)
{
    static const char *const s_true[] = { "true", "t", "yes", "y", "enabled", "enable", "en", "e", "on" };
    static const char *const s_false[] = { "false", "f", "no", "n", "disabled", "disable", "dis", "d", "off" };
    if (type == OPT_TYPE_ON_OFF)
    {
        if (rtOptWordIs(text, "on"))
            return value->f = 1, 0;
        if (rtOptWordIs(text, "off"))
            return value->f = 0, 0;
    }
    else
    {
        for (const char *w : s_true)
            if (rtOptWordIs(text, w))
                return value->f = 1, 0;
        if (text[0] == '1' && text[1] == '\0')
            return value->f = 1, 0;
        for (const char *w : s_false)
            if (rtOptWordIs(text, w))
                return value->f = 0, 0;
        if (text[0] == '0' && text[1] == '\0')
            return value->f = 0, 0;
    }
    value->str = text;
    return ERR_OPT_UNKNOWN;
}

// Whole-text integer conversion of the type's width and signedness into a 64-bit slot.
int rtOptToInt(const char *text, uint32_t type, uint32_t base, uint64_t *out)
{
    // Signed widths are sign-extended into the 64-bit slot: INT8 "-1" gives 0xFFFFFFFFFFFFFFFF,
    // and rtOptStoreInt narrows it back to -1. Any type not listed, UINT64 included, is parsed as
    // unsigned 64-bit. Each whole-text conversion reports trailing text as a non-zero status.
    int rc;
    switch (type)
    {
        case OPT_TYPE_INT8:   { int8_t v = 0;   rc = RTStrToI8Whole(text, base, &v);  *out = (uint64_t)(int64_t)v; break; }
        case OPT_TYPE_UINT8:  { uint8_t v = 0;  rc = RTStrToU8Whole(text, base, &v);  *out = v; break; }
        case OPT_TYPE_INT16:  { int16_t v = 0;  rc = RTStrToI16Whole(text, base, &v); *out = (uint64_t)(int64_t)v; break; }
        case OPT_TYPE_UINT16: { uint16_t v = 0; rc = RTStrToU16Whole(text, base, &v); *out = v; break; }
        case OPT_TYPE_INT32:  { int32_t v = 0;  rc = RTStrToI32Whole(text, base, &v); *out = (uint64_t)(int64_t)v; break; }
        case OPT_TYPE_UINT32: { uint32_t v = 0; rc = RTStrToU32Whole(text, base, &v); *out = v; break; }
        case OPT_TYPE_INT64:  { int64_t v = 0;  rc = RTStrToI64Whole(text, base, &v); *out = (uint64_t)v; break; }
        default:              { uint64_t v = 0; rc = RTStrToU64Whole(text, base, &v); *out = v; break; }
    }
    return rc;
}

// Writes only the union member that matches the type, narrowing the 64-bit slot to that width.
void rtOptStoreInt(uint32_t type, uint64_t v, OptionValue *value)
{
    switch (type)
    {
        case OPT_TYPE_INT8:   value->i8 = (int8_t)v; break;
        case OPT_TYPE_UINT8:  value->u8 = (uint8_t)v; break;
        case OPT_TYPE_INT16:  value->i16 = (int16_t)v; break;
        case OPT_TYPE_UINT16: value->u16 = (uint16_t)v; break;
        case OPT_TYPE_INT32:  value->i32 = (int32_t)v; break;
        case OPT_TYPE_UINT32: value->u32 = (uint32_t)v; break;
        case OPT_TYPE_INT64:  value->i64 = (int64_t)v; break;
        default:              value->u64 = v; break;
    }
}

// Each half of a pair picks its own base. An explicit hex flag or a "0x" prefix gives 16, even
// when the octal flag is set. Otherwise the octal flag gives 8, and anything else gives 10.
uint32_t rtOptPairBase(const char *text, uint32_t baseFlag)
{
    if (baseFlag == OPT_FLAG_HEX || rtOptHasHexPrefix(text))
        return 16;
    return baseFlag == OPT_FLAG_OCT ? 8 : 10;
}

int rtOptPrefixNumber(const char *text, bool wide, uint32_t base, const char **end, uint64_t *out)
{
    if (wide)
        return RTStrToU64Prefix(text, end, base, out);
    uint32_t v = 0;
    int rc = RTStrToU32Prefix(text, end, base, &v);
    *out = v;
    return rc;
}

int rtOptConvertPair(const char *text, uint32_t type, uint32_t baseFlag, OptionValue *value)
{
    bool const wide = type == OPT_TYPE_UINT64_PAIR || type == OPT_TYPE_UINT64_PAIR_OPT;
    bool const optional = type == OPT_TYPE_UINT32_PAIR_OPT || type == OPT_TYPE_UINT64_PAIR_OPT;
    uint64_t first = 0, second = 0;
    const char *end = nullptr;
    int rc = rtOptPrefixNumber(text, wide, rtOptPairBase(text, baseFlag), &end, &first);
    // The trailing-text and trailing-blank warnings are expected, because a separator and the
    // second number follow. Any other status, such as no digits, fails the value.
    if (rc != 0 && rc != WRN_TRAILING_TEXT && rc != WRN_TRAILING_BLANKS)
        return ERR_OPT_VALUE_FORMAT;

    const char *p = end;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == ':' || *p == '/' || *p == '|')
        p++;
    while (*p == ' ' || *p == '\t')
        p++;
    // p == end means no blank or separator followed the first number. A lone "7" then gets the
    // type's maximum as its second half when the pair is optional, and an error otherwise. "5 6",
    // "5:6", "5/6" and "5|6" all give the pair 5,6.
    if (p == end)
    {
        if (!optional)
            return ERR_OPT_VALUE_FORMAT;
        second = wide ? UINT64_MAX : UINT32_MAX;
    }
    else
    {
        rc = rtOptPrefixNumber(p, wide, rtOptPairBase(p, baseFlag), &end, &second);
        // The second number must end the text exactly. A trailing-blank warning also fails here.
        if (rc != 0 || *end != '\0')
            return ERR_OPT_VALUE_FORMAT;
    }
    if (wide)
    {
        value->pairU64.first = first;
        value->pairU64.second = second;
    }
    else
    {
        value->pairU32.first = (uint32_t)first;
        value->pairU32.second = (uint32_t)second;
    }
    return 0;
}

} // namespace

int RTGetOptConvertValue(const char *text, uint32_t flags, OptionValue *value)
{
    uint32_t const type = flags & OPT_TYPE_MASK;
    uint32_t const baseFlag = flags & OPT_FLAG_BASE_MASK;
    bool const isInt = type >= OPT_TYPE_INT8 && type <= OPT_TYPE_UINT64;
    bool const isPair = type >= OPT_TYPE_UINT32_PAIR && type <= OPT_TYPE_UINT64_PAIR_OPT;
    // The base flag must be a single bit (x & (x - 1) is non-zero when two bits are set). It is
    // allowed only for integer and pair types. A table entry that breaks this gets ERR_INTERNAL
    // rather than a format error. The range tests rely on the integer types running from INT8 to
    // UINT64 and the pair types being contiguous.
    if (baseFlag && ((baseFlag & (baseFlag - 1)) || (!isInt && !isPair)))
        return ERR_INTERNAL;

    if (isInt)
    {
        uint64_t v = 0;
        int rc;
        if (baseFlag)
            rc = rtOptToInt(text, type, baseFlag == OPT_FLAG_HEX ? 16 : baseFlag == OPT_FLAG_OCT ? 8 : 10, &v);
        else
        {
            // With no base flag, decimal is tried first. Only when that fails and the text starts
            // with "0x" is base 16 tried, so "0x1F" is retried in hex while "1F" stays an error.
            rc = rtOptToInt(text, type, 10, &v);
            if (rc != 0 && rtOptHasHexPrefix(text))
                rc = rtOptToInt(text, type, 16, &v);
        }
        // Any non-zero status, warnings included, rejects the value, and nothing is stored.
        if (rc != 0)
            return ERR_OPT_VALUE_FORMAT;
        rtOptStoreInt(type, v, value);
        return 0;
    }
    if (isPair)
        return rtOptConvertPair(text, type, baseFlag, value);

    switch (type)
    {
        case OPT_TYPE_STRING:
            // The option's text pointer itself is stored, so the value lives as long as the
            // argument it points into.
            value->str = text;
            return 0;
        case OPT_TYPE_IPV4:
        {
            // Each parser fills a local first. The value is written only on success, so a failed
            // parse leaves it as the caller cleared it.
            RTNETADDRIPV4 addr;
            if (RT_FAILURE(RTNetParseIPv4(text, &addr)))
                return ERR_OPT_VALUE_FORMAT;
            value->ipv4 = addr;
            return 0;
        }
        case OPT_TYPE_IPV4_CIDR:
        {
            uint32_t addr = 0, mask = 0;
            if (RT_FAILURE(RTNetParseIPv4Cidr(text, &addr, &mask)))
                return ERR_OPT_VALUE_FORMAT;
            value->cidr.addr = addr;
            value->cidr.mask = mask;
            return 0;
        }
        case OPT_TYPE_MAC:
        {
            RTMAC mac;
            if (RT_FAILURE(RTNetParseMac(text, &mac)))
                return ERR_OPT_VALUE_FORMAT;
            value->mac = mac;
            return 0;
        }
        case OPT_TYPE_UUID:
        {
            RTUUID uuid;
            if (RTUuidParse(&uuid, text) != 0)
                return ERR_OPT_VALUE_FORMAT;
            value->uuid = uuid;
            return 0;
        }
        case OPT_TYPE_ON_OFF:
        case OPT_TYPE_BOOL:
            return rtOptConvertBool(text, type, value);
        // A type this converter does not know is an error in the option table, not in the user's
        // text.
        default:
            return ERR_INTERNAL;
    }
}

namespace {

int rtOptIndexPrefix(const char *text, const char **end, uint32_t *index)
{
    // Index suffixes are always decimal. The prefix form leaves `end` at the first byte after the
    // digits, so a ':' or '=' and a value can follow.
    return RTStrToU32Prefix(text, end, 10, index);
}

int rtOptIndexWhole(const char *text, uint32_t *index)
{
    return RTStrToU32Whole(text, 10, index);
}

} // namespace

// The order of the members must match RTGETOPTCONVERTERS: value converter, then prefix index
// parser, then whole-text index parser. getopt.cpp calls them through this table.
extern const RTGETOPTCONVERTERS g_RTGetOptConverters = {
    RTGetOptConvertValue,
    rtOptIndexPrefix,
    rtOptIndexWhole,
};
