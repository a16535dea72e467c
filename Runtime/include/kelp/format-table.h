// The %R directives a program can format: a handler per family letter and the rows of the
// type family. The runtime's own table (format-rtable.cpp) has them all. A program that
// formats only a few defines g_RTFmtRTable itself, choosing its rows from the runtime's
// with rtFmtSelectTypes; the linker then leaves the other handlers out of it.
#pragma once

#include "kelp/format.h"

enum : uint32_t
{
    FMT_KIND_NUMBER = 0,
    FMT_KIND_HEX_FIXED = 1,
    FMT_KIND_BOOL = 2,
    FMT_KIND_FAR16 = 3,
    FMT_KIND_FAR32 = 4,
    FMT_KIND_FAR64 = 5,
    FMT_KIND_IPV4 = 6,
    FMT_KIND_IPV6 = 7,
    FMT_KIND_MAC = 8,
    FMT_KIND_NETADDR = 9,
    FMT_KIND_UUID = 10,
    FMT_KIND_ERRINFO = 11,
    FMT_KIND_ERRINFO_MSG = 12,
};

struct FormatTypeEntry
{
    uint8_t nameLength;
    char name[10]; // zero-padded, not necessarily terminated
    uint8_t size;  // bytes of the argument
    uint8_t base;
    uint32_t kind;
    uint32_t flags; // ORed into the directive's flags
};

#define RTFMT_TYPE(name, size, base, kind, flags) \
    { (uint8_t)(sizeof(name) - 1), name, (uint8_t)(size), (uint8_t)(base), (kind), (flags) }
#define RTFMT_PTR ((uint8_t)sizeof(void *))

// Every row the runtime knows (only evaluated at compile time unless a table uses it).
constexpr FormatTypeEntry g_aRTFmtAllTypes[] = {
#include "kelp/format-types.def"
};

// A %R family handler. *format points at the first letter after "R" and is moved past
// what the handler recognised; a handler that recognises nothing leaves it alone.
typedef size_t (*RTFMTRHANDLER)(FormatOutputFn output, void *outputArg, const char **format,
                                va_list *args, int width, int precision, unsigned flags,
                                char size);
// Rows of the kinds past FMT_KIND_BOOL: takes the argument itself.
typedef size_t (*RTFMTTYPEEXT)(FormatOutputFn output, void *outputArg, const FormatTypeEntry &row,
                               va_list *args, int width, int precision, unsigned flags);

struct RTFMTRFAMILY
{
    char letter; // the first letter after "R"
    RTFMTRHANDLER handler;
};

struct RTFMTRTABLE
{
    const RTFMTRFAMILY *families;
    size_t familyCount;
    const FormatTypeEntry *types; // sorted by name, prefix-free
    size_t typeCount;
    RTFMTTYPEEXT typeExt;         // null: rows past FMT_KIND_BOOL print nothing
};

extern const RTFMTRTABLE g_RTFmtRTable;

// The type family (the letters C G H I K R T U X) and the status family ("r...", "w...",
// "hr...").
size_t rtFmtRType(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
                  int width, int precision, unsigned flags, char size);
size_t rtFmtRStatus(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
                    int width, int precision, unsigned flags, char size);

template <size_t N>
struct RTFMTTYPESUBSET
{
    FormatTypeEntry rows[N];
    bool complete; // every name was found
};

// The runtime's rows of the given names, in the table's order.
template <size_t N>
constexpr RTFMTTYPESUBSET<N> rtFmtSelectTypes(const char *const (&names)[N])
{
    RTFMTTYPESUBSET<N> subset{};
    size_t count = 0;
    for (const FormatTypeEntry &row : g_aRTFmtAllTypes)
        for (const char *name : names)
        {
            size_t i = 0;
            while (i < row.nameLength && name[i] == row.name[i])
                i++;
            if (i == row.nameLength && name[i] == '\0' && count < N)
                subset.rows[count++] = row;
        }
    subset.complete = count == N;
    return subset;
}
