/*
 * Fetches a message's text by id from the system's or a module's message table, without the
 * trailing line end.
 */
#include "support/message_text.h"

#include <windows.h>

#include "support/process_runner.h"

namespace plomtest {

std::string MessageTableText(unsigned long id, void *module)
{
    wchar_t *text = nullptr;
    // Inserts are ignored, so texts with %1-style placeholders come back unexpanded.
    DWORD const flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS
                      | (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    DWORD const n = FormatMessageW(flags, module, id, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPWSTR)&text, 0,
                                   nullptr);
    // A failed lookup returns 0, which gives an empty text.
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' '))
        w.pop_back();
    return WideToUtf8(w);
}

} // namespace plomtest
