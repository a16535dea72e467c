/*
 * Renders access lists as SDDL text and checks a directory's list against the one expected for
 * protected directories. The expected text is built around the process token's user SID. The found
 * text is the path's security descriptor from the file system, reduced to its DACL part. On
 * Windows the two strings are compared whole; on Wine only the trustees parsed out of each entry
 * are checked.
 */
#include "support/security.h"
#include "support/wine_only.h"

#include <windows.h>
#include <sddl.h>

namespace plomtest {

std::string CurrentUserSid()
{
    std::string text;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return text;
    BYTE buffer[256];
    DWORD cb;
    char *sid = nullptr;
    // A TOKEN_USER larger than the 256-byte buffer makes the call fail, leaving the result empty.
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &cb)
        && ConvertSidToStringSidA(((TOKEN_USER *)buffer)->User.Sid, &sid))
    {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

std::string ProtectedDirectorySddl()
{
    return "D:P(A;OICI;FA;;;" + CurrentUserSid() + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

std::string DaclSddl(const void *descriptor)
{
    std::string text;
    char *sddl = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA((PSECURITY_DESCRIPTOR)descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &sddl, nullptr))
    {
        text = sddl;
        LocalFree(sddl);
    }
    return text;
}

std::string PathDaclSddl(const std::wstring &path)
{
    DWORD cb = 0;
    // The first call, with no buffer, only reports the needed size in cb.
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &cb);
    // At least one byte, so &buffer[0] is valid even when the size query gave zero.
    std::string buffer(cb ? cb : 1, '\0');
    if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &buffer[0], cb, &cb))
        return std::string();
    return DaclSddl(buffer.data());
}

std::vector<std::string> SddlTrustees(const std::string &sddl)
{
    std::vector<std::string> trustees;
    for (size_t open = sddl.find('('); open != std::string::npos; open = sddl.find('(', open + 1))
    {
        size_t const close = sddl.find(')', open);
        // The trustee is the field after the entry's last ';': "(A;OICI;FA;;;SY)" gives "SY".
        size_t const last = sddl.rfind(';', close);
        // An unclosed entry, or one with no ';' inside it, ends the scan.
        if (close == std::string::npos || last == std::string::npos || last < open)
            break;
        trustees.push_back(sddl.substr(last + 1, close - last - 1));
    }
    return trustees;
}

::testing::AssertionResult IsProtectedDirectory(const std::wstring &path)
{
    std::string found = PathDaclSddl(path);
    std::string const expected = ProtectedDirectorySddl();
    if (IsWine())
    {
        std::string const user = CurrentUserSid();
        for (const std::string &trustee : SddlTrustees(found))
            if (trustee != user && trustee != "SY" && trustee != "BA")
                return ::testing::AssertionFailure() << "'" << found << "' names " << trustee;
        if (found.empty())
            return ::testing::AssertionFailure() << "no access list";
        return ::testing::AssertionSuccess();
    }
    // Drops the auto-inheritance flag, so "D:PAI(A;...)" becomes "D:P(A;...)" and matches the
    // expected text.
    if (found.compare(0, 5, "D:PAI") == 0)
        found.erase(3, 2);
    if (found != expected)
        return ::testing::AssertionFailure() << "'" << found << "', expected '" << expected << "'";
    return ::testing::AssertionSuccess();
}

} // namespace plomtest
