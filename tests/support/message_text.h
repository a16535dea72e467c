// Texts of the system's message tables, as programs get them through FormatMessageW.
#pragma once

#include <string>

namespace plomtest {

// The text of message id, without the line end: from the system's table, or from the
// message table of module (a module handle, for example netmsg.dll loaded as data). Empty
// when there is none.
std::string MessageTableText(unsigned long id, void *module = nullptr);

} // namespace plomtest
