/*
 * Tests for the file layer on Windows. Table tests check how flag words are validated and
 * completed, and how they map to CreateFile access, share, disposition and attribute values.
 * Fixture tests then open real files under a per-test directory and check the observable results:
 * actions reported, sharing conflicts, append and inherit behaviour, file identity, seeks and
 * sizes around 32-bit boundaries, attributes, and rename rules. Mode and file-system-name tables
 * follow. FakeIo stands in for the transfer object passed to rtFileTransfer, which lets the
 * chunked fallback and pending-byte reporting be checked call by call.
 */
#include "kelp/file.h"
#include "kelp/err.h"
#include "r3/win/fs-win.h"
#include "r3/win/file-transfer.h"
#include "runtime/fs_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace
{

using fstest::TempDirTest;

// Builds n bytes whose values do not repeat every 256 bytes, so misplaced chunks are caught. The
// char cast keeps only the low byte, and i / 251 shifts the sequence once per 251 bytes. For
// example, i = 1 gives 7, and i = 251 gives 1757 + 1 = 1758, which is 222 after truncation. Byte 0
// is zero, so the result is not a C string.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + i / 251);
    return s;
}

// RTFileValidateOpenFlags takes the flag word by pointer and may rewrite it with defaults. The
// expected completed word is compared only when the case is accepted.
TEST(FileOpenFlags, ValidationTable)
{
    // completed is the word expected back on success; for refused cases it stays 0 and is never
    // compared.
    struct Case { uint64_t flags; int rc; uint64_t completed; };
    const Case cases[] =
    {
        { 0x0, ERR_BAD_ARGUMENT, 0 },                       // no access at all
        { 0x1, 0, 0x781 },                                  // read; existing, deny none filled in
        { 0x10000, 0, 0x10780 },                            // attribute access alone is enough
        { 0x9, ERR_BAD_ARGUMENT, 0 },                       // reserved bit 0x8
        { 0x4001, ERR_BAD_ARGUMENT, 0 },                    // reserved bit 0x4000
        { 0x80000001, ERR_BAD_ARGUMENT, 0 },                // reserved bit 31
        { 0x1001, ERR_BAD_ARGUMENT, 0 },                    // truncate without write
        { 0x1702, 0, 0x1782 },
        { 0x401, ERR_BAD_ARGUMENT, 0 },                     // undefined actions
        { 0x501, ERR_BAD_ARGUMENT, 0 },
        { 0x601, ERR_BAD_ARGUMENT, 0 },
        { 0xF01, ERR_BAD_ARGUMENT, 0 },                     // not-indexed with explicit open-existing
        { 0x801, 0, 0xF81 },                                // ... but the defaulted action is not checked
        { 0xC1, ERR_BAD_ARGUMENT, 0 },                      // sharing above deny-none
        { 0x91, ERR_BAD_ARGUMENT, 0 },
        { 0x41, 0, 0x741 },
        { 0xFFFFFFFF00000001ull, 0, 0x781 },                // the high half is dropped
        { 0x1C000322, 0, 0x1C000322 },
        { 0x1C000222, 0, 0x1C000222 },
        { 0x1C000781, 0, 0x1C000781 },
        { 0x721, 0, 0x721 },
    };
    for (const Case &c : cases)
    {
        // A copy is needed because validation writes the completed word back through the pointer.
        uint64_t f = c.flags;
        EXPECT_EQ(RTFileValidateOpenFlags(&f), c.rc) << std::hex << c.flags;
        if (c.rc == 0)
            EXPECT_EQ(f, c.completed) << std::hex << c.flags;
    }
}

// Each row pairs a flag word with the CreateFile arguments rtFileWinOpenParams derives. share is
// the usual FILE_SHARE mask: READ 1, WRITE 2, DELETE 4. So 0x721 (share 1) lets others only read,
// while 0x741 (share 7) allows everything. The fixture tests below rely on these pairings.
TEST(FileOpenFlags, WindowsOpenParameters)
{
    struct Case { uint64_t flags; uint32_t access, share, disposition, flagsAndAttributes; };
    const Case cases[] =
    {
        { 0x1C000322, 0x120116, 1, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL },
        { 0x1C000222, 0x120116, 1, CREATE_NEW, FILE_ATTRIBUTE_NORMAL },
        { 0x1C000781, 0x120089, 3, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x721, 0x120089, 1, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x1782, 0x40120116, 3, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x741, 0x120089, 7, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x786, 0x120114, 3, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },      // append
        { 0x787, 0x12019D, 3, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x10780, 0x100080, 3, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },    // attributes only
        { 0x20781, 0x120189, 3, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },    // read data, write attributes
        { 0x40000182, 0x120116, 3, OPEN_ALWAYS, FILE_ATTRIBUTE_TEMPORARY },
        { 0x88786, 0x120110, 3, OPEN_EXISTING,                             // no cache drops append right
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING },
        { 0x40781, 0x120089, 3, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED },
        { 0x751, 0x120089, 6, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x761, 0x120089, 5, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x771, 0x120089, 4, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x731, 0x120089, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
        { 0x711, 0x120089, 2, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL },
    };
    for (const Case &c : cases)
    {
        // The struct is left uninitialised, so a field the function forgot to set would show up as
        // a mismatch here.
        RTFILEWINOPEN p;
        rtFileWinOpenParams(c.flags, &p);
        EXPECT_EQ(p.access, c.access) << std::hex << c.flags;
        EXPECT_EQ(p.share, c.share) << std::hex << c.flags;
        EXPECT_EQ(p.disposition, c.disposition) << std::hex << c.flags;
        EXPECT_EQ(p.flagsAndAttributes, c.flagsAndAttributes) << std::hex << c.flags;
    }
}

// The fixture adds nothing; the tests use TempDirTest's Path, MakeFile and root_ as they are.
class FileTest : public TempDirTest
{
};

TEST_F(FileTest, RefusedFlagWordsOpenAndCreateNothing)
{
    // The file is never created, so the final EntryCount of 0 proves that none of the refused
    // words touched the directory.
    std::string const path = Path("never.bin");
    // Each would create the file if it were accepted.
    const uint64_t bad[] = { 0x300, 0x1301, 0x4302, 0x30A, 0x80000302, 0x602, 0x3C2 };
    for (uint64_t flags : bad)
    {
        // The outputs are preset to values the call must overwrite, so the checks prove a refused
        // open resets the handle to RTFILE_NIL and the action to RTFILE_ACTION_INVALID.
        RTFILE h = (RTFILE)(intptr_t)0x1234;
        uint32_t action = 77;
        EXPECT_EQ(RTFileOpenEx(path.c_str(), flags, &h, &action), ERR_BAD_ARGUMENT) << std::hex << flags;
        EXPECT_EQ(h, RTFILE_NIL);
        EXPECT_EQ(action, RTFILE_ACTION_INVALID);
    }
    // A refusal must come before any CreateFile call; checking both the path and the entry count
    // catches a stray file under another name.
    EXPECT_FALSE(fstest::Exists(path));
    EXPECT_EQ(fstest::EntryCount(root_), 0);

    // h is uninitialised here, so expecting RTFILE_NIL shows a null path still writes the handle
    // output.
    RTFILE h;
    EXPECT_EQ(RTFileOpen(&h, nullptr, 0x1), ERR_BAD_ARGUMENT);
    EXPECT_EQ(h, RTFILE_NIL);
    EXPECT_EQ(RTFileOpen(nullptr, path.c_str(), 0x1), ERR_BAD_ARGUMENT);
}

TEST_F(FileTest, InstallerFlagWordsCreateReplaceAndRefuseExisting)
{
    // 0x1C000322 maps to CREATE_ALWAYS in the parameter table. The first open therefore reports
    // CREATED, and a second one on the same path reports REPLACED.
    std::string const path = Path("pkg.msi");
    RTFILE h;
    uint32_t action;
    ASSERT_EQ(RTFileOpenEx(path.c_str(), 0x1C000322, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_CREATED);
    std::string const data = Pattern(5000);
    ASSERT_EQ(RTFileWrite(h, data.data(), (uint32_t)data.size(), nullptr), 0);
    EXPECT_EQ(RTFileClose(h), 0);

    // Replacing truncates what was there.
    ASSERT_EQ(RTFileOpenEx(path.c_str(), 0x1C000322, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_REPLACED);
    // The size is preset to 1 so that a query that fails to write it cannot pass by accident.
    uint64_t size = 1;
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, 0u);
    // Ten bytes are left behind so the later create-new refusal can prove, through the on-disk
    // size, that it did not truncate.
    ASSERT_EQ(RTFileWrite(h, data.data(), 10, nullptr), 0);
    EXPECT_EQ(RTFileClose(h), 0);

    // Create-new on an existing file: refused, reported, and the file is untouched.
    h = (RTFILE)(intptr_t)0x1234;
    // 0x1C000222 maps to CREATE_NEW, so an existing file is reported both in the status and in the
    // action output, and the handle is reset.
    EXPECT_EQ(RTFileOpenEx(path.c_str(), 0x1C000222, &h, &action), ERR_ALREADY_EXISTS);
    EXPECT_EQ(action, RTFILE_ACTION_ALREADY_EXISTS);
    EXPECT_EQ(h, RTFILE_NIL);
    WIN32_FILE_ATTRIBUTE_DATA fad;
    // The size is read through Windows directly, without opening an RTFILE handle. LongForm
    // supplies the path in the wide form GetFileAttributesExW takes.
    ASSERT_TRUE(GetFileAttributesExW(fstest::LongForm(path).c_str(), GetFileExInfoStandard, &fad));
    EXPECT_EQ(fad.nFileSizeLow, 10u);

    // Create-new on a missing name succeeds with CREATED, so the earlier refusal came from the
    // file existing, not from the flag word.
    ASSERT_EQ(RTFileOpenEx(Path("new.msi").c_str(), 0x1C000222, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_CREATED);
    EXPECT_EQ(RTFileClose(h), 0);
}

// 0x721 opens for reading and shares read only. Another reader can still join. Writers, delete and
// rename cannot, until the locking handle is closed.
TEST_F(FileTest, VerificationOpenLocksAgainstWritersDeleteAndRename)
{
    MakeFile("locked.msi", Pattern(300));
    std::string const path = Path("locked.msi");

    RTFILE hLock;
    // This handle holds the lock for the rest of the test.
    ASSERT_EQ(RTFileOpen(&hLock, path.c_str(), 0x721), 0);

    RTFILE hRead;
    // This reader opens alongside the lock because it asks only for read access, which the lock
    // shares. Its own share of 3 allows the lock's read access.
    ASSERT_EQ(RTFileOpen(&hRead, path.c_str(), 0x1C000781), 0);
    char buf[300];
    EXPECT_EQ(RTFileRead(hRead, buf, sizeof(buf), nullptr), 0);
    EXPECT_EQ(RTFileClose(hRead), 0);

    RTFILE hWrite = (RTFILE)(intptr_t)0x1234;
    // The write open fails because the locking handle does not share write, even though this one
    // asks to deny nothing.
    EXPECT_EQ(RTFileOpen(&hWrite, path.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_EXISTING),
              ERR_SHARING_VIOLATION);
    EXPECT_EQ(hWrite, RTFILE_NIL);

    int rc = RTFileDelete(path.c_str());
    // Windows can report a blocked delete or rename in either form, so both codes are accepted.
    EXPECT_TRUE(rc == ERR_SHARING_VIOLATION || rc == ERR_ACCESS_DENIED) << rc;
    rc = RTFileRename(path.c_str(), Path("moved.msi").c_str(), 0);
    EXPECT_TRUE(rc == ERR_SHARING_VIOLATION || rc == ERR_ACCESS_DENIED) << rc;
    EXPECT_TRUE(fstest::Exists(path));
    EXPECT_FALSE(fstest::Exists(Path("moved.msi")));

    // Once the lock is closed, rename and delete succeed; this proves the earlier failures came
    // from the open handle.
    EXPECT_EQ(RTFileClose(hLock), 0);
    EXPECT_EQ(RTFileRename(path.c_str(), Path("moved.msi").c_str(), 0), 0);
    EXPECT_EQ(RTFileDelete(Path("moved.msi").c_str()), 0);
    EXPECT_FALSE(fstest::Exists(Path("moved.msi")));
}

// The extraction's order: write, re-open for reading while the writer is still open, close
// the writer, re-open denying writers while the first re-opening is open; the last handle
// keeps the verified file from being changed.
TEST_F(FileTest, ExtractionHandleSequence)
{
    // 200000 bytes is more than one 65536-byte read, so the read-back loop below runs several
    // times.
    std::string const path = Path("package.msi");
    std::string const data = Pattern(200000);
    RTFILE hWriter;
    ASSERT_EQ(RTFileOpen(&hWriter, path.c_str(), 0x1C000322), 0);
    ASSERT_EQ(RTFileWrite(hWriter, data.data(), (uint32_t)data.size(), nullptr), 0);
    RTOBJINFO written;
    // The writer's file id is kept to prove the last handle still refers to the same file, not to
    // a replacement.
    ASSERT_EQ(RTFileQueryInfo(hWriter, &written, RTOBJINFO_ADD_UNIX), 0);

    RTFILE hFirst;
    // The first re-open must happen while the writer is open. Its share of 3 accepts the writer's
    // write access, and the writer's share of 1 accepts this read access.
    ASSERT_EQ(RTFileOpen(&hFirst, path.c_str(), 0x1C000781), 0);
    // The writer is closed before the 0x721 open, because that open shares read only. With a
    // handle holding write access still open, it would hit a sharing violation.
    EXPECT_EQ(RTFileClose(hWriter), 0);
    RTFILE hSecond;
    ASSERT_EQ(RTFileOpen(&hSecond, path.c_str(), 0x721), 0);
    // Closing hFirst only after hSecond is open means there is always a handle on the file between
    // writing and verification.
    EXPECT_EQ(RTFileClose(hFirst), 0);

    RTOBJINFO kept;
    ASSERT_EQ(RTFileQueryInfo(hSecond, &kept, RTOBJINFO_ADD_UNIX), 0);
    EXPECT_EQ(kept.size, data.size());
    EXPECT_EQ(kept.add.unixAttr.fileId, written.add.unixAttr.fileId);
    std::vector<char> back(65536);
    std::string all;
    // Reads repeat until RTFileRead reports zero bytes, which with a count output marks end of
    // file rather than an error.
    for (;;)
    {
        uint32_t got = 0;
        ASSERT_EQ(RTFileRead(hSecond, back.data(), (uint32_t)back.size(), &got), 0);
        if (!got)
            break;
        all.append(back.data(), got);
    }
    EXPECT_EQ(all, data);

    // Nobody can now write, replace or remove the verified file.
    RTFILE hOther = RTFILE_NIL;
    // Both the replacing words and a plain read-write open are refused, because hSecond shares
    // read only.
    EXPECT_EQ(RTFileOpen(&hOther, path.c_str(), 0x1C000322), ERR_SHARING_VIOLATION);
    EXPECT_EQ(RTFileOpen(&hOther, path.c_str(), RTFILE_OPEN_READWRITE | RTFILE_OPEN_OPEN_OR_CREATE),
              ERR_SHARING_VIOLATION);
    // Only a non-zero status is required, since a blocked delete may be reported as a sharing
    // violation or as access denied.
    EXPECT_NE(RTFileDelete(path.c_str()), 0);
    EXPECT_EQ(RTFileClose(hSecond), 0);
    EXPECT_EQ(RTFileDelete(path.c_str()), 0);
}

TEST_F(FileTest, AppendInheritAndDenyAll)
{
    MakeFile("log.txt", "abc");
    RTFILE h;
    // In append mode, each write goes to the end whatever the seek position. So the seek to 0
    // followed by writing "X" yields "abcX", as the later read shows.
    ASSERT_EQ(RTFileOpen(&h, Path("log.txt").c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_APPEND | RTFILE_OPEN_EXISTING), 0);
    EXPECT_EQ(RTFileSeek(h, 0, RTFILE_SEEK_BEGIN, nullptr), 0);
    EXPECT_EQ(RTFileWrite(h, "X", 1, nullptr), 0);
    DWORD flags = 0;
    // The cast relies on RTFILE carrying the native Windows handle. Without RTFILE_OPEN_INHERIT,
    // the handle must not be inheritable.
    ASSERT_TRUE(GetHandleInformation((HANDLE)h, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(RTFileClose(h), 0);

    // No access mode is defaulted beyond what validation fills in; DENY_ALL here makes the second
    // read open below fail.
    ASSERT_EQ(RTFileOpen(&h, Path("log.txt").c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_ALL | RTFILE_OPEN_INHERIT), 0);
    ASSERT_TRUE(GetHandleInformation((HANDLE)h, &flags));
    EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
    char buf[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(RTFileRead(h, buf, sizeof(buf), &got), 0);
    EXPECT_EQ(std::string(buf, got), "abcX");
    RTFILE h2 = RTFILE_NIL;
    // Even a read-only open is refused, because DENY_ALL shares nothing with the first handle.
    EXPECT_EQ(RTFileOpen(&h2, Path("log.txt").c_str(), RTFILE_OPEN_READ), ERR_SHARING_VIOLATION);
    EXPECT_EQ(RTFileClose(h), 0);
}

TEST_F(FileTest, FileIdIdentifiesTheFile)
{
    MakeFile("a.bin", "aaa");
    MakeFile("b.bin", "bbb");
    RTFILE h1, h2, hOther;
    // Two handles on a.bin come from different flag words. Matching file ids therefore reflect the
    // file itself, not how it was opened.
    ASSERT_EQ(RTFileOpen(&h1, Path("a.bin").c_str(), 0x1C000781), 0);
    ASSERT_EQ(RTFileOpen(&h2, Path("a.bin").c_str(), 0x721), 0);
    ASSERT_EQ(RTFileOpen(&hOther, Path("b.bin").c_str(), 0x721), 0);

    RTOBJINFO i1, i2, iOther;
    ASSERT_EQ(RTFileQueryInfo(h1, &i1, RTOBJINFO_ADD_UNIX), 0);
    ASSERT_EQ(RTFileQueryInfo(h2, &i2, RTOBJINFO_ADD_UNIX), 0);
    ASSERT_EQ(RTFileQueryInfo(hOther, &iOther, RTOBJINFO_ADD_UNIX), 0);
    EXPECT_EQ(i1.addKind, RTOBJINFO_ADD_UNIX);
    EXPECT_EQ(i1.add.unixAttr.fileId, i2.add.unixAttr.fileId);
    EXPECT_NE(i1.add.unixAttr.fileId, iOther.add.unixAttr.fileId);
    EXPECT_GE(i1.add.unixAttr.hardLinks, 1u);
    // Windows has no Unix owner, so uid holds RTOBJINFO_NO_ID.
    EXPECT_EQ(i1.add.unixAttr.uid, RTOBJINFO_NO_ID);
    EXPECT_EQ(i1.size, 3u);
    EXPECT_EQ(i1.mode & MODE_TYPE_MASK, MODE_TYPE_FILE);

    // The same identity as Windows' own view of the handle.
    BY_HANDLE_FILE_INFORMATION bhfi;
    // The Unix device id is the volume serial number, and the file id joins the two 32-bit index
    // halves, high half first.
    ASSERT_TRUE(GetFileInformationByHandle((HANDLE)h1, &bhfi));
    EXPECT_EQ(i1.add.unixAttr.idDevice, bhfi.dwVolumeSerialNumber);
    EXPECT_EQ(i1.add.unixAttr.fileId, ((uint64_t)bhfi.nFileIndexHigh << 32) | bhfi.nFileIndexLow);

    // Modification time agrees with Windows (nanoseconds since 1970).
    FILETIME ft = bhfi.ftLastWriteTime;
    // FILETIME counts 100-nanosecond units from 1601. Subtracting the 1601-to-1970 offset and
    // multiplying by 100 gives the nanoseconds-since-1970 value RTFileQueryInfo reports.
    int64_t const nt = (int64_t)(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
    EXPECT_EQ(i1.modificationTime, (nt - INT64_C(116444736000000000)) * 100);

    EXPECT_EQ(RTFileClose(h1), 0);
    EXPECT_EQ(RTFileClose(h2), 0);
    EXPECT_EQ(RTFileClose(hOther), 0);
}

TEST_F(FileTest, QueryInfoKindsAndBadArguments)
{
    MakeFile("k.bin", "12345");
    RTFILE h;
    ASSERT_EQ(RTFileOpen(&h, Path("k.bin").c_str(), 0x1), 0);
    RTOBJINFO info;
    // Additional-attribute kinds 0 and 6 are outside the accepted set, and a null output or nil
    // handle is refused before any query.
    EXPECT_EQ(RTFileQueryInfo(h, &info, 0), ERR_BAD_ARGUMENT);
    EXPECT_EQ(RTFileQueryInfo(h, &info, 6), ERR_BAD_ARGUMENT);
    EXPECT_EQ(RTFileQueryInfo(h, nullptr, RTOBJINFO_ADD_NOTHING), ERR_BAD_ARGUMENT);
    EXPECT_EQ(RTFileQueryInfo(RTFILE_NIL, &info, RTOBJINFO_ADD_NOTHING), ERR_BAD_ARGUMENT);

    // The owner fields are preset to non-empty values, so the checks show that the owner query
    // overwrites them with "no id" and an empty name.
    info.add.owner.id = 5;
    info.add.owner.name[0] = 'x';
    ASSERT_EQ(RTFileQueryInfo(h, &info, RTOBJINFO_ADD_UNIX_OWNER), 0);
    EXPECT_EQ(info.add.owner.id, RTOBJINFO_NO_ID);
    EXPECT_EQ(info.add.owner.name[0], '\0');
    // eaSize is preset to 99 so that the reported 0 proves the field was written.
    info.add.eaSize = 99;
    ASSERT_EQ(RTFileQueryInfo(h, &info, RTOBJINFO_ADD_EASIZE), 0);
    EXPECT_EQ(info.add.eaSize, 0u);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(RTFileClose(h), 0);
}

TEST_F(FileTest, QueryInfoOfStaleAndDeviceHandles)
{
    MakeFile("c.bin", "c");
    RTFILE h;
    ASSERT_EQ(RTFileOpen(&h, Path("c.bin").c_str(), 0x1), 0);
    // h keeps the value of the now-closed handle, so the next query uses a stale handle.
    ASSERT_EQ(RTFileClose(h), 0);
    // A closed handle is not mistaken for a console and described as a device.
    RTOBJINFO info;
    // Presetting mode with junk covers both cases: an accidental device description would change
    // it, and a correct refusal leaves the status as the only result.
    info.mode = 0x12345678;
    EXPECT_EQ(RTFileQueryInfo(h, &info, RTOBJINFO_ADD_UNIX), ERR_INVALID_HANDLE);

    // The null device is described, by the NT query or as a device.
    ASSERT_EQ(RTFileOpen(&h, "NUL", RTFILE_OPEN_READWRITE | RTFILE_OPEN_EXISTING), 0);
    info.mode = 0x12345678;
    EXPECT_EQ(RTFileQueryInfo(h, &info, RTOBJINFO_ADD_NOTHING), 0);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.addKind, RTOBJINFO_ADD_NOTHING);
    // Described as a device it is a character device; the NT query, where it answers,
    // describes it by its attributes, which make it a file.
    uint32_t const type = info.mode & MODE_TYPE_MASK;
    EXPECT_TRUE(type == MODE_TYPE_CHAR_DEVICE || type == MODE_TYPE_FILE) << std::hex << info.mode;
    EXPECT_EQ(RTFileClose(h), 0);
}

TEST_F(FileTest, ReadWriteSeekSizeRoundTrip)
{
    std::string const path = Path("rw.bin");
    RTFILE h;
    // DENY_WRITE still allows this handle's own writes; the round trip is done entirely through
    // one handle.
    ASSERT_EQ(RTFileOpen(&h, path.c_str(), RTFILE_OPEN_READWRITE | RTFILE_OPEN_CREATE_NEW | RTFILE_OPEN_DENY_WRITE), 0);
    std::string const data = Pattern(100000);
    uint32_t written = 0;
    ASSERT_EQ(RTFileWrite(h, data.data(), (uint32_t)data.size(), &written), 0);
    EXPECT_EQ(written, data.size());
    uint64_t size = 0;
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, data.size());
    // After a single write of the whole buffer, the position is at the end, so Tell equals the
    // size.
    EXPECT_EQ(RTFileTell(h), data.size());
    EXPECT_EQ(RTFileFlush(h), 0);

    uint64_t pos = 1;
    EXPECT_EQ(RTFileSeek(h, 0, RTFILE_SEEK_BEGIN, &pos), 0);
    EXPECT_EQ(pos, 0u);
    std::vector<char> back(data.size());
    ASSERT_EQ(RTFileRead(h, back.data(), (uint32_t)back.size(), nullptr), 0);
    EXPECT_EQ(std::string(back.data(), back.size()), data);

    // Past the end: a short read is reported when asked for, else it is an error.
    EXPECT_EQ(RTFileSeek(h, -10, RTFILE_SEEK_END, &pos), 0);
    EXPECT_EQ(pos, data.size() - 10);
    uint32_t got = 0;
    char tail[64];
    // With a count output, reading past the end is a short read: 10 of 64 bytes, status 0.
    EXPECT_EQ(RTFileRead(h, tail, sizeof(tail), &got), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(tail, 10), data.substr(data.size() - 10));
    EXPECT_EQ(RTFileSeek(h, -10, RTFILE_SEEK_END, nullptr), 0);
    // The same read without a count output must return everything asked for, so a short read
    // becomes ERR_EOF.
    EXPECT_EQ(RTFileRead(h, tail, sizeof(tail), nullptr), ERR_EOF);

    EXPECT_EQ(RTFileSeek(h, 100, RTFILE_SEEK_BEGIN, nullptr), 0);
    EXPECT_EQ(RTFileSeek(h, 50, RTFILE_SEEK_CURRENT, &pos), 0);
    EXPECT_EQ(pos, 150u);
    EXPECT_EQ(RTFileRead(h, tail, 4, nullptr), 0);
    EXPECT_EQ(std::string(tail, 4), data.substr(150, 4));
    // Method 3 lies outside BEGIN, CURRENT and END and is refused.
    EXPECT_EQ(RTFileSeek(h, 0, 3, &pos), ERR_BAD_ARGUMENT);

    // A seek whose low half is all ones is judged by the last error, not the return value.
    EXPECT_EQ(RTFileSeek(h, 0xFFFFFFFF, RTFILE_SEEK_BEGIN, &pos), 0);
    EXPECT_EQ(pos, 0xFFFFFFFFu);

    // Zero-byte transfers: reads report 0, writes leave the caller's count alone.
    got = 99;
    // A zero-byte read still writes 0 to its count output, while the zero-byte write below must
    // leave its preset 99.
    EXPECT_EQ(RTFileRead(h, tail, 0, &got), 0);
    EXPECT_EQ(got, 0u);
    written = 99;
    EXPECT_EQ(RTFileWrite(h, tail, 0, &written), 0);
    EXPECT_EQ(written, 99u);
    EXPECT_EQ(RTFileClose(h), 0);
}

// Positions whose low half is all ones look like INVALID_SET_FILE_POINTER whatever the
// requested offset was; they are still positions (seeking past the end grows nothing).
TEST_F(FileTest, SeekToPositionsWithAllOnesLowHalf)
{
    // Each case seeks to start from the beginning first, then applies the offset with its method.
    // For example, 0x100000000 with -1 from CURRENT lands on 0xFFFFFFFF. Every row ends on a
    // position whose low 32 bits are all ones.
    RTFILE h;
    ASSERT_EQ(RTFileOpen(&h, Path("seek.bin").c_str(), RTFILE_OPEN_READWRITE | RTFILE_OPEN_CREATE_NEW), 0);
    struct Case { uint64_t start; int64_t offset; uint32_t method; uint64_t pos; };
    const Case cases[] =
    {
        { 0, 0xFFFFFFFF, RTFILE_SEEK_BEGIN, 0xFFFFFFFF },
        { 0xFFFFFFFE, 1, RTFILE_SEEK_CURRENT, 0xFFFFFFFF },
        { 0x100000000, -1, RTFILE_SEEK_CURRENT, 0xFFFFFFFF },
        { 0xFFFFFFFF, 0, RTFILE_SEEK_CURRENT, 0xFFFFFFFF },
        { 0x1FFFFFFF0, 0xF, RTFILE_SEEK_CURRENT, 0x1FFFFFFFF },
        { 0, 0x2FFFFFFFF, RTFILE_SEEK_BEGIN, 0x2FFFFFFFF },
    };
    for (const Case &c : cases)
    {
        // ASSERT stops the test if the positioning seek fails, since every later check in the row
        // depends on it.
        ASSERT_EQ(RTFileSeek(h, (int64_t)c.start, RTFILE_SEEK_BEGIN, nullptr), 0) << std::hex << c.start;
        uint64_t pos = 1;
        EXPECT_EQ(RTFileSeek(h, c.offset, c.method, &pos), 0) << std::hex << c.start << " " << c.offset;
        EXPECT_EQ(pos, c.pos) << std::hex << c.start << " " << c.offset;
        EXPECT_EQ(RTFileTell(h), c.pos) << std::hex << c.start << " " << c.offset;
    }
    // Seeking beyond the end does not extend the file, so after all six cases the size is still 0.
    uint64_t size = 1;
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RTFileClose(h), 0);
}

TEST_F(FileTest, SizeWithAllOnesLowHalfIsReported)
{
    std::string const path = Path("big.bin");
    RTFILE h;
    ASSERT_EQ(RTFileOpen(&h, path.c_str(), RTFILE_OPEN_READWRITE | RTFILE_OPEN_CREATE_NEW), 0);
    DWORD cb = 0;
    // Marking the file sparse lets the 0xFFFFFFFF-byte size be set without writing that much data.
    // The result is not checked, and SetEndOfFile is asserted on its own.
    DeviceIoControl((HANDLE)h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &cb, nullptr);
    ASSERT_EQ(RTFileSeek(h, 0xFFFFFFFF, RTFILE_SEEK_BEGIN, nullptr), 0);
    // SetEndOfFile cuts or extends the file at the current position, making the size exactly
    // 0xFFFFFFFF. Its low half is all ones.
    ASSERT_TRUE(SetEndOfFile((HANDLE)h));
    uint64_t size = 0;
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, 0xFFFFFFFFu);
    EXPECT_EQ(RTFileClose(h), 0);
}

TEST_F(FileTest, PostOpenTruncateAndNotIndexed)
{
    MakeFile("t.bin", "old content");
    RTFILE h;
    uint32_t action;
    // 0x1102 truncates an existing file after opening it and reports TRUNCATED. On a missing name
    // it creates the file instead.
    ASSERT_EQ(RTFileOpenEx(Path("t.bin").c_str(), 0x1102, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_TRUNCATED);
    uint64_t size = 1;
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, 0u);
    RTFileClose(h);
    ASSERT_EQ(RTFileOpenEx(Path("t2.bin").c_str(), 0x1102, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_CREATED);
    RTFileClose(h);

    MakeFile("e.bin", "kept");
    // 0x1782 maps to TRUNCATE_EXISTING in the parameter table; the action and the empty size
    // confirm it.
    ASSERT_EQ(RTFileOpenEx(Path("e.bin").c_str(), 0x1782, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_TRUNCATED);
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, 0u);
    RTFileClose(h);

    // Not-content-indexed only for a file this open creates; an existing one keeps its
    // attributes and its content.
    MakeFile("old.bin", "kept");
    // 0x902 only opens existing files. The attribute check and the unchanged 4-byte size show that
    // the not-indexed attribute is applied only to files the open creates.
    ASSERT_EQ(RTFileOpenEx(Path("old.bin").c_str(), 0x902, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_OPENED);
    RTFileClose(h);
    EXPECT_EQ(fstest::Attributes(Path("old.bin")) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
    EXPECT_EQ(RTFileOpen(&h, Path("old.bin").c_str(), 0x1), 0);
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, 4u);
    RTFileClose(h);

    ASSERT_EQ(RTFileOpenEx(Path("fresh.bin").c_str(), 0x902, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_CREATED);
    RTFileClose(h);
}

TEST_F(FileTest, NotContentIndexedOnCreatedFile_WineStoresNoSuchAttribute)
{
    // Wine accepts the attribute but keeps only read-only, hidden and system.
    if (fstest::UnderWine())
        GTEST_SKIP() << "wine does not keep FILE_ATTRIBUTE_NOT_CONTENT_INDEXED";
    // Runs only where the file system keeps FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, so that its
    // presence can be tested.
    RTFILE h;
    uint32_t action;
    ASSERT_EQ(RTFileOpenEx(Path("fresh.bin").c_str(), 0x902, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_CREATED);
    RTFileClose(h);
    EXPECT_NE(fstest::Attributes(Path("fresh.bin")) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
    // 0xB02 replaces the file, and the attribute survives the replacement.
    ASSERT_EQ(RTFileOpenEx(Path("fresh.bin").c_str(), 0xB02, &h, &action), 0);
    EXPECT_EQ(action, RTFILE_ACTION_REPLACED);
    RTFileClose(h);
    EXPECT_NE(fstest::Attributes(Path("fresh.bin")) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
    // 0x302 creates without the not-indexed bit, so the new file must not carry it.
    ASSERT_EQ(RTFileOpenEx(Path("plain.bin").c_str(), 0x302, &h, &action), 0);
    RTFileClose(h);
    EXPECT_EQ(fstest::Attributes(Path("plain.bin")) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
}

TEST_F(FileTest, MissingFilesAndRenameRules)
{
    RTFILE h;
    // A missing file and a missing parent directory are reported with different codes.
    EXPECT_EQ(RTFileOpen(&h, Path("none.bin").c_str(), 0x1), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTFileOpen(&h, Path("nodir\\none.bin").c_str(), 0x1), ERR_PATH_NOT_FOUND);
    EXPECT_EQ(RTFileDelete(Path("none.bin").c_str()), ERR_FILE_NOT_FOUND);

    MakeFile("src.bin", "s");
    MakeFile("dst.bin", "dd");
    // Rename flag 2 is refused. A null source gives ERR_INVALID_POINTER, not ERR_BAD_ARGUMENT.
    EXPECT_EQ(RTFileRename(Path("src.bin").c_str(), Path("dst.bin").c_str(), 2), ERR_BAD_ARGUMENT);
    EXPECT_EQ(RTFileRename(nullptr, Path("dst.bin").c_str(), 0), ERR_INVALID_POINTER);
    // Without RTFILEMOVE_FLAGS_REPLACE an existing destination is refused. With it, the source's
    // one byte replaces dst.bin's two, as the size check shows.
    EXPECT_EQ(RTFileRename(Path("src.bin").c_str(), Path("dst.bin").c_str(), 0), ERR_ALREADY_EXISTS);
    EXPECT_EQ(RTFileRename(Path("src.bin").c_str(), Path("dst.bin").c_str(), RTFILEMOVE_FLAGS_REPLACE), 0);
    EXPECT_FALSE(fstest::Exists(Path("src.bin")));
    ASSERT_EQ(RTFileOpen(&h, Path("dst.bin").c_str(), 0x1), 0);
    uint64_t size = 0;
    EXPECT_EQ(RTFileQuerySize(h, &size), 0);
    EXPECT_EQ(size, 1u);
    RTFileClose(h);
}

TEST_F(FileTest, HandleValidityAndFileSystemType)
{
    MakeFile("v.bin", "v");
    RTFILE h;
    ASSERT_EQ(RTFileOpen(&h, Path("v.bin").c_str(), 0x1), 0);
    EXPECT_TRUE(RTFileIsValid(h));
    EXPECT_FALSE(RTFileIsValid(RTFILE_NIL));
    // The type of the volume the file is on, as the system names its file system.
    wchar_t fsName[MAX_PATH + 1] = {};
    ASSERT_TRUE(GetVolumeInformationByHandleW((HANDLE)h, nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH + 1));
    RTFSTYPE const expected = RTFsTypeFromName((const uint16_t *)fsName, wcslen(fsName));
    ASSERT_NE(expected, RTFSTYPE_UNKNOWN) << "a file system this test does not know: " << fsName;
    // type is preset to a value no mapping returns, so the equality proves the query wrote it.
    RTFSTYPE type = 12345;
    EXPECT_EQ(RTFileQueryFsType(h, &type), 0);
    EXPECT_EQ(type, expected);
    // Below 2 GiB a full disk is always a full disk.
    EXPECT_EQ(RTFileCheckDiskFull(h, 0x7FFFFFFE), ERR_DISK_FULL);
    // Closing RTFILE_NIL succeeds with 0 rather than reporting an error.
    EXPECT_EQ(RTFileClose(h), 0);
    EXPECT_EQ(RTFileClose(RTFILE_NIL), 0);

    RTFILE hNative;
    // Wrapping INVALID_HANDLE_VALUE is refused, and the output is still set to RTFILE_NIL.
    EXPECT_EQ(RTFileFromNative(&hNative, INVALID_HANDLE_VALUE), ERR_INVALID_HANDLE);
    EXPECT_EQ(hNative, RTFILE_NIL);
}

// Names match only exactly and case-sensitively: "fat32", "NTF", "NTFSX" and the empty name are
// unknown. The size limits are fixed per type, and NTFS reports 0.
TEST(FileSystemType, NamesAndLimits)
{
    struct Case { const wchar_t *name; RTFSTYPE type; };
    const Case cases[] =
    {
        { L"NTFS", RTFSTYPE_NTFS }, { L"FAT", RTFSTYPE_FAT }, { L"FAT32", RTFSTYPE_FAT },
        { L"fat32", RTFSTYPE_UNKNOWN }, { L"exFAT", RTFSTYPE_EXFAT }, { L"UDF", RTFSTYPE_UDF },
        { L"CDFS", RTFSTYPE_ISO9660 }, { L"HPFS", RTFSTYPE_HPFS }, { L"ReFS", RTFSTYPE_REFS },
        { L"PlomSharedFolderFS", RTFSTYPE_SHARED_FOLDER }, { L"NTF", RTFSTYPE_UNKNOWN },
        { L"NTFSX", RTFSTYPE_UNKNOWN }, { L"", RTFSTYPE_UNKNOWN },
    };
    // The length is passed explicitly, so the names need not be looked up past their terminator.
    for (const Case &c : cases)
        EXPECT_EQ(RTFsTypeFromName((const uint16_t *)c.name, wcslen(c.name)), c.type)
            << fstest::WideToUtf8(c.name);

    EXPECT_EQ(RTFsTypeMaxFileSize(RTFSTYPE_FAT), UINT64_C(0x100000000));
    EXPECT_EQ(RTFsTypeMaxFileSize(RTFSTYPE_HPFS), UINT64_C(0x80000000));
    EXPECT_EQ(RTFsTypeMaxFileSize(RTFSTYPE_ISO9660), UINT64_C(1) << 43);
    EXPECT_EQ(RTFsTypeMaxFileSize(RTFSTYPE_NTFS), 0u);
}

TEST(FileMode, FromAttributesTable)
{
    struct Case { RTFMODE attrs; const char *name; uint32_t tag; RTFMODE hint; RTFMODE mode; };
    const Case cases[] =
    {
        { MODE_WIN_NORMAL, "setup.EXE", 0, 0, 0x008081FF },
        { MODE_WIN_NORMAL, "run.Cmd", 0, 0, 0x008081FF },
        { MODE_WIN_NORMAL, "exe", 0, 0, 0x008081B6 },
        { MODE_WIN_NORMAL, "file.exex", 0, 0, 0x008081B6 },
        { MODE_WIN_READONLY, "notes.txt", 0, 0, 0x00018124 },
        { MODE_WIN_DIRECTORY, "dir", 0, 0, 0x001041FF },
        { MODE_WIN_DIRECTORY | MODE_WIN_READONLY, nullptr, 0, 0, 0x001141FF },
        { 0, nullptr, 0, MODE_TYPE_DIRECTORY, 0x001041FF },
        { MODE_WIN_DEVICE, "", 0, 0, 0x004081B6 },
        { MODE_WIN_REPARSE_POINT, "link", RTFS_REPARSE_TAG_SYMLINK, 0, 0x0400A1B6 },
        { MODE_WIN_REPARSE_POINT | MODE_WIN_DIRECTORY, "jd", RTFS_REPARSE_TAG_SYMLINK, 0, 0x0410A1FF },
        { MODE_WIN_REPARSE_POINT | MODE_WIN_DIRECTORY, "mount", 0xA0000003, 0, 0x041041FF },
        { MODE_WIN_NORMAL | 0777, "low.exe", 0, 0, 0x008081FF },   // the low half is replaced
    };
    // A length of 0 makes RTFsModeFromAttributes look at the whole name. The extra check after the
    // loop passes 5, so "a.exe.txt" is treated as "a.exe" and is executable.
    for (const Case &c : cases)
        EXPECT_EQ(RTFsModeFromAttributes(c.attrs, c.name, 0, c.tag, c.hint), c.mode)
            << std::hex << c.attrs << " " << (c.name ? c.name : "(null)");
    // An explicit length limits the name that is looked at.
    EXPECT_EQ(RTFsModeFromAttributes(MODE_WIN_NORMAL, "a.exe.txt", 5, 0, 0), 0x008081FFu);
}

TEST(FileMode, NormalizeAndValidity)
{
    // Each case is normalized first, and validity is checked on the normalized mode, not on the
    // input.
    struct Case { RTFMODE mode; const char *name; RTFMODE hint; RTFMODE normalized; bool valid; };
    const Case cases[] =
    {
        { 0700, "C:\\tmp\\dir", MODE_TYPE_DIRECTORY, 0x008001C0, true },
        { 0500, "C:\\tmp\\dir", 0, 0x00010140, true },                      // no write bit: read-only
        { 0x41C0, "C:\\tmp\\dir", 0, 0x001041C0, true },                    // directory type
        { 0x41C0, "C:\\tmp\\.cache", 0, 0x001241C0, true },                 // dot name is hidden
        { 0x41C0, "C:\\tmp\\..", 0, 0x001041C0, true },
        { 0x001041C0, nullptr, 0, 0x001041C0, true },                       // both parts consistent
        { 0x001001C0, nullptr, 0, 0x001041C0, true },                       // type derived from attribute
        { 0x008001C0, nullptr, 0, 0x008081C0, true },
        { 0x001081C0, nullptr, 0, 0x001081C0, false },                      // file type, directory attribute
        { 0x008041C0, nullptr, 0, 0x009041C0, true },                       // directory type adds the attribute
        { 0, "C:\\tmp\\d", MODE_TYPE_DIRECTORY, 0x001041FF, true },         // no Unix part
    };
    for (const Case &c : cases)
    {
        RTFMODE const m = RTFsModeNormalize(c.mode, c.name, 0, c.hint);
        EXPECT_EQ(m, c.normalized) << std::hex << c.mode;
        EXPECT_EQ(RTFsModeIsValid(m), c.valid) << std::hex << c.mode;
    }
    // A Unix type with no Windows attributes, or attributes that contradict the type, is invalid.
    // A directory type paired with the directory attribute is valid.
    EXPECT_FALSE(RTFsModeIsValid(MODE_TYPE_DIRECTORY));
    EXPECT_FALSE(RTFsModeIsValid(MODE_WIN_DIRECTORY | MODE_TYPE_FILE));
    EXPECT_TRUE(RTFsModeIsValid(MODE_WIN_DIRECTORY | MODE_TYPE_DIRECTORY));
}

// A stand-in for ReadFile/WriteFile: transfers above a limit fail with
// ERROR_NOT_ENOUGH_MEMORY, like Windows under memory pressure.
template <bool kWrite>
struct FakeIo
{
    // kChunkCap and kZeroStatus differ by direction: 32 KiB and ERR_WRITE_FAULT for writes, 16 KiB
    // and ERR_EOF for reads. They match the chunk sizes and status codes the transfer tables
    // expect.
    static const bool kIsWrite = kWrite;
    static const uint32_t kChunkCap = kWrite ? 0x8000 : 0x4000;
    static const int kZeroStatus = kWrite ? ERR_WRITE_FAULT : ERR_EOF;

    uint32_t limit;             // larger transfers fail with error 8
    uint32_t available;         // bytes the "file" can still supply or take
    uint32_t otherError = 0;    // when set, every call fails with it
    uint32_t failFirst = 0;     // this many first calls fail with error 8 whatever their size
    // calls records the count of every attempt in order, and pending records the byte counts
    // passed to Fail. The tests read both after rtFileTransfer returns.
    std::vector<uint32_t> calls;
    std::vector<uint32_t> pending;

    // Each attempt is recorded before the checks, so calls.size() counts the current call too.
    // With failFirst = 1, only the first call fails.
    bool Transfer(uint8_t *pb, uint32_t cb, uint32_t *pcbDone)
    {
        calls.push_back(cb);
        *pcbDone = 0;
        // A failing call reports zero bytes done. The transfer then relies on LastError for the
        // reason.
        if (otherError || cb > limit || calls.size() <= failFirst)
            return false;
        // At most available bytes move per call. When the file runs dry, a call succeeds with 0
        // bytes, which the tests use to model end of file or a full device.
        uint32_t n = cb < available ? cb : available;
        for (uint32_t i = 0; i < n; i++)
            if (!kWrite)
                pb[i] = 0xAB;
        available -= n;
        *pcbDone = n;
        return true;
    }
    // With no injected error, the failure reported is 8, the out-of-memory code that triggers
    // chunking.
    uint32_t LastError() { return otherError ? otherError : 8; }
    // Records how many bytes the caller still had to transfer when it failed, then converts the
    // Windows code to a runtime status.
    int Fail(uint32_t winError, uint32_t cbPending)
    {
        pending.push_back(cbPending);
        return RTErrConvertFromWinError(winError);
    }
};

// Each row gives the direction, total count, FakeIo's size limit, available bytes and forced first
// failures. It then lists the expected status, the bytes-done output and the size of the second
// call. The second call must be smaller than the first: 1000 bytes retry at 512, 300 at 256, 4096
// at 2048, and 100000 at the 16 KiB read cap.
TEST(FileTransfer, MemoryPressureFallsBackToChunks)
{
    struct Case
    {
        bool write; uint32_t count, limit, available, failFirst; bool withDone;
        int rc; uint32_t done; uint32_t secondCall;
    };
    const Case cases[] =
    {
        // Reads: half the count capped at 16 KiB, halved while Windows refuses.
        { false, 100000, 5000, 100000, 0, false, 0, 0, 0x4000 },
        { false, 1000, 100, 1000, 0, false, 0, 0, 512 },
        // Small counts: the chunk must not round down to nothing.
        { false, 1, 0xFFFFFFFF, 1, 1, false, 0, 0, 1 },
        { true, 300, 0xFFFFFFFF, 300, 1, false, 0, 0, 256 },
        // With a bytes-read output the first good chunk is reported at once.
        { false, 100000, 0x4000, 100000, 0, true, 0, 0x4000, 0x4000 },
        // The file ends early: without an output that is ERR_EOF.
        { false, 100000, 0x2000, 3000, 0, false, ERR_EOF, 0, 0x4000 },
        // Windows refuses even tiny chunks: out of memory.
        { false, 4096, 4, 4096, 0, false, ERR_NO_MEMORY, 0, 2048 },
        // Writes: chunks capped at 32 KiB.
        { true, 200000, 0x8000, 200000, 0, false, 0, 0, 0x8000 },
        { true, 300, 200, 300, 0, false, 0, 0, 256 },
        { true, 100000, 0x1000, 0, 0, false, ERR_WRITE_FAULT, 0, 0x8000 },
    };
    for (const Case &c : cases)
    {
        // Zeroed buffers let the read check find any byte the fake never filled with 0xAB.
        std::vector<uint8_t> buf(c.count, 0);
        // 0xDEAD is left in done unless the transfer writes it; rows that pass no output skip the
        // check.
        uint32_t done = 0xDEAD;
        int rc;
        std::vector<uint32_t> calls;
        if (c.write)
        {
            FakeIo<true> io{ c.limit, c.available, 0, c.failFirst };
            rc = rtFileTransfer(io, buf.data(), c.count, c.withDone ? &done : nullptr);
            calls = io.calls;
        }
        else
        {
            FakeIo<false> io{ c.limit, c.available, 0, c.failFirst };
            rc = rtFileTransfer(io, buf.data(), c.count, c.withDone ? &done : nullptr);
            calls = io.calls;
            // Only a complete read without a count output guarantees every byte was filled. Rows
            // with an output may stop after the first good chunk.
            if (rc == 0 && !c.withDone)
                for (uint32_t i = 0; i < c.count; i++)
                    ASSERT_NE(buf[i], 0) << "byte " << i << " of " << c.count << " never read";
        }
        EXPECT_EQ(rc, c.rc) << c.count << "/" << c.limit;
        // Every row forces the first full-size call to fail, so at least one retry must follow.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], c.count);
        EXPECT_EQ(calls[1], c.secondCall) << c.count << "/" << c.limit;
        // No call may ever ask for zero bytes, including the one-byte row where halving could
        // round down to nothing.
        for (uint32_t cb : calls)
            EXPECT_GT(cb, 0u);
        if (c.withDone)
            EXPECT_EQ(done, c.done);
    }
}

TEST(FileTransfer, FailuresReportWhatWasStillToBeWritten)
{
    std::vector<uint8_t> buf(1000);
    // The injected disk-full error fails the very first call, so the whole 1000 bytes are reported
    // pending.
    FakeIo<true> first{ 0xFFFFFFFF, 1000, 112 /* ERROR_DISK_FULL */ };
    EXPECT_EQ(rtFileTransfer(first, buf.data(), 1000, nullptr), ERR_DISK_FULL);
    ASSERT_EQ(first.pending.size(), 1u);
    EXPECT_EQ(first.pending[0], 1000u);

    // A short first write, then the disk fills: what is left is pending.
    struct Io : FakeIo<true>
    {
        // The error is armed only once a call has been recorded. The first write succeeds short,
        // with the 600 available bytes, and the next one fails with 400 left.
        bool Transfer(uint8_t *pb, uint32_t cb, uint32_t *pcbDone)
        {
            if (!calls.empty())
                otherError = 112;
            return FakeIo<true>::Transfer(pb, cb, pcbDone);
        }
    } io;
    io.limit = 0xFFFFFFFF;
    io.available = 600;
    EXPECT_EQ(rtFileTransfer(io, buf.data(), 1000, nullptr), ERR_DISK_FULL);
    ASSERT_EQ(io.pending.size(), 1u);
    EXPECT_EQ(io.pending[0], 400u);

    // In chunks after memory pressure: the failing chunk is what is pending, not the rest
    // of the count.
    struct ChunkIo : FakeIo<true>
    {
        // The check runs before the base records the call. Call 1 (100000) fails on the limit,
        // call 2 writes a 0x8000 chunk, and call 3 sees two recorded calls, arms the error and
        // fails.
        bool Transfer(uint8_t *pb, uint32_t cb, uint32_t *pcbDone)
        {
            if (calls.size() == 2)
                otherError = 112;
            return FakeIo<true>::Transfer(pb, cb, pcbDone);
        }
    } chunkIo;
    chunkIo.limit = 0x8000;
    chunkIo.available = 100000;
    std::vector<uint8_t> big(100000);
    EXPECT_EQ(rtFileTransfer(chunkIo, big.data(), (uint32_t)big.size(), nullptr), ERR_DISK_FULL);
    ASSERT_EQ(chunkIo.calls.size(), 3u);
    ASSERT_EQ(chunkIo.pending.size(), 1u);
    // The pending count is the failing 0x8000 chunk, not the 100000 - 0x8000 bytes still
    // outstanding overall; three calls in total confirm no further retry.
    EXPECT_EQ(chunkIo.pending[0], 0x8000u);
}

} // namespace
