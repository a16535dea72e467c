// The runtime's %R table: every family and every type row. A program that defines
// g_RTFmtRTable itself does not link this one.
#include "format-internal.h"
#include "format-rtypes.h"

namespace {

static_assert(RT_ELEMENTS(g_aRTFmtAllTypes) == 64, "one row per %R type");

// "hr" is the HRESULT form of the status family, the other "h" forms are hex dumps.
size_t rtFmtRHexOrHResult(FormatOutputFn output, void *outputArg, const char **format,
                          va_list *args, int width, int precision, unsigned flags, char size)
{
    if ((*format)[1] == 'r')
        return rtFmtRStatus(output, outputArg, format, args, width, precision, flags, size);
    return rtFmtRHex(output, outputArg, format, args, width, precision, flags, size);
}

constexpr RTFMTRFAMILY g_aFamilies[] = {
    { 'C', rtFmtRType },      { 'G', rtFmtRType },   { 'H', rtFmtRType },
    { 'I', rtFmtRType },      { 'K', rtFmtRType },   { 'R', rtFmtRType },
    { 'T', rtFmtRType },      { 'U', rtFmtRType },   { 'X', rtFmtRType },
    { 'r', rtFmtRStatus },    { 'w', rtFmtRStatus }, { 'h', rtFmtRHexOrHResult },
    { 'b', rtFmtRBaseName },  { 'f', rtFmtRFuncName }, { 'M', rtFmtREscape },
    { 'D', rtFmtRTime },      { 'A', rtFmtRArch },   { '[', rtFmtRCustom },
};

} // namespace

extern const RTFMTRTABLE g_RTFmtRTable = {
    g_aFamilies, RT_ELEMENTS(g_aFamilies),
    g_aRTFmtAllTypes, RT_ELEMENTS(g_aRTFmtAllTypes),
    rtFmtRTypeExt,
};
