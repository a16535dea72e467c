// Extraction and its read-back, linked in: handles that do not lead to a new file of
// the package's own are refused before anything is written, and every mismatch that
// the read-back is there to catch (size, file identity, one changed byte) is reported
// with its message and ERR_MISMATCH, after which the cleanup leaves nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include <kelp/err.h>
#include <kelp/stream.h>

#include "installer/cleanup_list_fixture.h"

using namespace plomtest;

namespace {

class ExtractTest : public CleanupListTest
{
protected:
    ExtractTest() : CleanupListTest(L"extract") {}

    void SetUp() override
    {
        CleanupListTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(RTStreamOpen(U8(errPath).c_str(), "w", &errStream), 0);
        RTStreamSetBuffering(errStream, STREAM_BUF_NONE);
        savedErr = StreamStdErr;
        StreamStdErr = errStream;
    }
    void TearDown() override
    {
        if (errStream)
        {
            StreamStdErr = savedErr;
            RTStreamClose(errStream);
        }
        CleanupListTest::TearDown();
    }

    // What the code under test wrote to standard error so far.
    std::string Errors()
    {
        std::string text;
        ReadWholeFile(errPath, text);
        std::string out;
        for (char c : text)
            if (c != '\r')
                out += c;
        return out;
    }

    // A write handle as the extraction has it: write access, others may not write.
    RTFILE OpenForWriting(const std::wstring &path, uint64_t action)
    {
        RTFILE file = RTFILE_NIL;
        EXPECT_EQ(RTFileOpen(&file, U8(path).c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_WRITE | action), 0)
            << U8(path);
        return file;
    }

    static uint64_t FileId(RTFILE file)
    {
        RTOBJINFO info;
        EXPECT_EQ(RTFileQueryInfo(file, &info, RTOBJINFO_ADD_UNIX), 0);
        return info.add.unixAttr.fileId;
    }

    std::wstring errPath = dir.file(L"stderr.txt");
    Stream *errStream = nullptr;
    Stream *savedErr = nullptr;
};

std::string Hex(uint64_t value)
{
    char text[32];
    snprintf(text, sizeof(text), "%#llx", (unsigned long long)value);
    return text;
}

TEST_F(ExtractTest, ReadBackCatchesEveryMismatch)
{
    // Four blocks of the read-back, the last one short.
    uint32_t const size = 3 * 65536 + 17;
    std::string payload(size, '\0');
    for (uint32_t i = 0; i < size; i++)
        payload[i] = (char)(i * 7 + 3);

    struct Case
    {
        const char *name;
        std::string onDisk;         // what the package's path holds
        bool writtenElsewhere;      // the write handle is on another file
        std::string message;        // after "#4: ", with <path> and <ids> filled in
    };
    auto changed = [&](uint32_t at) { std::string s = payload; s[at] ^= 0x5A; return s; };
    Case const cases[] = {
        { "one byte more", payload + "x", false, "File size of '<path>' changed: 196 626, expected 196 625" },
        { "one byte less", payload.substr(1), false, "File size of '<path>' changed: 196 624, expected 196 625" },
        { "a handle on another file", payload, true, "File ID of '<path>' changed: <ids>" },
        { "first byte", changed(0), false, "File '<path>' has change (mismatch in 0x10000 byte block at 0x0)" },
        { "first byte of the second block", changed(65536), false,
          "File '<path>' has change (mismatch in 0x10000 byte block at 0x10000)" },
        { "last byte of a block", changed(65535), false,
          "File '<path>' has change (mismatch in 0x10000 byte block at 0x0)" },
        { "last byte", changed(size - 1), false, "File '<path>' has change (mismatch in 0x11 byte block at 0x30000)" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring const path = dir.file(L"package.msi");
        std::wstring const other = dir.file(L"other.msi");
        ASSERT_TRUE(WriteWholeFile(path, c.onDisk));
        RTFILE const file = c.writtenElsewhere ? OpenForWriting(other, RTFILE_OPEN_CREATE_NEW)
                                               : OpenForWriting(path, RTFILE_OPEN_EXISTING);
        uint64_t const writtenId = FileId(file);
        CleanupRecord *record = AddCleanupRecord(U8(path).c_str(), true);
        ASSERT_NE(record, nullptr);
        record->packageIndex = 4;
        record->handle.file = file;

        std::string const before = Errors();
        EXPECT_EQ(VerifyPackage(record, payload.data(), size, writtenId, 4), ERR_MISMATCH);

        std::string expected = "#4: " + c.message;
        expected.replace(expected.find("<path>"), 6, U8(path));
        if (expected.find("<ids>") != std::string::npos)
        {
            RTFILE probe = RTFILE_NIL;
            ASSERT_EQ(RTFileOpen(&probe, U8(path).c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_EXISTING), 0);
            expected.replace(expected.find("<ids>"), 5, Hex(FileId(probe)) + ", expected " + Hex(writtenId));
            RTFileClose(probe);
        }
        std::string const errors = Errors().substr(before.size());
        EXPECT_NE(errors.find(expected + "\n"), std::string::npos) << errors;

        // The package's path is held until the cleanup, which removes it.
        EXPECT_EQ(WriteWholeFile(path, "overwritten"), false);
        RunCleanup(nullptr);
        EXPECT_FALSE(PathExists(path));
        FreeCleanupRecords();
        InitCleanupList();
        DeleteFileW(other.c_str());
    }
}

TEST_F(ExtractTest, IntactFileIsKeptOpenAndReadOnly)
{
    std::string const payload(65537, 'p');
    std::wstring const path = dir.file(L"good.cab");
    ASSERT_TRUE(WriteWholeFile(path, payload));
    RTFILE const file = OpenForWriting(path, RTFILE_OPEN_EXISTING);
    CleanupRecord *record = AddCleanupRecord(U8(path).c_str(), true);
    ASSERT_NE(record, nullptr);
    record->handle.file = file;
    EXPECT_EQ(VerifyPackage(record, payload.data(), (uint32_t)payload.size(), FileId(file), 0), 0) << Errors();
    EXPECT_FALSE(WriteWholeFile(path, "changed"));
    RunCleanup(nullptr);
    EXPECT_FALSE(PathExists(path));
}

// Handles given to the extraction that do not lead to a new file of the package's own:
// nothing is written through them.
TEST_F(ExtractTest, OnlyANewFileOfItsOwnIsWritten)
{
    const void *resource = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(FindRcDataResource("VERIFY_PAYLOAD", &resource, &size), 0);
    std::string const payload((const char *)resource, size);

    struct Case
    {
        const char *name;
        const char *existing;       // content of the file the handle is on
        bool hardLink;              // the file has a second name outside
        int rc;
        std::string message;
    };
    Case const cases[] = {
        { "a file that holds data", "data", false, ERR_ALREADY_EXISTS, "is not a new file (4 bytes, 1 links)" },
        { "an empty file with a second name", "", true, ERR_ALREADY_EXISTS, "is not a new file (0 bytes, 2 links)" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring const path = dir.file(L"named.cab");
        std::wstring const outside = dir.file(L"outside.txt");
        ASSERT_TRUE(WriteWholeFile(path, c.existing));
        if (c.hardLink)
            ASSERT_TRUE(CreateHardLinkW(outside.c_str(), path.c_str(), nullptr));
        RTFILE const file = OpenForWriting(path, RTFILE_OPEN_EXISTING);

        std::string const before = Errors();
        EXPECT_EQ(ExtractPackage("VERIFY_PAYLOAD", U8(path).c_str(), file, 2), c.rc);
        EXPECT_NE(Errors().substr(before.size()).find("#2: '" + U8(path) + "' " + c.message), std::string::npos)
            << Errors().substr(before.size());
        RunCleanup(nullptr);
        FreeCleanupRecords();
        InitCleanupList();
        if (c.hardLink)
        {
            std::string data;
            EXPECT_TRUE(ReadWholeFile(outside, data));
            EXPECT_EQ(data, c.existing);
            DeleteFileW(outside.c_str());
        }
        EXPECT_FALSE(PathExists(path));
    }

    // A new file gets the payload, verified.
    std::wstring const path = dir.file(L"fresh.cab");
    EXPECT_EQ(ExtractPackage("VERIFY_PAYLOAD", U8(path).c_str(), RTFILE_NIL, 0), 0) << Errors();
    std::string data;
    EXPECT_TRUE(ReadWholeFile(path, data));
    EXPECT_EQ(data, payload);
    RunCleanup(nullptr);
    EXPECT_FALSE(PathExists(path));
}

} // namespace
