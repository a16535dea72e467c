/*
 * Exercises the kelp runtime's directory creation and removal, existence checks, directory
 * handles, path queries, temp-name templates and random helpers against a real Windows file
 * system. Most tests use the TempDirTest fixture, which supplies the root_ directory, names built
 * with Path(), and MakeFile. Many tests end by counting entries under root_ to show that failed
 * calls left nothing behind. Templates are copied into writable char buffers because the
 * create-temp calls rewrite the X run in place and empty the buffer on some failures. Tests that
 * need features Wine lacks skip themselves when fstest::UnderWine() reports Wine.
 */
#include "kelp/dir.h"
#include "kelp/file.h"
#include "kelp/err.h"
#include "runtime/fs_fixture.h"
#include "support/process_runner.h"
#include "support/security.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

using fstest::TempDirTest;

// Adds nothing to TempDirTest; it gives these fixture tests their own suite name.
class DirTest : public TempDirTest
{
};

TEST_F(DirTest, CreateRemoveExists)
{
    std::string const dir = Path("sub");
    EXPECT_FALSE(RTDirExists(dir.c_str()));
    ASSERT_EQ(RTDirCreate(dir.c_str(), 0700, 0), 0);
    EXPECT_TRUE(RTDirExists(dir.c_str()));
    // A directory must not count as a file, even though the path exists.
    EXPECT_FALSE(RTFileExists(dir.c_str()));
    // Reads the real Windows attributes, so the check does not rest only on the runtime's own view
    // of the directory.
    DWORD const attrs = fstest::Attributes(dir);
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attrs & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // Creating an existing name reports ERR_ALREADY_EXISTS instead of succeeding a second time.
    EXPECT_EQ(RTDirCreate(dir.c_str(), 0700, 0), ERR_ALREADY_EXISTS);

    EXPECT_EQ(RTDirRemove(dir.c_str()), 0);
    EXPECT_FALSE(fstest::Exists(dir));
    EXPECT_FALSE(RTDirExists(dir.c_str()));
    // Removing a directory that is already gone gives ERR_FILE_NOT_FOUND, so a caller can tell a
    // missing directory from other failures.
    EXPECT_EQ(RTDirRemove(dir.c_str()), ERR_FILE_NOT_FOUND);
    // Only the last component is created; when the parents are missing the call fails with
    // ERR_PATH_NOT_FOUND and makes nothing.
    EXPECT_EQ(RTDirCreate(Path("no\\such\\parent").c_str(), 0700, 0), ERR_PATH_NOT_FOUND);
}

TEST_F(DirTest, NotContentIndexedAttribute_WineStoresNoSuchAttribute)
{
    // Wine accepts the attribute but keeps only read-only, hidden and system.
    if (fstest::UnderWine())
        GTEST_SKIP() << "wine does not keep FILE_ATTRIBUTE_NOT_CONTENT_INDEXED";
    // With no flags, a new directory gets FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, and
    // RTDIR_CREATE_KEEP_INDEXED is the way to leave it off.
    ASSERT_EQ(RTDirCreate(Path("marked").c_str(), 0700, 0), 0);
    EXPECT_NE(fstest::Attributes(Path("marked")) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
    ASSERT_EQ(RTDirCreate(Path("indexed").c_str(), 0700, RTDIR_CREATE_KEEP_INDEXED), 0);
    EXPECT_EQ(fstest::Attributes(Path("indexed")) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
    // RTDirCreateTemp replaces the X run inside the caller's buffer, so the template cannot be
    // passed as a const string; 512 bytes must hold root_ plus nine characters.
    char templ[512];
    std::string const t = root_ + "\\XXXXXXXX";
    std::memcpy(templ, t.c_str(), t.size() + 1);
    ASSERT_EQ(RTDirCreateTemp(templ, 0700), 0);
    // Temporary directories get the same default marking as RTDirCreate with no flags.
    EXPECT_NE(fstest::Attributes(templ) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
}

// Directories that only the running user, SYSTEM and the Administrators may use, whatever
// their parent lets others do; without the flag a directory keeps its parent's defaults.
TEST_F(DirTest, ProtectedDirectories)
{
    RTDIRSECURITY security;
    // The descriptor's access list is turned into SDDL text and must match the expected protected
    // form exactly.
    ASSERT_EQ(RTDirBuildProtectedSecurity(&security), 0);
    EXPECT_EQ(plomtest::DaclSddl(&security), plomtest::ProtectedDirectorySddl());

    std::string const dir = Path("protected");
    ASSERT_EQ(RTDirCreate(dir.c_str(), 0700, RTDIR_CREATE_PROTECTED), 0);
    EXPECT_TRUE(RTDirExists(dir.c_str()));
    // The check reads the directory that was actually created, using its UTF-16 name.
    EXPECT_TRUE(plomtest::IsProtectedDirectory(plomtest::Utf8ToWide(dir)));
    // The protected flag does not change the already-exists rule.
    EXPECT_EQ(RTDirCreate(dir.c_str(), 0700, RTDIR_CREATE_PROTECTED), ERR_ALREADY_EXISTS);

    char templ[512];
    std::string const t = root_ + "\\XXXXXXXX";
    std::memcpy(templ, t.c_str(), t.size() + 1);
    // Here the create flag is passed as a third argument; elsewhere the two-argument call leaves
    // it out.
    ASSERT_EQ(RTDirCreateTemp(templ, 0700, RTDIR_CREATE_PROTECTED), 0);
    EXPECT_TRUE(plomtest::IsProtectedDirectory(plomtest::Utf8ToWide(templ)));

    std::string const plain = Path("plain");
    ASSERT_EQ(RTDirCreate(plain.c_str(), 0700, 0), 0);
    // This is the control case: a directory made without the flag must not pass the protected
    // check.
    EXPECT_FALSE(plomtest::IsProtectedDirectory(plomtest::Utf8ToWide(plain)));
}

TEST_F(DirTest, NonAsciiNamesReachWindowsAsUtf16)
{
    std::string const dir = Path("\xC3\xBC" "ber");                        // "über"
    std::string const file = dir + "\\\xE6\x97\xA5\xE6\x9C\xAC.txt";  // two CJK characters
    ASSERT_EQ(RTDirCreate(dir.c_str(), 0700, 0), 0);
    RTFILE h;
    ASSERT_EQ(RTFileOpen(&h, file.c_str(), 0x1C000322), 0);
    EXPECT_EQ(RTFileWrite(h, "u", 1, nullptr), 0);
    EXPECT_EQ(RTFileClose(h), 0);

    // The expected name is built directly from UTF-16 code points, so finding it shows that the
    // UTF-8 input was converted and not passed on as ANSI bytes.
    std::wstring const wideFile = fstest::Utf8ToWide(root_) + L"\\\u00FCber\\\u65E5\u672C.txt";
    EXPECT_NE(GetFileAttributesW(wideFile.c_str()), INVALID_FILE_ATTRIBUTES);
    RTOBJINFO info;
    ASSERT_EQ(RTPathQueryInfo(file.c_str(), &info, RTOBJINFO_ADD_UNIX, RTPATH_QUERY_FOLLOW_LINK), 0);
    // Size 1 is the single byte written above, read back through the non-ASCII path.
    EXPECT_EQ(info.size, 1u);
    EXPECT_TRUE(RTDirExists(dir.c_str()));
    EXPECT_EQ(RTFileDelete(file.c_str()), 0);
    EXPECT_EQ(RTDirRemove(dir.c_str()), 0);
    // An entry count of 0 shows that both the file and the directory are gone from root_.
    EXPECT_EQ(fstest::EntryCount(root_), 0);
}

TEST_F(DirTest, BadInputLeavesNothingBehind)
{
    // A file type with the directory attribute is not a directory mode.
    EXPECT_EQ(RTDirCreate(Path("badmode").c_str(), MODE_WIN_DIRECTORY | MODE_TYPE_FILE | 0700, 0),
              ERR_INVALID_MODE);
    // A refused mode must not leave a directory behind.
    EXPECT_FALSE(fstest::Exists(Path("badmode")));

    ASSERT_EQ(RTDirCreate(Path("full").c_str(), 0700, 0), 0);
    MakeFile("full\\f.txt", "x");
    // A directory that still holds a file is refused with ERR_DIR_NOT_EMPTY and keeps its
    // contents.
    EXPECT_EQ(RTDirRemove(Path("full").c_str()), ERR_DIR_NOT_EMPTY);
    EXPECT_TRUE(fstest::Exists(Path("full\\f.txt")));

    // One entry remains, "full", because "badmode" was never made.
    EXPECT_EQ(fstest::EntryCount(root_), 1);
}

TEST_F(DirTest, ExistsDistinguishesFilesAndDirectories)
{
    MakeFile("plain.txt", "p");
    EXPECT_FALSE(RTDirExists(Path("plain.txt").c_str()));
    EXPECT_TRUE(RTFileExists(Path("plain.txt").c_str()));
    EXPECT_FALSE(RTFileExists(Path("missing.txt").c_str()));
    EXPECT_FALSE(RTDirExists(Path("missing").c_str()));
    // An empty path and a null pointer both just give false; the existence checks return a bool
    // and report no error code.
    EXPECT_FALSE(RTDirExists(""));
    EXPECT_FALSE(RTFileExists(nullptr));
    // root_ itself is the positive case, with nothing to create first.
    EXPECT_TRUE(RTDirExists(root_.c_str()));
}

TEST_F(DirTest, OpenHoldsTheDirectoryAgainstDeleteAndRename)
{
    std::string const dir = Path("held");
    ASSERT_EQ(RTDirCreate(dir.c_str(), 0700, 0), 0);
    RTDIR hDir = nullptr;
    ASSERT_EQ(RTDirOpen(&hDir, dir.c_str()), 0);
    EXPECT_TRUE(RTDirIsValid(hDir));

    // Only failure is required here, not one exact code: while the handle is open the directory
    // can be neither removed nor renamed.
    EXPECT_NE(RTDirRemove(dir.c_str()), 0);
    // MoveFileW is called directly, so the rename refusal comes from Windows itself and not from a
    // runtime check.
    EXPECT_FALSE(MoveFileW(fstest::LongForm(dir).c_str(), fstest::LongForm(Path("moved")).c_str()));
    EXPECT_TRUE(fstest::Exists(dir));
    // Files inside can still be created and removed.
    MakeFile("held\\inner.txt", "i");
    EXPECT_EQ(RTFileDelete(Path("held\\inner.txt").c_str()), 0);

    EXPECT_EQ(RTDirClose(hDir), 0);
    // After the close, the same handle value is reported invalid.
    EXPECT_FALSE(RTDirIsValid(hDir));
    // Closing again is refused and does no harm.
    EXPECT_EQ(RTDirClose(hDir), ERR_BAD_ARGUMENT);
    EXPECT_EQ(RTDirClose(nullptr), ERR_BAD_ARGUMENT);
    // Once the handle is closed, the directory can be removed normally.
    EXPECT_EQ(RTDirRemove(dir.c_str()), 0);
}

TEST_F(DirTest, OpenAcceptsPathSpellings)
{
    // Makes a copy of root_ with every backslash turned into a forward slash.
    std::string slashed = root_;
    for (char &c : slashed)
        if (c == '\\')
            c = '/';
    std::string const spellings[] = { root_, root_ + "\\", slashed, root_ + "\\.\\sub\\..", root_.substr(0, 3) };
    // "sub" is created before the loop so that the "\sub\.." spelling passes through a real
    // directory.
    ASSERT_EQ(RTDirCreate(Path("sub").c_str(), 0700, 0), 0);
    for (const std::string &path : spellings)
    {
        RTDIR hDir = nullptr;
        // The path is streamed into the failure message so that a failing spelling is named.
        ASSERT_EQ(RTDirOpen(&hDir, path.c_str()), 0) << path;
        EXPECT_TRUE(RTDirIsValid(hDir));
        EXPECT_EQ(RTDirClose(hDir), 0);
    }
}

TEST_F(DirTest, OpenRefusals)
{
    RTDIR hDir = nullptr;
    // A missing directory gives ERR_FILE_NOT_FOUND, and a null out-pointer or null path gives
    // ERR_INVALID_POINTER.
    EXPECT_EQ(RTDirOpen(&hDir, Path("absent").c_str()), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTDirOpen(nullptr, root_.c_str()), ERR_INVALID_POINTER);
    EXPECT_EQ(RTDirOpen(&hDir, nullptr), ERR_INVALID_POINTER);
    MakeFile("notadir", "x");
    // Opening a plain file must fail, but only the sign of the code is checked.
    EXPECT_LT(RTDirOpen(&hDir, Path("notadir").c_str()), 0);
    // This handle points at a stack variable and never came from RTDirOpen; close must refuse it
    // with ERR_BAD_ARGUMENT, and the validity check must say false.
    RTDIR fake = (RTDIR)(void *)&hDir;
    EXPECT_EQ(RTDirClose(fake), ERR_BAD_ARGUMENT);
    EXPECT_FALSE(RTDirIsValid(fake));
}

TEST_F(DirTest, QueryInfoOfFilesAndDirectories)
{
    // The file holds 1234 bytes of 'e', and its .exe name matters for the execute-bit comparison
    // below.
    MakeFile("setup.exe", std::string(1234, 'e'));
    RTOBJINFO info;
    ASSERT_EQ(RTPathQueryInfo(Path("setup.exe").c_str(), &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK), 0);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.mode & MODE_TYPE_MASK, MODE_TYPE_FILE);
    // With no extra kind requested, a plain file reports permission bits 0777.
    EXPECT_EQ(info.mode & MODE_PERM_MASK, 0777u);
    // addKind echoes the kind that was asked for.
    EXPECT_EQ(info.addKind, RTOBJINFO_ADD_NOTHING);

    // The Unix kind takes the open-and-query way and agrees with the handle query.
    RTOBJINFO viaPath, viaHandle;
    ASSERT_EQ(RTPathQueryInfo(Path("setup.exe").c_str(), &viaPath, RTOBJINFO_ADD_UNIX, RTPATH_QUERY_ON_LINK), 0);
    RTFILE h;
    // The handle query needs an open file; it is closed again before the comparisons.
    ASSERT_EQ(RTFileOpen(&h, Path("setup.exe").c_str(), 0x1), 0);
    ASSERT_EQ(RTFileQueryInfo(h, &viaHandle, RTOBJINFO_ADD_UNIX), 0);
    RTFileClose(h);
    // fileId and idDevice together name the file, so equal values show that both queries reached
    // the same object.
    EXPECT_EQ(viaPath.add.unixAttr.fileId, viaHandle.add.unixAttr.fileId);
    EXPECT_EQ(viaPath.add.unixAttr.idDevice, viaHandle.add.unixAttr.idDevice);
    EXPECT_EQ(viaPath.size, viaHandle.size);
    EXPECT_EQ(viaPath.modificationTime, viaHandle.modificationTime);
    // The handle query knows no name, so no execute bits there.
    EXPECT_EQ(viaPath.mode & ~(RTFMODE)MODE_EXEC_BITS, viaHandle.mode);

    // The EA-size kind on a directory: the type must be directory, the Windows directory bit must
    // be set, and eaSize must be 0 for the fresh temp root.
    ASSERT_EQ(RTPathQueryInfo(root_.c_str(), &info, RTOBJINFO_ADD_EASIZE, RTPATH_QUERY_FOLLOW_LINK), 0);
    EXPECT_EQ(info.mode & MODE_TYPE_MASK, MODE_TYPE_DIRECTORY);
    EXPECT_NE(info.mode & MODE_WIN_DIRECTORY, 0u);
    EXPECT_EQ(info.add.eaSize, 0u);
    ASSERT_EQ(RTPathQueryInfo(root_.c_str(), &info, RTOBJINFO_ADD_UNIX, RTPATH_QUERY_ON_LINK), 0);
    EXPECT_EQ(info.mode & MODE_TYPE_MASK, MODE_TYPE_DIRECTORY);
    // The root and the file sit on the same volume, so the device id must match the one from the
    // handle query.
    EXPECT_EQ(info.add.unixAttr.idDevice, viaHandle.add.unixAttr.idDevice);

    // A missing last component gives ERR_FILE_NOT_FOUND, while a missing parent ("gone" does not
    // exist) gives ERR_PATH_NOT_FOUND.
    EXPECT_EQ(RTPathQueryInfo(Path("gone.txt").c_str(), &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK),
              ERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTPathQueryInfo(Path("gone\\x.txt").c_str(), &info, RTOBJINFO_ADD_UNIX, RTPATH_QUERY_FOLLOW_LINK),
              ERR_PATH_NOT_FOUND);
}

TEST_F(DirTest, QueryInfoArgumentChecks)
{
    RTOBJINFO info;
    std::string const p = root_;
    // Each row is one call with the exact code it must return; each row changes a single argument
    // of an otherwise valid call.
    struct Case { const char *path; RTOBJINFO *info; uint32_t kind, flags; int rc; };
    // Kinds 0 and 6 fall outside the accepted range, and flags 0 and 3 are refused.
    // RTPATH_QUERY_NO_SYMLINKS is refused on its own but accepted together with
    // RTPATH_QUERY_ON_LINK. An empty path counts as a bad argument, not as a missing file.
    const Case cases[] =
    {
        { nullptr, &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK, ERR_INVALID_POINTER },
        { "", &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK, ERR_BAD_ARGUMENT },
        { p.c_str(), nullptr, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK, ERR_INVALID_POINTER },
        { p.c_str(), &info, 0, RTPATH_QUERY_FOLLOW_LINK, ERR_BAD_ARGUMENT },
        { p.c_str(), &info, 6, RTPATH_QUERY_FOLLOW_LINK, ERR_BAD_ARGUMENT },
        { p.c_str(), &info, RTOBJINFO_ADD_NOTHING, 0, ERR_BAD_ARGUMENT },
        { p.c_str(), &info, RTOBJINFO_ADD_NOTHING, 3, ERR_BAD_ARGUMENT },
        { p.c_str(), &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_NO_SYMLINKS, ERR_BAD_ARGUMENT },
        { p.c_str(), &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_ON_LINK | RTPATH_QUERY_NO_SYMLINKS, 0 },
    };
    // The failure message repeats the row's inputs and prints "(null)" for the null path, so the
    // stream always gets a valid string.
    for (const Case &c : cases)
        EXPECT_EQ(RTPathQueryInfo(c.path, c.info, c.kind, c.flags), c.rc)
            << (c.path ? c.path : "(null)") << " kind " << c.kind << " flags " << c.flags;
}

TEST_F(DirTest, QueryInfoOfObjectNamespace)
{
    RTOBJINFO info;
    // The root of the object namespace.
    ASSERT_EQ(RTPathQueryInfo("\\\\:kelpnt:\\", &info, RTOBJINFO_ADD_UNIX, RTPATH_QUERY_FOLLOW_LINK), 0);
    // The namespace root reports this fixed mode value and a size of 0.
    EXPECT_EQ(info.mode, 0x001041FFu);
    EXPECT_EQ(info.size, 0u);
    // 1601 lies outside what nanoseconds since 1970 can hold; the value wraps like the NT arithmetic.
    EXPECT_EQ(info.birthTime, (int64_t)(UINT64_C(0) - UINT64_C(11644473600000000000)));
    EXPECT_EQ(info.add.unixAttr.uid, RTOBJINFO_NO_ID);

    // A name that the object namespace does not know.
    EXPECT_EQ(RTPathQueryInfo("\\\\:kelpnt:\\Device\\NoSuchDevice", &info, RTOBJINFO_ADD_UNIX,
                              RTPATH_QUERY_FOLLOW_LINK), ERR_FILE_NOT_FOUND);
}

TEST_F(DirTest, ObjectDirectoryEntries_WineCannotListObjectDirectories)
{
    // Wine's NtQueryDirectoryObject answers STATUS_NOT_IMPLEMENTED, and its
    // NtQueryFullAttributesFile answers STATUS_BAD_DEVICE_TYPE for names that are not files.
    if (fstest::UnderWine())
        GTEST_SKIP() << "wine cannot enumerate object directories";
    // Both the plain kind and the Unix kind are tried; for each one, the root and \Device must
    // report the same mode value.
    const uint32_t kinds[] = { RTOBJINFO_ADD_NOTHING, RTOBJINFO_ADD_UNIX };
    for (uint32_t kind : kinds)
    {
        RTOBJINFO info;
        ASSERT_EQ(RTPathQueryInfo("\\\\:kelpnt:\\", &info, kind, RTPATH_QUERY_FOLLOW_LINK), 0) << kind;
        EXPECT_EQ(info.mode, 0x001041FFu) << kind;
        ASSERT_EQ(RTPathQueryInfo("\\\\:kelpnt:\\Device", &info, kind, RTPATH_QUERY_FOLLOW_LINK), 0) << kind;
        EXPECT_EQ(info.mode, 0x001041FFu) << kind;
    }
}

TEST_F(DirTest, DeepTreeBeyondPlainPathLength)
{
    std::string dir = root_;
    std::vector<std::string> levels;
    // Adds levels until the path has at least 320 characters. Each level adds the 24-character
    // "\level-with-a-long-name-" plus its index. For example, a 40-character root_ reaches 290
    // after ten levels (25 characters each for indexes 0 to 9), 316 after eleven and 342 after
    // twelve.
    while (dir.size() < 320)
    {
        dir += "\\level-with-a-long-name-" + std::to_string(levels.size());
        // Each level is created separately because RTDirCreate makes only the last component; the
        // current length is printed on failure.
        ASSERT_EQ(RTDirCreate(dir.c_str(), 0700, 0), 0) << dir.size();
        levels.push_back(dir);
    }
    std::string const file = dir + "\\payload.bin";
    // Past 300 characters, well over the classic 260-character MAX_PATH, so every call below works
    // only if the runtime handles paths beyond that limit.
    ASSERT_GT(file.size(), 300u);

    RTFILE h;
    ASSERT_EQ(RTFileOpen(&h, file.c_str(), 0x1C000322), 0);
    // 70000 bytes in a pattern that repeats every 253 bytes, so data placed at a wrong offset
    // would not compare equal.
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i % 253);
    ASSERT_EQ(RTFileWrite(h, data.data(), (uint32_t)data.size(), nullptr), 0);
    EXPECT_EQ(RTFileClose(h), 0);

    // Reopened with a different raw flag value to read the data back.
    ASSERT_EQ(RTFileOpen(&h, file.c_str(), 0x721), 0);
    std::string back(data.size(), '\0');
    ASSERT_EQ(RTFileRead(h, &back[0], (uint32_t)back.size(), nullptr), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(RTFileClose(h), 0);

    RTOBJINFO info;
    ASSERT_EQ(RTPathQueryInfo(file.c_str(), &info, RTOBJINFO_ADD_UNIX, RTPATH_QUERY_FOLLOW_LINK), 0);
    EXPECT_EQ(info.size, data.size());
    // Both query kinds must see the full size at this depth.
    ASSERT_EQ(RTPathQueryInfo(file.c_str(), &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK), 0);
    EXPECT_EQ(info.size, data.size());
    EXPECT_TRUE(RTFileExists(file.c_str()));
    EXPECT_TRUE(RTDirExists(dir.c_str()));

    RTDIR hDir;
    ASSERT_EQ(RTDirOpen(&hDir, dir.c_str()), 0);
    EXPECT_EQ(RTDirClose(hDir), 0);

    // 1024 bytes, because the deep path plus the template is longer than the 512 used elsewhere.
    char templ[1024];
    std::string const t = dir + "\\tmpXXXXXX";
    std::memcpy(templ, t.c_str(), t.size() + 1);
    ASSERT_EQ(RTDirCreateTemp(templ, 0700), 0);
    EXPECT_TRUE(RTDirExists(templ));
    EXPECT_EQ(RTDirRemove(templ), 0);

    EXPECT_EQ(RTFileDelete(file.c_str()), 0);
    // Directories are removed deepest first because each one must be empty. The i-- > 0 form
    // counts down to index 0 without wrapping the unsigned index.
    for (size_t i = levels.size(); i-- > 0;)
        ASSERT_EQ(RTDirRemove(levels[i].c_str()), 0) << levels[i].size();
    EXPECT_EQ(fstest::EntryCount(root_), 0);
}

TEST(DirTemplate, FindRunTable)
{
    // Holds the expected start and length of the X run; they are checked only when rc is 0.
    struct Case { const char *templ; int rc; size_t start, cch; };
    // Only the last path component is searched. A single trailing X is accepted ("fileX"), but a
    // run followed by other characters needs at least three ("fileXX.tmp" fails, "a.XXXb" passes).
    // In "C:\tmp\fileXXX.tmp" the name starts at index 7 and the run at index 11, with length 3.
    const Case cases[] =
    {
        { "C:\\tmp\\XXXXXXXXXXXXXXXXXXXXXXXX", 0, 7, 24 },
        { "C:\\tmp\\fileXXX.tmp", 0, 11, 3 },
        { "C:\\tmp\\fileXXXXX.tmp", 0, 11, 5 },
        { "C:\\tmp\\XXX.tmp", 0, 7, 3 },
        { "C:\\tmp\\fileXX.tmp", ERR_BAD_ARGUMENT, 0, 0 },
        { "C:\\tmp\\fileX", 0, 11, 1 },
        { "XXXX", 0, 0, 4 },
        { "", ERR_BAD_ARGUMENT, 0, 0 },
        { "C:\\XXX\\file.tmp", ERR_BAD_ARGUMENT, 0, 0 },   // only the final component counts
        { "C:\\tmp\\", ERR_BAD_ARGUMENT, 0, 0 },
        { "XXX", 0, 0, 3 },
        { "a.XXXb", 0, 2, 3 },
        { "abc", ERR_BAD_ARGUMENT, 0, 0 },
    };
    for (const Case &c : cases)
    {
        // Both outputs are preset to 99, so a successful call that failed to write them would show
        // up in the comparisons.
        size_t start = 99, cch = 99;
        EXPECT_EQ(RTPathTemplateFindRun(c.templ, &start, &cch), c.rc) << c.templ;
        if (c.rc == 0)
        {
            EXPECT_EQ(start, c.start) << c.templ;
            EXPECT_EQ(cch, c.cch) << c.templ;
        }
    }
}

// Returns true when each of the first n characters is a digit or a lowercase ASCII letter, the
// 36-character set the temp names are checked against. An n of 0 gives true, and exactly n
// characters are read whatever the terminator.
bool AllFromAlphabet(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'z')))
            return false;
    return true;
}

TEST_F(DirTest, UniqueDirectoriesFromTemplates)
{
    std::string const base = root_ + "\\";
    std::set<std::string> names;
    // Makes two temp directories from identical 24-X templates; the set size then shows that their
    // names differ.
    for (int i = 0; i < 2; i++)
    {
        char templ[512];
        std::string const t = base + std::string(24, 'X');
        std::memcpy(templ, t.c_str(), t.size() + 1);
        ASSERT_EQ(RTDirCreateTemp(templ, 0700), 0);
        // The name is rewritten in place: the length stays the same, the prefix is untouched and
        // only the X run is replaced.
        ASSERT_EQ(std::strlen(templ), t.size());
        EXPECT_EQ(std::string(templ, base.size()), base);
        EXPECT_TRUE(AllFromAlphabet(templ + base.size(), 24)) << templ;
        EXPECT_TRUE(RTDirExists(templ));
        names.insert(templ);
    }
    EXPECT_EQ(names.size(), 2u);

    char bad[512];
    std::string const t = base + "dirXX.tmp";
    std::memcpy(bad, t.c_str(), t.size() + 1);
    // A two-X run before ".tmp" is refused, and the buffer is emptied by writing a terminator at
    // its start.
    EXPECT_EQ(RTDirCreateTemp(bad, 0700), ERR_BAD_ARGUMENT);
    EXPECT_EQ(bad[0], '\0');

    // Another failure than a name clash ends the attempts and empties the template.
    std::string const u = base + "missing\\XXXX";
    std::memcpy(bad, u.c_str(), u.size() + 1);
    EXPECT_EQ(RTDirCreateTemp(bad, 0700), ERR_PATH_NOT_FOUND);
    EXPECT_EQ(bad[0], '\0');
    // Only the two good directories remain; neither failure created anything.
    EXPECT_EQ(fstest::EntryCount(root_), 2);
}

TEST_F(DirTest, UniqueFilesFromTemplates)
{
    std::string const t = root_ + "\\pkgXXX.msi";
    char templ[512];
    std::memcpy(templ, t.c_str(), t.size() + 1);
    // The handle is preset to a dummy value so the test can see RTFileCreateTemp reset it to
    // RTFILE_NIL on failure.
    RTFILE h = (RTFILE)(intptr_t)0x1234;
    // This flag value is refused with ERR_INVALID_FLAGS, and the template keeps its X run.
    EXPECT_EQ(RTFileCreateTemp(&h, templ, 0x1C000322), ERR_INVALID_FLAGS);
    EXPECT_EQ(h, RTFILE_NIL);
    EXPECT_EQ(std::string(templ), t);

    // This flag value differs from the refused one only in the 0x100 bit, and it is accepted.
    ASSERT_EQ(RTFileCreateTemp(&h, templ, 0x1C000222), 0);
    // "\pkg" is four characters long, so the run starts at root_.size() + 4. With a 10-character
    // root_, the run takes indexes 14 to 16 and ".msi" follows unchanged.
    size_t const runAt = root_.size() + 4;
    EXPECT_TRUE(AllFromAlphabet(templ + runAt, 3)) << templ;
    EXPECT_EQ(std::string(templ + runAt + 3), ".msi");
    EXPECT_TRUE(RTFileIsValid(h));
    EXPECT_EQ(RTFileWrite(h, "data", 4, nullptr), 0);
    EXPECT_EQ(RTFileClose(h), 0);
    EXPECT_TRUE(RTFileExists(templ));

    std::string const bad = root_ + "\\pkgXX.msi";
    std::memcpy(templ, bad.c_str(), bad.size() + 1);
    EXPECT_EQ(RTFileCreateTemp(&h, templ, 0x1C000222), ERR_BAD_ARGUMENT);
    // Unlike the flag refusal, a bad template empties the buffer, and the handle is still reset.
    EXPECT_EQ(templ[0], '\0');
    EXPECT_EQ(h, RTFILE_NIL);
    // Only the one good file exists.
    EXPECT_EQ(fstest::EntryCount(root_), 1);

    // Null template or null handle pointer, and a null template for directories, all give
    // ERR_INVALID_POINTER.
    EXPECT_EQ(RTFileCreateTemp(&h, nullptr, 0x1C000222), ERR_INVALID_POINTER);
    EXPECT_EQ(RTFileCreateTemp(nullptr, templ, 0x1C000222), ERR_INVALID_POINTER);
    EXPECT_EQ(RTDirCreateTemp(nullptr, 0700), ERR_INVALID_POINTER);
}

TEST(DirRandom, ParkMillerAndRange)
{
    EXPECT_EQ(RTRandParkMillerNext(0), 343173863u);     // 20080806 * 16807 mod (2^31 - 1)
    // 1 times 16807 is below 2^31 - 1, so the product comes back unchanged.
    EXPECT_EQ(RTRandParkMillerNext(1), 16807u);
    // 2147483646 is -1 modulo 2^31 - 1, so the result is 2147483647 - 16807 = 2147466840.
    EXPECT_EQ(RTRandParkMillerNext(2147483646u), 2147466840u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; i++)
    {
        // Both bounds are inclusive, which gives 36 possible values.
        uint32_t const v = RTRandU32Range(0, 35);
        ASSERT_LE(v, 35u);
        seen.insert(v);
    }
    // Every character of the alphabet shows up in that many draws.
    EXPECT_EQ(seen.size(), 36u);
    for (int i = 0; i < 100; i++)
    {
        // A narrow range must also stay within its inclusive bounds.
        uint32_t const v = RTRandU32Range(10, 12);
        ASSERT_GE(v, 10u);
        ASSERT_LE(v, 12u);
    }
}

} // namespace
