// The runtime's status messages: every status has one. A program that defines
// g_RTStatusMessages itself does not link these texts.
#include "kelp/err-messages.h"

namespace {

constexpr int g_aiStatuses[] = {
#define KELP_STATUS(value, name, message) value,
#include "kelp/errcodes.def"
#undef KELP_STATUS
};

constexpr auto g_Messages =
    rtErrSelectMessages<RT_ELEMENTS(g_aiStatuses), rtErrMessagePoolSize(g_aiStatuses)>(g_aiStatuses);
static_assert(g_Messages.usable, "status values must be unique and fit 16 bits");

} // namespace

extern const RTSTATUSMESSAGES g_RTStatusMessages = {
    g_Messages.rows, RT_ELEMENTS(g_Messages.rows), g_Messages.pool,
};
