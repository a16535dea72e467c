// The installer's own %R table (PlomStubFormat.def): with it, the runtime's other %R
// handlers (hex dumps, addresses, escapes, ...) stay out of the stub.
#include "kelp/format-table.h"

namespace {

constexpr const char *g_apszTypes[] = {
#define PLOM_STUB_FORMAT_TYPE(name) name,
#define PLOM_STUB_FORMAT_FAMILY(letter, handler)
#include "PlomStubFormat.def"
#undef PLOM_STUB_FORMAT_TYPE
#undef PLOM_STUB_FORMAT_FAMILY
};
constexpr auto g_Types = rtFmtSelectTypes(g_apszTypes);
static_assert(g_Types.complete, "every type row the stub names exists");

constexpr RTFMTRFAMILY g_aOtherFamilies[] = {
#define PLOM_STUB_FORMAT_TYPE(name)
#define PLOM_STUB_FORMAT_FAMILY(letter, handler) { letter, handler },
#include "PlomStubFormat.def"
#undef PLOM_STUB_FORMAT_TYPE
#undef PLOM_STUB_FORMAT_FAMILY
};

// The type family under each first letter of the chosen rows, then the other families.
constexpr size_t kMaxFamilies = RT_ELEMENTS(g_apszTypes) + RT_ELEMENTS(g_aOtherFamilies);
struct FAMILIES
{
    RTFMTRFAMILY rows[kMaxFamilies];
    size_t count;
};

constexpr FAMILIES buildFamilies()
{
    FAMILIES f{};
    for (const FormatTypeEntry &row : g_Types.rows)
    {
        bool known = false;
        for (size_t i = 0; i < f.count; i++)
            known = known || f.rows[i].letter == row.name[0];
        if (!known)
            f.rows[f.count++] = { row.name[0], rtFmtRType };
    }
    for (const RTFMTRFAMILY &other : g_aOtherFamilies)
        f.rows[f.count++] = other;
    return f;
}

constexpr FAMILIES g_Families = buildFamilies();

} // namespace

extern const RTFMTRTABLE g_RTFmtRTable = {
    g_Families.rows, g_Families.count,
    g_Types.rows, RT_ELEMENTS(g_Types.rows),
    nullptr,
};
