// The %R directives: dispatch by the letter after "R" through the program's table, and the
// type family (sized integers, booleans, handles, addresses, ...).
#include "kelp/format.h"
#include "format-internal.h"
#include "format-rtypes.h"

namespace {

// Compares only the row's nameLength bytes, so the text may go on past the name into the rest of
// the format string: "U32x" matches a row named "U32" with 0. Bytes compare as unsigned, the same
// order the sort check uses.
constexpr int rtFmtCompareName(const char *text, const FormatTypeEntry &row)
{
    for (unsigned i = 0; i < row.nameLength; i++)
    {
        unsigned char const a = (unsigned char)text[i];
        unsigned char const b = (unsigned char)row.name[i];
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

// Runs at compile time and compares each neighbouring pair only over the shorter name's length, so
// a pair with an equal common prefix counts as out of order just like a reversed pair.
constexpr bool rtFmtTableIsSorted()
{
    for (size_t i = 1; i < RT_ELEMENTS(g_aRTFmtAllTypes); i++)
    {
        const FormatTypeEntry &a = g_aRTFmtAllTypes[i - 1];
        const FormatTypeEntry &b = g_aRTFmtAllTypes[i];
        unsigned n = a.nameLength < b.nameLength ? a.nameLength : b.nameLength;
        int c = 0;
        for (unsigned j = 0; j < n && !c; j++)
            if (a.name[j] != b.name[j])
                c = (unsigned char)a.name[j] < (unsigned char)b.name[j] ? -1 : 1;
        // A name that is a prefix of another would make the search ambiguous.
        if (c >= 0)
            return false;
    }
    return true;
}
static_assert(rtFmtTableIsSorted(), "the %R type table must be sorted by name, prefix-free");

// Binary search over the program's table, not g_aRTFmtAllTypes. Because the names are prefix-free,
// at most one row can match the head of text. Returns null when none does.
const FormatTypeEntry *rtFmtFindType(const char *text)
{
    const FormatTypeEntry *const rows = g_RTFmtRTable.types;
    int low = 0;
    // A typeCount of 0 makes high -1, so the loop never runs and the result is null.
    int high = (int)g_RTFmtRTable.typeCount - 1;
    while (low <= high)
    {
        int const mid = low + (high - low) / 2;
        int const c = rtFmtCompareName(text, rows[mid]);
        if (c == 0)
            return &rows[mid];
        if (c < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}

// Fetches the row's argument into a 64-bit value and sets the size flag.
uint64_t rtFmtFetchTyped(va_list *args, const FormatTypeEntry &row, unsigned *flags)
{
    *flags &= ~(FMT_8BIT | FMT_16BIT | FMT_32BIT | FMT_64BIT);
    // Types narrower than int arrive promoted to int, so 1-, 2- and 4-byte signed values are read
    // as int and sign-extended: an 8-bit -1 comes back as 0xFFFFFFFFFFFFFFFF with FMT_8BIT set.
    if (row.flags & FMT_SIGNED)
    {
        switch (row.size)
        {
            case 1: *flags |= FMT_8BIT; return (uint64_t)(int64_t)va_arg(*args, int);
            case 2: *flags |= FMT_16BIT; return (uint64_t)(int64_t)va_arg(*args, int);
            case 4: *flags |= FMT_32BIT; return (uint64_t)(int64_t)va_arg(*args, int);
            default: *flags |= FMT_64BIT; return (uint64_t)va_arg(*args, int64_t);
        }
    }
    switch (row.size)
    {
        // Small unsigned types are read as unsigned and cut to their size, so 0x1FF in a 1-byte
        // row gives 0xFF.
        case 1: *flags |= FMT_8BIT; return (uint8_t)va_arg(*args, unsigned);
        case 2: *flags |= FMT_16BIT; return (uint16_t)va_arg(*args, unsigned);
        case 4: *flags |= FMT_32BIT; return va_arg(*args, uint32_t);
        default: *flags |= FMT_64BIT; return va_arg(*args, uint64_t);
    }
}

// Only 0 and 1 become words, and FMT_SPECIAL pads "true" to the five columns of "false". Any other
// value prints between exclamation marks, so 7 gives "!7!".
size_t rtFmtBool(FormatOutputFn output, void *outputArg, uint64_t value, unsigned flags)
{
    if (value == 1)
        return (flags & FMT_SPECIAL) ? output(outputArg, "true ", 5) : output(outputArg, "true", 4);
    if (value == 0)
        return output(outputArg, "false", 5);
    // The nested run's end call must not end the caller's output: count only the text.
    return RTFmtEmit(output, outputArg, nullptr, nullptr, "!%lld!", (long long)value);
}

} // namespace

// The size parameter is not used here; the row's own size decides how the argument is read.
size_t rtFmtRType(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
                  int width, int precision, unsigned flags, char size)
{
    const FormatTypeEntry *row = rtFmtFindType(*format);
    if (!row)
        return 0;
    *format += row->nameLength;
    // The row's flags are added to the directive's flags, so a row can switch on flags such as
    // FMT_MASKED or FMT_SPECIAL by itself.
    flags |= row->flags;

    // Kinds past bool read their own argument through typeExt. With no typeExt the directive
    // prints nothing and reads nothing from args.
    if (row->kind > FMT_KIND_BOOL)
        return g_RTFmtRTable.typeExt
                   ? g_RTFmtRTable.typeExt(output, outputArg, *row, args, width, precision, flags)
                   : 0;

    uint64_t const value = rtFmtFetchTyped(args, *row, &flags);
    switch (row->kind)
    {
        case FMT_KIND_HEX_FIXED:
            // Without an explicit width, the hex is padded to every digit of the size, plus two
            // more with FMT_SPECIAL: a 4-byte row gets width 8, or 10.
            if (!(flags & FMT_WIDTH))
            {
                width = 2 * row->size + ((flags & FMT_SPECIAL) ? 2 : 0);
                flags |= FMT_WIDTH;
            }
            flags |= FMT_ZEROPAD;
            // A masked value has already been taken from args above, and its text is fixed
            // whatever the row's size.
            if (flags & FMT_MASKED)
                return rtFmtMasked(output, outputArg, flags);
            return rtFmtEmitNumber(output, outputArg, value, row->base, width, precision, flags);
        case FMT_KIND_BOOL:
            return rtFmtBool(output, outputArg, value, flags);
        default:
            if (flags & FMT_MASKED)
                return rtFmtMasked(output, outputArg, flags);
            return rtFmtEmitNumber(output, outputArg, value, row->base, width, precision, flags);
    }
}

size_t rtFmtMasked(FormatOutputFn output, void *outputArg, unsigned flags)
{
    return (flags & FMT_SPECIAL) ? output(outputArg, "0xXXXXXXXX", 10)
                                 : output(outputArg, "XXXXXXXX", 8);
}

// Dispatches "%R" by a linear scan of the family letters, and the first matching letter wins.
size_t rtFmtR(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
              int width, int precision, unsigned flags, char size)
{
    const char *const start = *format;
    // At the end of the format string nothing is read and *format stays where it is.
    if (!*start)
        return 0;
    size_t total = 0;
    for (size_t i = 0; i < g_RTFmtRTable.familyCount; i++)
        if (g_RTFmtRTable.families[i].letter == *start)
        {
            total = g_RTFmtRTable.families[i].handler(output, outputArg, format, args, width,
                                                      precision, flags, size);
            break;
        }
    // Unknown: the scan resumes right after the first letter.
    if (*format == start)
        *format = start + 1;
    return total;
}
