// The runtime tables the installer's link chooses: its %R directives (PlomStubFormat.def),
// the status messages it can print and string-only option values. With them, the
// runtime's other %R handlers (hex dumps, addresses, escapes, ...), the messages of
// statuses the stub never describes and the number parsing stay out of the stub. Status
// names (%Rrc) stay complete.
#include "kelp/err-messages.h"
#include "kelp/format-table.h"
#include "kelp/getopt.h"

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

// The stub prints status messages only through RTGetOptReportError (--silent), for the
// statuses the option parser returns; a text of the stub's own with %Rrs, %Rrf or %Rra
// needs its statuses added here.
constexpr int g_aiMessages[] = {
    ERR_BAD_ARGUMENT,      ERR_INTERNAL,          ERR_NUMBER_NO_DIGITS,
    ERR_OPT_INDEX_MISSING, ERR_OPT_UNKNOWN,       ERR_OPT_VALUE_FORMAT,
    ERR_OPT_VALUE_MISSING, INF_OPT_PLAIN_ARGUMENT, WRN_TRAILING_BLANKS,
    WRN_TRAILING_TEXT,
};
constexpr auto g_Messages =
    rtErrSelectMessages<RT_ELEMENTS(g_aiMessages), rtErrMessagePoolSize(g_aiMessages)>(g_aiMessages);
static_assert(g_Messages.usable, "every status the stub describes has a message");

} // namespace

extern const RTFMTRTABLE g_RTFmtRTable = {
    g_Families.rows, g_Families.count,
    g_Types.rows, RT_ELEMENTS(g_Types.rows),
    nullptr,
};

extern const RTSTATUSMESSAGES g_RTStatusMessages = {
    g_Messages.rows, RT_ELEMENTS(g_Messages.rows), g_Messages.pool,
};

// Every option of the stub takes a string or nothing, none an index.
extern const RTGETOPTCONVERTERS g_RTGetOptConverters = { RTGetOptConvertString, nullptr, nullptr };
