// The bundle reader and unpacker against bundles the builder makes and against hostile
// changes to them, and the name rules the builder applies. Run with a stub executable
// (one without packages, with a version resource) as the only argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "PlomStubResources.h"
#include "bundle.h"
#include "names.h"
#include "pe_image.h"
#include "reader.h"

namespace fs = std::filesystem;
using namespace plombundle;
using namespace std::string_literals;

namespace {

// Stub path from the command line; while it is empty, every fixture test fails in SetUp.
std::string g_stub;

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the next line reads it.
void WriteBytes(const fs::path &p, const std::vector<uint8_t> &b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

// A read failure adds a non-fatal failure with the reader's error but still returns b, so the
// caller's comparison still runs.
std::vector<uint8_t> ReadBytes(const fs::path &p)
{
    std::vector<uint8_t> b;
    std::string error;
    EXPECT_TRUE(ReadWholeFile(p.string(), b, error)) << error;
    return b;
}

// mkdtemp replaces the XXXXXX with a unique suffix and creates the directory. The destructor
// removes the directory and everything in it, so each fixture instance starts with an empty
// directory.
struct Scratch {
    fs::path dir;
    Scratch()
    {
        char tmpl[] = "/tmp/plombundle-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() { fs::remove_all(dir); }
};

// Three packages of telling sizes (odd, empty, one that is all one byte) and names.
class BundleFixture : public ::testing::Test {
public:
    Scratch scratch;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint8_t> bundle;

    // Writes three payload files into the scratch directory and builds a bundle from them. Only
    // package 2 is given a resource name, so the others take names from their index, BIN_00 and
    // BIN_01, as the listing test expects.
    void SetUp() override
    {
        ASSERT_FALSE(g_stub.empty()) << "run with the stub's path as argument";
        // An odd size whose contents change with position, so a shifted or cut copy does not
        // compare equal.
        std::vector<uint8_t> odd(70001);
        for (size_t i = 0; i < odd.size(); i++)
            odd[i] = (uint8_t)(i * 7 + i / 251);
        payloads = {odd, {}, std::vector<uint8_t>(4096, 0xa5)};
        BundleRequest request;
        request.stubPath = g_stub;
        // The third name holds non-ASCII UTF-8 bytes. The literal is split after them so that the
        // hex escape does not swallow the following 'c'.
        const char *names[] = {"first-package.msi", "Empty package.cab", "Bl\xc3\xb6" "ck.CAB"};
        // The listing below shows 3 as amd64, 1 as any and 2 as x86.
        const uint32_t arches[] = {3, 1, 2};
        for (size_t i = 0; i < 3; i++) {
            PackageEntry p;
            p.path = (scratch.dir / ("payload" + std::to_string(i))).string();
            WriteBytes(p.path, payloads[i]);
            p.arch = arches[i];
            p.archGiven = true;
            p.fileName = names[i];
            if (i == 2)
                p.resourceName = "payload_block";
            request.packages.push_back(p);
        }
        std::string error;
        ASSERT_TRUE(BuildBundle(request, bundle, error)) << error;
    }

    // A miss adds a failure and returns bundle.size().
    size_t Find(const std::string &text) const
    {
        auto at = std::search(bundle.begin(), bundle.end(), text.begin(), text.end());
        EXPECT_NE(at, bundle.end()) << text;
        return (size_t)(at - bundle.begin());
    }

    // Offset of the resource data entry of the data of that size at the file offset given.
    size_t DataEntryFor(size_t dataOffset, uint32_t size) const
    {
        // Maps the file offset to an RVA through the section that holds it. It then scans that
        // section from its start, in 4-byte steps up to the offset, for a pair of words equal to
        // that RVA and size, which is how a data entry begins. For example, data at file 0x1200 in
        // a section at file 0x400 and RVA 0x3000 is looked for as RVA 0x3e00.
        PeImage img;
        std::string error;
        EXPECT_TRUE(ParsePe(bundle, img, error)) << error;
        for (const PeSection &s : img.sections)
            if (dataOffset >= s.pointerToRawData && dataOffset < (size_t)s.pointerToRawData + s.sizeOfRawData) {
                uint32_t rva = (uint32_t)(s.virtualAddress + (dataOffset - s.pointerToRawData));
                for (size_t o = s.pointerToRawData; o + 8 <= dataOffset; o += 4)
                    if (Rd32(bundle, o) == rva && Rd32(bundle, o + 4) == size)
                        return o;
            }
        ADD_FAILURE() << "no data entry for offset " << dataOffset;
        return 0;
    }
};

TEST_F(BundleFixture, ReadsWhatTheBuilderWrote)
{
    BundleContents contents;
    std::string error;
    ASSERT_TRUE(ReadBundle(bundle, contents, error)) << error;
    ASSERT_EQ(contents.packages.size(), 3u);
    EXPECT_EQ(contents.packages[0].fileName, "first-package.msi");
    // Given as payload_block in SetUp and stored upper-cased.
    EXPECT_EQ(contents.packages[2].resourceName, "PAYLOAD_BLOCK");
    for (size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(contents.packages[i].hasPayload) << i;
        EXPECT_TRUE(contents.packages[i].payload == payloads[i]) << i;
    }
    EXPECT_EQ(ListBundle(contents),
              "Stub version: 4.3.2.1\n"
              "Packages: 3\n"
              "index  arch         size  resource                     file name\n"
              "    0  amd64       70001  BIN_00                       first-package.msi\n"
              "    1  any             0  BIN_01                       Empty package.cab\n"
              "    2  x86          4096  PAYLOAD_BLOCK                Bl\xc3\xb6" "ck.CAB\n");
}

// Renaming the header's resource reference leaves the structure intact, so reading succeeds and
// only this payload is flagged as missing.
TEST_F(BundleFixture, MissingPayloadIsListedAndNotUnpacked)
{
    // The payload's resource name in the header changed to one the bundle lacks.
    size_t hdr = Find("PAYLOAD_BLOCK");
    // Only the first byte changes, so the name keeps its length and terminator.
    bundle[hdr] = 'Q';
    BundleContents contents;
    std::string error;
    ASSERT_TRUE(ReadBundle(bundle, contents, error)) << error;
    EXPECT_FALSE(contents.packages[2].hasPayload);
    EXPECT_NE(ListBundle(contents).find("missing  QAYLOAD_BLOCK"), std::string::npos) << ListBundle(contents);
    std::vector<std::string> written;
    EXPECT_FALSE(UnpackBundle(contents, (scratch.dir / "out").string(), written, error));
    EXPECT_NE(error.find("payload resource QAYLOAD_BLOCK is missing"), std::string::npos) << error;
    // Unpacking fails as a whole; not even package 0, whose payload is present, is written.
    EXPECT_FALSE(fs::exists(scratch.dir / "out" / "first-package.msi"));
}

// Changes a hostile bundle may carry; each must be refused with a reason, nothing read
// outside the file.
struct Hostile {
    // what names the generated test, expected is a substring the error must contain, and change
    // edits the fixture's bundle in place.
    const char *what;
    const char *expected;
    void (*change)(BundleFixture &f);
};

// Clears the first package's file-name field to STUB_FILE_NAME_SIZE zeros, then copies name, cut
// at that size. A name of exactly that size therefore leaves no zero at the end, which the
// no-terminator case uses.
void SetFileName(BundleFixture &f, const std::string &name)
{
    size_t at = f.Find("first-package.msi");
    std::memset(&f.bundle[at], 0, STUB_FILE_NAME_SIZE);
    std::memcpy(&f.bundle[at], name.data(), std::min<size_t>(name.size(), STUB_FILE_NAME_SIZE));
}

const Hostile kHostile[] = {
    {"parent directory", "not allowed in Windows file names", [](BundleFixture &f) { SetFileName(f, "..\\evil.msi"); }},
    {"slash", "not allowed in Windows file names", [](BundleFixture &f) { SetFileName(f, "../evil.msi"); }},
    {"absolute path", "not allowed in Windows file names", [](BundleFixture &f) { SetFileName(f, "/etc/evil.msi"); }},
    {"drive", "not allowed in Windows file names", [](BundleFixture &f) { SetFileName(f, "C:evil.msi"); }},
    {"dot dot", "names a directory", [](BundleFixture &f) { SetFileName(f, ".."); }},
    {"empty name", "empty file name", [](BundleFixture &f) { SetFileName(f, ""); }},
    {"device name", "reserved device name", [](BundleFixture &f) { SetFileName(f, "con.msi"); }},
    {"invalid UTF-8", "not valid UTF-8", [](BundleFixture &f) { SetFileName(f, "\xc0\xaf.msi"); }},
    {"control character", "not allowed", [](BundleFixture &f) { SetFileName(f, "a\nb.msi"); }},
    {"no terminator", "file name has no terminator", [](BundleFixture &f) { SetFileName(f, std::string(STUB_FILE_NAME_SIZE, 'a')); }},
    {"resource name without terminator", "resource name has no terminator", [](BundleFixture &f) {
         size_t at = f.Find("PAYLOAD_BLOCK");
         std::memset(&f.bundle[at], 'A', STUB_RESOURCE_NAME_SIZE);
     }},
    {"resource name with a slash", "may contain only", [](BundleFixture &f) { f.bundle[f.Find("PAYLOAD_BLOCK") + 1] = '/'; }},
    {"more packages than headers", "package #3: its header HDR_03 is missing", [](BundleFixture &f) {
         // Byte 15 from the manifest's start holds the package count, as ExpectedManifest in the
         // Windows test also places it. Raising it from 3 to 4 asks for a fourth header that was
         // never built.
         f.bundle[f.Find(STUB_MANIFEST_MAGIC) + 15] = 4;
     }},
    {"manifest shorter than its record", "manifest is 4 bytes long", [](BundleFixture &f) {
         // The size field sits 4 bytes into the data entry; a recorded size of 4 is shorter than a
         // StubManifest.
         Wr32(f.bundle, f.DataEntryFor(f.Find(STUB_MANIFEST_MAGIC), sizeof(StubManifest)) + 4, 4);
     }},
    {"header shorter than its record", "its header is 100 bytes long", [](BundleFixture &f) {
         // A header record starts 32 bytes before its file name, where ExpectedHeader in the
         // Windows test puts the file name.
         Wr32(f.bundle, f.DataEntryFor(f.Find("first-package.msi") - 32, sizeof(StubPackageHeader)) + 4, 100);
     }},
    {"resource data beyond the file", "has its data outside the file", [](BundleFixture &f) {
         size_t at = f.Find("first-package.msi") - 32;
         // A size near 2 GiB runs the data past the file's end while its RVA still points inside
         // the section.
         Wr32(f.bundle, f.DataEntryFor(at, sizeof(StubPackageHeader)) + 4, 0x7fffff00u);
     }},
    {"payload at an address nowhere", "has its data outside the file", [](BundleFixture &f) {
         // Rewrites the entry's first field, the data RVA.
         Wr32(f.bundle, f.DataEntryFor(f.Find(STUB_MANIFEST_MAGIC), sizeof(StubManifest)), 0xfffffff0u);
     }},
    {"no manifest", "not a bundle: it has no package manifest", [](BundleFixture &f) { f.bundle[f.Find("M\0A\0N\0I"s)] = 'X'; }},
    {"no MZ", "not a bundle: not a PE executable", [](BundleFixture &f) { f.bundle[0] = 'X'; }},
    {"PE header beyond the file", "not a bundle: not a PE executable", [](BundleFixture &f) { Wr32(f.bundle, 0x3c, 0xfffffff0u); }},
    {"resource directory beyond the file", "not a bundle: resource directory outside", [](BundleFixture &f) {
         // Parses again to find where the data directories sit. Each is 8 bytes with the RVA
         // first, so this points the resource directory at an RVA beyond the sections.
         PeImage img;
         std::string error;
         ParsePe(f.bundle, img, error);
         Wr32(f.bundle, img.dataDirectoryOffset + 8 * kDirResource, 0x7ffff000u);
     }},
};

// Each case runs in its own fixture, so SetUp builds a fresh bundle before every change.
class HostileBundle : public BundleFixture, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileBundle, IsRefused)
{
    GetParam().change(*this);
    BundleContents contents;
    std::string error;
    EXPECT_FALSE(ReadBundle(bundle, contents, error)) << ListBundle(contents);
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

// gtest parameter names may hold only letters, digits and underscores, so every other character of
// what becomes '_'.
INSTANTIATE_TEST_SUITE_P(Changes, HostileBundle, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile> &info) {
                             std::string n;
                             for (const char *c = info.param.what; *c; c++)
                                 n += std::isalnum((unsigned char)*c) ? *c : '_';
                             return n;
                         });

// The prefixes start with the empty input at size 0. A successful read must not yield a payload
// longer than the prefix it came from.
TEST_F(BundleFixture, TruncatedAnywhereIsReadSafely)
{
    // Every prefix a step apart: refused or read, never beyond the bytes there are.
    for (size_t size = 0; size < bundle.size(); size += 509) {
        BundleContents contents;
        std::string error;
        std::vector<uint8_t> part(bundle.begin(), bundle.begin() + size);
        if (ReadBundle(part, contents, error))
            for (const BundledPackage &p : contents.packages)
                EXPECT_LE(p.payload.size(), size);
    }
}

TEST_F(BundleFixture, UnpacksByteForByteAndNeverOverwrites)
{
    BundleContents contents;
    std::string error;
    ASSERT_TRUE(ReadBundle(bundle, contents, error)) << error;
    // Neither directory level exists yet, so unpacking has to create both.
    fs::path out = scratch.dir / "made" / "on the way";
    std::vector<std::string> written;
    ASSERT_TRUE(UnpackBundle(contents, out.string(), written, error)) << error;
    EXPECT_EQ(written.size(), 3u);
    EXPECT_TRUE(ReadBytes(out / "first-package.msi") == payloads[0]);
    EXPECT_TRUE(ReadBytes(out / "Empty package.cab") == payloads[1]);
    EXPECT_TRUE(ReadBytes(out / fs::u8path("Bl\xc3\xb6" "ck.CAB")) == payloads[2]);

    // One file already there: refused before anything is written.
    fs::path again = scratch.dir / "again";
    fs::create_directories(again);
    WriteBytes(again / "Empty package.cab", Bytes("mine"));
    // The clash is with the second package, yet the first package's file is not written either.
    EXPECT_FALSE(UnpackBundle(contents, again.string(), written, error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_TRUE(ReadBytes(again / "Empty package.cab") == Bytes("mine"));
    EXPECT_FALSE(fs::exists(again / "first-package.msi"));

    // A link of that name, even one that leads nowhere, is left alone too.
    fs::path linked = scratch.dir / "linked";
    fs::create_directories(linked);
    // The link's target does not exist; the checks below show it is neither followed nor created.
    fs::create_symlink(scratch.dir / "target-of-link", linked / "first-package.msi");
    EXPECT_FALSE(UnpackBundle(contents, linked.string(), written, error));
    EXPECT_FALSE(fs::exists(scratch.dir / "target-of-link"));

    // The output is a file, not a directory.
    WriteBytes(scratch.dir / "plain", Bytes("x"));
    // The output path names a plain file, so there is no directory to unpack into.
    EXPECT_FALSE(UnpackBundle(contents, (scratch.dir / "plain").string(), written, error));
}

TEST(Names, CaseFoldingAsWindowsCompares)
{
    struct Pair { const char *a, *b; bool same; };
    const Pair pairs[] = {
        {"Setup.msi", "setup.MSI", true},
        {"\xc3\x89t\xc3\xa9.msi", "\xc3\xa9T\xc3\x89.msi", true},  // Été, éTÉ
        {"\xce\xa9.cab", "\xcf\x89.cab", true},                    // Omega
        {"\xd0\xaf.cab", "\xd1\x8f.cab", true},                    // Cyrillic Ya
        {"\xd0\x81.cab", "\xd1\x91.cab", true},                    // Cyrillic Yo
        {"\xc4\x80.cab", "\xc4\x81.cab", true},                    // A with macron
        {"\xc5\xb8.cab", "\xc3\xbf.cab", true},                    // Y with diaeresis
        {"\xc3\x97.cab", "\xc3\xb7.cab", false},                   // multiplication, division signs
        {"stra\xc3\x9f" "e.msi", "STRASSE.MSI", false},            // no multi-letter folds
        {"a.msi", "b.msi", false},
    };
    // Only whether the two folded forms are equal is checked, not their exact text.
    for (const Pair &p : pairs)
        EXPECT_EQ(FoldedName(p.a) == FoldedName(p.b), p.same) << p.a << " / " << p.b;
}

TEST(Names, ReservedDeviceNames)
{
    // Reserved cases cover the bare names in any case, names with an extension or further dots,
    // trailing spaces, and COM or LPT followed by 0, 9, 5 or two non-ASCII characters. Plain cases
    // cover longer or shorter stems, a device name as the extension only, two-digit numbers,
    // another non-ASCII suffix and the empty string.
    const char *reserved[] = {"CON", "con.msi", "Prn.cab", "AUX.x.msi", "nul ", "NUL .msi", "COM0.msi", "com9", "LPT5.cab",
                              "COM\xc2\xb9.msi", "lpt\xc2\xb3"};
    const char *plain[] = {"CONSOLE.msi", "xcon.msi", "COM10.msi", "LPT.cab", "COM.msi", "a.con", "COM\xc2\xb4.msi", ""};
    for (const char *n : reserved)
        EXPECT_TRUE(IsReservedDeviceName(n)) << n;
    for (const char *n : plain)
        EXPECT_FALSE(IsReservedDeviceName(n)) << n;
}

} // namespace

// InitGoogleTest removes the flags it recognises from argv before argv[1] is read, so the stub
// path may come after gtest flags.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_stub = argv[1];
    return RUN_ALL_TESTS();
}
