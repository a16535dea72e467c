// Security descriptors in SDDL form, for tests of the access lists the installer gives
// the directories it creates.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plomtest {

// The SID of the process token's user ("S-1-5-21-...").
std::string CurrentUserSid();
// The access list of a protected directory: full control for the running user, SYSTEM
// and the Administrators group, inherited by everything inside ("D:P(A;OICI;FA;;;...)...").
std::string ProtectedDirectorySddl();
// The access list part of a security descriptor (an absolute or self-relative one).
std::string DaclSddl(const void *descriptor);
// The access list of a file or directory as the file system reports it; empty on failure.
std::string PathDaclSddl(const std::wstring &path);
// The trustees (SID strings or SDDL aliases such as "SY") of the entries of an SDDL text.
std::vector<std::string> SddlTrustees(const std::string &sddl);

// The directory at path was created with ProtectedDirectorySddl(). Windows reports that
// list back (the protection flag may come with auto-inheritance). Wine keeps no access
// lists: it reports entries made from the directory's Unix permissions, so there the
// check is that nobody but the running user, SYSTEM and the Administrators is named,
// which a directory made with its parent's default security fails (wine lists Everyone).
::testing::AssertionResult IsProtectedDirectory(const std::wstring &path);

} // namespace plomtest
