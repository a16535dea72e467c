// Black-box runs of the installer stub: command line, single instance, extraction,
// verification handles and cleanup, each with its own temporary directory.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "box_run.h"
#include "stub_fixture.h"

using namespace plomtest;

namespace {

// The version as the stub prints it: major 5, minor 2, build 0 and revision 100 would give
// "5.2.0r100"; the help header, the version output and the version resource are all checked
// against these four numbers.
const std::string Version = std::to_string(PLOM_VERSION_MAJOR) + "." + std::to_string(PLOM_VERSION_MINOR) + "."
                          + std::to_string(PLOM_VERSION_BUILD) + "r" + std::to_string(PLOM_VERSION_REVISION);

// The fixed middle of the help text, from the blank lines after the header to "Examples:";
// HelpText puts it between the versioned header and two example lines.
const char UsageTail[] =
    "\n"
    "\n"
    "Command Line Parameters:\n"
    "\n"
    "--extract\n"
    "    Extract file contents to temporary directory\n"
    "--logging\n"
    "    Enables MSI installer logging (to extract path)\n"
    "--msi-log-file <path/to/file>\n"
    "    Sets MSI logging to <file>\n"
    "--msiparams <parameters>\n"
    "    Specifies extra parameters for the MSI installers\n"
    "    double quoted arguments must be doubled and put\n"
    "    in quotes: --msiparams \"PROP=\"\"a b c\"\"\"\n"
    "--msi-prop <prop> <value>\n"
    "    Adds <prop>=<value> to the MSI parameters,\n"
    "    quoting the property value if necessary\n"
    "--no-silent-cert\n"
    "    Do not install Frostgrain Certificate automatically\n"
    "    when --silent option is specified\n"
    "--force-install-timestamp-ca\n"
    "    Install the timestamp CA needed for supporting\n"
    "    legacy Windows versions regardless of the version or\n"
    "    type of Windows Frostgrain is being installed on.\n"
    "    Default: All except Windows 10 & 11 desktop\n"
    "--no-install-timestamp-ca\n"
    "    Do not install the above mentioned timestamp CA.\n"
    "--path\n"
    "    Sets the path of the extraction directory\n"
    "--reinstall\n"
    "    Forces Frostgrain to get re-installed\n"
    "--ignore-reboot\n"
    "   Do not set exit code to 3010 if a reboot is required\n"
    "--silent\n"
    "   Enables silent mode installation\n"
    "--version\n"
    "   Displays version number and exit\n"
    "-?, -h, --help\n"
    "   Displays this help text and exit\n"
    "\n"
    "Examples:\n";

// Expected help for a stub started as argv0, which the tests pass as the bundle's full path; it
// has no final newline, so silent runs compare against it plus "\n" while a message box text must
// equal it exactly.
std::string HelpText(const std::string &argv0)
{
    return "-- Frostgrain Installer v" + Version + " --" + UsageTail
         + "  " + argv0 + " --msiparams \"INSTALLDIR=\"\"C:\\Program Files\\Frostgrain\"\"\"\n"
         + "  " + argv0 + " --extract -path C:\\Plom";
}

// Appended to interactive parsing errors only; the silent forms of the same errors carry no such
// hint.
const char SeeHelp[] = "\nPlease refer to the command line help by specifying \"-?\"\nto get more information.";

// Full runs pass these so that the steps that belong to later work stay out of the way.
const std::vector<std::wstring> NoCertificates = { L"--no-install-timestamp-ca", L"--no-silent-cert" };

// Joins the two lists in order, e.g. Args({L"--silent"}, NoCertificates) gives --silent,
// --no-install-timestamp-ca, --no-silent-cert.
std::vector<std::wstring> Args(std::initializer_list<std::wstring> first, const std::vector<std::wstring> &more = {})
{
    std::vector<std::wstring> args(first);
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// ListDirectory's own result is ignored, so a directory it cannot list yields whatever names it
// filled in.
std::vector<std::wstring> Entries(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    ListDirectory(dir, names);
    return names;
}

// Accepts exactly 24 characters from 0-9 and lowercase a-z followed by suffix, e.g. a 28-character
// name ending in ".cab"; with an empty suffix the name must be just those 24 characters, and a
// capital letter or a 23-character stem is refused.
bool IsUniqueName(const std::wstring &name, const std::wstring &suffix)
{
    if (name.size() != 24 + suffix.size() || name.compare(24, suffix.size(), suffix) != 0)
        return false;
    return std::all_of(name.begin(), name.begin() + 24,
                       [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z'); });
}

// A failed read is not told apart from content, so a missing file compares as whatever
// ReadWholeFile left in the string.
std::string FileContents(const std::wstring &path)
{
    std::string data;
    ReadWholeFile(path, data);
    return data;
}

// How another program fares when it opens a file that the installer holds.
bool CanOpen(const std::wstring &path, DWORD access)
{
    // Sharing everything means only the share mode of the installer's own handle can make the open
    // fail, so a false result shows what that handle denies.
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// Each test gets fresh tmp and work directories; SetUp stops the test when either could not be
// made, as every bundle and run depends on them.
class StubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        ASSERT_TRUE(work.ok());
    }

    // A failed build is only an EXPECT failure, so the test goes on with a path where no bundle
    // may be; a manifestCount of -1 leaves the count to the builder.
    std::wstring Bundle(const std::wstring &name, const std::vector<TestPackage> &packages, int manifestCount = -1)
    {
        std::wstring const exe = work.file(name);
        std::string error;
        EXPECT_TRUE(MakeBundle(exe, packages, work.path(), &error, manifestCount)) << error;
        return exe;
    }

    // The error lines of a silent run, program name and prefix included.
    std::string ErrorLine(const std::wstring &exe, const std::string &text)
    {
        // For C:\w\cmdline.exe and "x" this gives "cmdline.exe: error: x\n", the file name without
        // its directory.
        return ProgramName(exe) + ": error: " + text + "\n";
    }

    TempDir tmp{ L"stubtmp" };     // the run's TMP
    TempDir work{ L"stubwork" };   // bundles and anything else the test keeps
};

// One "any" cabinet of 1,000 bytes, for tests where the package itself does not matter.
const std::vector<TestPackage> OneCab = { { 1, "data.cab", PackageBytes(1000, 1) } };

struct SilentErrorCase
{
    std::vector<std::wstring> args;
    int exitCode;
    std::string expected;   // text after "<program>: error: "
};

// Every case must fail with exit code 2 while parsing: the message goes to standard error only,
// nothing to standard output, and the temporary directory stays empty, so no case gets as far as
// extraction.
TEST_F(StubTest, SilentCommandLineErrorsGoToStandardError)
{
    std::wstring const exe = Bundle(L"cmdline.exe", OneCab);
    // "-xq" shows that short options cluster: -x is taken and the q is named on its own; the last
    // two cases get the same out-of-space report, one from an empty property and one from 4,096
    // characters of parameters.
    const SilentErrorCase cases[] = {
        { { L"--silent", L"--bogus" }, 2, "Unknown option: '--bogus'" },
        { { L"--silent", L"-" }, 2, "Unknown option: '-'" },
        { { L"--silent", L"-xq" }, 2, "Unknown option: 'q'" },
        { { L"--silent", L"foo" }, 2, "Invalid parameter: foo" },
        { { L"--silent", L"--path" }, 2, "--path: an option that needs a value has none (option parser)" },
        { { L"--silent", L"--msi-prop", L"A B", L"x" }, 2, "The first argument to --msi-prop must not contain spaces: A B" },
        { { L"--silent", L"--msi-prop", L"A" }, 2, "--msi-prop takes two arguments, the 2nd is missing" },
        { { L"--silent", L"--msi-prop", L"", L"" }, 2, "Out of space for MSI parameters and properties" },
        { { L"--silent", L"--msiparams", std::wstring(4096, L'a') }, 2, "Out of space for MSI parameters and properties" },
    };
    for (const SilentErrorCase &c : cases)
    {
        // All cases share one tmp directory, so leftovers of one case would show in the next
        // case's check.
        ProcessResult r = RunStub(exe, c.args, tmp.path());
        // args[1] is the argument after --silent, the one each case is about.
        std::string const label = WideToUtf8(c.args[1]);
        ASSERT_TRUE(r.started) << label;
        EXPECT_EQ(r.exitCode, (unsigned long)c.exitCode) << label;
        EXPECT_EQ(NormalizeNewlines(r.err), ErrorLine(exe, c.expected)) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_TRUE(Entries(tmp.path()).empty()) << label;
    }
}

// Both paths are "C:\" plus 4,200 characters; the message ends with a figure in parentheses that
// is not checked, only the prefix and the closing ")\n".
TEST_F(StubTest, OverlongPathsAreCommandLineErrors)
{
    std::wstring const exe = Bundle(L"longpath.exe", OneCab);
    const std::pair<const wchar_t *, std::string> cases[] = {
        { L"--path", "Extraction path is too long (" },
        { L"--msi-log-file", "MSI log file path is too long (" },
    };
    for (const auto &c : cases)
    {
        ProcessResult r = RunStub(exe, { L"--silent", c.first, L"C:\\" + std::wstring(4200, L'p') }, tmp.path());
        EXPECT_EQ(r.exitCode, 2u) << c.second;
        std::string const err = NormalizeNewlines(r.err);
        // The prefix is ErrorLine without its newline: program name, the 9 characters of ": error:
        // ", then the text; rfind at position 0 tests that err starts with it.
        EXPECT_EQ(err.rfind(ErrorLine(exe, c.second).substr(0, ProgramName(exe).size() + 9 + c.second.size()), 0), 0u)
            << err;
        EXPECT_EQ(err.substr(err.size() - 2), ")\n") << err;
    }
}

// The mixed spellings show that "-", "--" and "/" all introduce options, and the cases with a
// trailing --bogus show that an unknown option after help or version is not reported: the run
// still exits with 0 and standard error stays empty.
TEST_F(StubTest, HelpAndVersionInSilentModeGoToStandardOutput)
{
    std::wstring const exe = Bundle(L"help.exe", OneCab);
    std::string const argv0 = WideToUtf8(exe);
    const std::vector<std::wstring> helpSpellings[] = {
        { L"--silent", L"-?" }, { L"--silent", L"/?" }, { L"--silent", L"-h" }, { L"--silent", L"--help" },
        { L"-s", L"-help" }, { L"/silent", L"/help", L"--bogus" },
    };
    for (const std::vector<std::wstring> &args : helpSpellings)
    {
        ProcessResult r = RunStub(exe, args, tmp.path());
        EXPECT_EQ(r.exitCode, 0u) << WideToUtf8(args[1]);
        EXPECT_EQ(NormalizeNewlines(r.out), HelpText(argv0) + "\n") << WideToUtf8(args[1]);
        EXPECT_EQ(r.err, "");
    }
    const std::vector<std::wstring> versionSpellings[] = {
        { L"--silent", L"--version" }, { L"--silent", L"-V" }, { L"--silent", L"/version", L"--bogus" },
        { L"--silent", L"-version" },
    };
    for (const std::vector<std::wstring> &args : versionSpellings)
    {
        ProcessResult r = RunStub(exe, args, tmp.path());
        EXPECT_EQ(r.exitCode, 0u) << WideToUtf8(args[1]);
        EXPECT_EQ(NormalizeNewlines(r.out), "Version: " + Version + "\n") << WideToUtf8(args[1]);
        EXPECT_EQ(r.err, "");
    }
}

// style is the MessageBoxW style: 0x10 is MB_ICONERROR and 0x40 MB_ICONINFORMATION, with no button
// flag, so a single OK button.
struct BoxCase
{
    std::vector<std::wstring> args;
    int exitCode;
    std::string text;
    unsigned long style;
};

// Without --silent each message is one box with the installer's title, owned by the desktop, and
// nothing on standard output; the first case shows that --silent after a bad option does not turn
// the error into text. Parsing errors here name the raw status, such as ERR_OPT_VALUE_MISSING,
// unlike their silent wording.
TEST_F(StubTest, InteractiveMessagesAreMessageBoxes)
{
    std::wstring const exe = Bundle(L"boxes.exe", OneCab);
    std::string const argv0 = WideToUtf8(exe);
    const BoxCase cases[] = {
        { { L"--bogus", L"--silent" }, 2, std::string("Unknown option \"--bogus\"") + SeeHelp, 0x10 },
        { { L"foo" }, 2, std::string("Parameter parsing error: INF_OPT_PLAIN_ARGUMENT") + SeeHelp, 0x10 },
        { { L"--path" }, 2, std::string("Parameter parsing error: ERR_OPT_VALUE_MISSING") + SeeHelp, 0x10 },
        { { L"--msi-prop", L"A" }, 2, "--msi-prop takes two arguments, the 2nd is missing", 0x10 },
        { { L"--version" }, 0, "Version: " + Version, 0x40 },
        { { L"/?" }, 0, HelpText(argv0), 0x40 },
    };
    for (const BoxCase &c : cases)
    {
        // The stub starts in the work directory with the test's TMP, and its MessageBoxW calls are
        // recorded in r.boxes.
        BoxRunResult r = RunCatchingMessageBoxes(exe, BuildCommandLine(exe, c.args), TempEnv(tmp.path()), work.path());
        std::string const label = WideToUtf8(c.args[0]);
        ASSERT_TRUE(r.started) << label;
        EXPECT_EQ(r.exitCode, (unsigned long)c.exitCode) << label;
        ASSERT_EQ(r.boxes.size(), 1u) << label;
        EXPECT_EQ(r.boxes[0].function, "MessageBoxW") << label;
        EXPECT_EQ(r.boxes[0].text, c.text) << label;
        EXPECT_EQ(r.boxes[0].title, "Frostgrain Installer") << label;
        EXPECT_EQ(r.boxes[0].style, c.style) << label;
        EXPECT_TRUE(r.boxes[0].desktopOwner) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_TRUE(Entries(tmp.path()).empty()) << label;
    }
}

// The third run is a full silent run whose odd.bin package makes the installer fail; being silent,
// that failure too must reach standard output or standard error rather than a box.
TEST_F(StubTest, SilentRunsShowNoMessageBox)
{
    std::wstring const exe = Bundle(L"quiet.exe", { { 1, "odd.bin", PackageBytes(10, 30) } });
    const std::vector<std::wstring> runs[] = {
        { L"--silent", L"--bogus" }, { L"--silent", L"-?" }, Args({ L"--silent" }, NoCertificates),
    };
    for (const std::vector<std::wstring> &args : runs)
    {
        BoxRunResult r = RunCatchingMessageBoxes(exe, BuildCommandLine(exe, args), TempEnv(tmp.path()), work.path());
        ASSERT_TRUE(r.started);
        // The streamed boxes[0] is only evaluated when the expectation fails, that is when there
        // is a box to show.
        EXPECT_TRUE(r.boxes.empty()) << WideToUtf8(args[1]) << ": " << r.boxes[0].text;
        EXPECT_NE(r.out + r.err, "") << WideToUtf8(args[1]);
    }
}

TEST_F(StubTest, StubCarriesIconVersionAndManifest)
{
    std::wstring const exe = StubExe();
    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /*RT_GROUP_ICON*/), nullptr);
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /*RT_MANIFEST*/);
    ASSERT_NE(manifest, nullptr);
    // The manifest resource is not null-terminated, so SizeofResource bounds the string.
    std::string const xml((const char *)LockResource(LoadResource(image, manifest)), SizeofResource(image, manifest));
    EXPECT_NE(xml.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("PerMonitorV2"), std::string::npos) << xml;
    // Packages are added to copies; the stub itself carries none.
    EXPECT_EQ(FindResourceW(image, L"MANIFEST", MAKEINTRESOURCEW(10)), nullptr);
    FreeLibrary(image);

    DWORD ignored = 0;
    DWORD const size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_NE(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", (void **)&fixed, &len));
    // Each DWORD packs two 16-bit parts, high word first, e.g. major 5 and minor 2 give
    // 0x00050002.
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD)(PLOM_VERSION_MAJOR << 16 | PLOM_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, (DWORD)(PLOM_VERSION_BUILD << 16 | PLOM_VERSION_REVISION));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    const wchar_t *text = nullptr;
    // 040904b0 is the US English string table in Unicode (code page 1200), the block the version
    // strings are looked up in.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileDescription", (void **)&text, &len));
    EXPECT_EQ(std::wstring(text), L"Frostgrain Installer");
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductName", (void **)&text, &len));
    EXPECT_EQ(std::wstring(text), L"Frostgrain");
}

// The text of the console that process pid writes to, one line per row up to the cursor,
// without the rows' trailing blanks. False when the console cannot be read (wine without a
// display gives its programs consoles without a screen buffer).
bool ReadConsoleText(unsigned long pid, std::string &text)
{
    text.clear();
    // A process can be attached to only one console, so the test's own console is let go before
    // attaching to the stub's; the closing FreeConsole leaves the test process with none.
    FreeConsole();
    if (!AttachConsole(pid))
        return false;
    bool readable = false;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info))
    {
        readable = true;
        // Rows are read at full width from the top up to, but not including, the cursor's row:
        // after output ending in a newline the cursor stands at the start of an empty row, so
        // every written line is read once.
        std::vector<wchar_t> row(info.dwSize.X);
        for (SHORT y = 0; y < info.dwCursorPosition.Y; y++)
        {
            DWORD n = 0;
            // A failed read ends the text early but the console still counts as readable.
            if (!ReadConsoleOutputCharacterW(out, row.data(), (DWORD)row.size(), COORD{ 0, y }, &n))
                break;
            std::wstring line(row.data(), n);
            // A row of only blanks becomes empty, as npos + 1 wraps to 0; such a row still adds a
            // "\n".
            line.erase(line.find_last_not_of(L' ') + 1);
            text += WideToUtf8(line) + "\n";
        }
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    FreeConsole();
    return readable;
}

// The summary must appear on the run's console and not on the captured standard output, which
// stays empty.
TEST_F(StubTest, VerboseRunsPrintASummaryToAConsoleOfTheirOwn)
{
    // The run stops in its error message box (a package it cannot handle), where the
    // summary on its console is read; its errors stay message boxes.
    std::wstring const exe = Bundle(L"verbose.exe", { { 1, "odd.bin", PackageBytes(10, 31) } });
    std::wstring const dir = work.file(L"verbose-out");
    std::wstring const log = work.file(L"msi log.txt");
    std::string console;
    bool readable = false;
    BoxRunResult r = RunCatchingMessageBoxes(
        exe, BuildCommandLine(exe, Args({ L"-v", L"--path", dir, L"--msi-log-file", log, L"--msi-prop", L"A", L"b c" },
                                        NoCertificates)),
        TempEnv(tmp.path()), work.path(), [&](size_t index, const MessageBoxCall &call) {
            // Only the first box matters; the stub waits in it with its summary already written,
            // so the console is read then.
            if (index == 0)
                readable = ReadConsoleText(call.processId, console);
        });
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    ASSERT_EQ(r.boxes.size(), 1u);
    // Only the start of the box text is checked; the rest holds the extracted file's path.
    EXPECT_EQ(r.boxes[0].text.rfind("Internal error: Do not know how to handle file 'odd.bin' (", 0), 0u) << r.boxes[0].text;
    // The value "b c" is quoted in the parameters because it contains a space, as the help text
    // says --msi-prop does.
    if (readable)
        EXPECT_EQ(console, "Extraction path          : " + WideToUtf8(dir) + "\n"
                       "Silent installation      : false\n"
                       "Certificate installation : false\n"
                       "Additional MSI parameters: A=\"b c\"\n"
                       "Logging to file          : " + WideToUtf8(log) + "\n");
    else
        std::printf("The console of the run cannot be read here: its summary is not checked.\n");
    EXPECT_EQ(r.out, "");
    // The --path directory is removed whatever the failed run left there.
    RemoveTree(dir);

    // Without a log and parameters, and silent.
    std::wstring const quiet = Bundle(L"verbose-quiet.exe", OneCab);
    // Two -v with --silent and no log or parameters: the run must succeed, show no box and leave
    // the temporary directory empty.
    r = RunCatchingMessageBoxes(quiet, BuildCommandLine(quiet, Args({ L"--silent", L"-v", L"-v" }, NoCertificates)),
                                TempEnv(tmp.path()), work.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

// The test holds the mutex under the name the stub checks, so the stub must give up with exit code
// 1 before extracting anything.
TEST_F(StubTest, SecondInstallerIsRefused)
{
    std::wstring const exe = Bundle(L"second.exe", OneCab);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"PlomStubInstaller");
    ASSERT_NE(mutex, nullptr);
    ProcessResult r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
    CloseHandle(mutex);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(NormalizeNewlines(r.err), ErrorLine(exe, "Another installer is already running"));
    EXPECT_TRUE(Entries(tmp.path()).empty());

    // Once the mutex is gone the same run goes through.
    r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
}

// An "any" and an amd64 cabinet installed silently: no output at all, and the extraction directory
// made in TMP must be gone again afterwards.
TEST_F(StubTest, FullRunLeavesNothingBehind)
{
    std::wstring const exe = Bundle(L"full.exe", { { 1, "one.cab", PackageBytes(5000, 2) },
                                                   { 3, "two.cab", PackageBytes(7000, 3) } });
    ProcessResult r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

// Unlike a full run, --extract without --path writes straight into TMP with no subdirectory and
// takes every package whatever its architecture, the unknown 4 included; the count check makes
// sure nothing else is there.
TEST_F(StubTest, ExtractWithoutPathWritesIntoTheTemporaryDirectory)
{
    const std::vector<TestPackage> packages = {
        { 1, "any.cab", PackageBytes(100, 4) }, { 2, "x86.cab", PackageBytes(200, 5) },
        { 3, "amd64.cab", PackageBytes(300, 6) }, { 4, "other.cab", PackageBytes(400, 7) },
    };
    std::wstring const exe = Bundle(L"extract.exe", packages);
    ProcessResult r = RunStub(exe, { L"--silent", L"--extract" }, tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(NormalizeNewlines(r.out), "Files were extracted to: " + tmp.pathUtf8() + "\n");
    // Every architecture, each under its own name.
    for (const TestPackage &p : packages)
        EXPECT_EQ(FileContents(tmp.file(Utf8ToWide(p.fileName))), p.data) << p.fileName;
    EXPECT_EQ(Entries(tmp.path()).size(), packages.size());
}

// Covers the short -x and the "/path:<dir>" form next to "--path <dir>".
TEST_F(StubTest, ExtractIntoNamedDirectories)
{
    std::wstring const exe = Bundle(L"extractpath.exe", OneCab);

    // A directory that does not exist yet is created and stays.
    std::wstring const fresh = work.file(L"fresh");
    ProcessResult r = RunStub(exe, { L"--silent", L"-x", L"--path", fresh }, tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(NormalizeNewlines(r.out), "Files were extracted to: " + WideToUtf8(fresh) + "\n");
    EXPECT_EQ(FileContents(fresh + L"\\data.cab"), OneCab[0].data);

    // An existing one is used as it is; extracting again replaces the file.
    ASSERT_TRUE(WriteWholeFile(fresh + L"\\data.cab", "stale"));
    // The stale file is overwritten, and the run's TMP stays empty because the named directory is
    // used instead.
    r = RunStub(exe, { L"--silent", L"--extract", L"/path:" + fresh }, tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(FileContents(fresh + L"\\data.cab"), OneCab[0].data);
    EXPECT_TRUE(Entries(tmp.path()).empty());

    // Forward slashes are turned into backslashes before anything is reported.
    std::wstring slashed = work.file(L"other");
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    r = RunStub(exe, { L"--silent", L"--extract", L"--path", slashed }, tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    // The reported path is the backslashed form of the slashed argument.
    EXPECT_EQ(NormalizeNewlines(r.out), "Files were extracted to: " + WideToUtf8(work.file(L"other")) + "\n");
}

// With --path a full run removes the directory only when it made it; an existing one keeps its
// other files and loses only the package.
TEST_F(StubTest, FullRunWithPath)
{
    std::wstring const exe = Bundle(L"fullpath.exe", OneCab);

    // A new directory is created for the run and removed again.
    std::wstring const fresh = work.file(L"new");
    ProcessResult r = RunStub(exe, Args({ L"--silent", L"--path", fresh }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_FALSE(PathExists(fresh));

    // An existing directory is kept with whatever else is in it; only the package goes.
    std::wstring const existing = work.file(L"existing");
    ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(existing + L"\\keep.txt", "mine"));
    r = RunStub(exe, Args({ L"--silent", L"--path", existing }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(Entries(existing), std::vector<std::wstring>{ L"keep.txt" });
    EXPECT_EQ(FileContents(existing + L"\\keep.txt"), "mine");

    // A directory whose parent is missing cannot be created.
    std::wstring const orphan = work.file(L"missing\\child");
    // Only the last level would be created: with "missing" absent the run fails with exit code 1,
    // and the parent is not made either.
    r = RunStub(exe, Args({ L"--silent", L"--path", orphan }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(NormalizeNewlines(r.err),
              ErrorLine(exe, "Failed to create extraction path '" + WideToUtf8(orphan) + "': ERR_PATH_NOT_FOUND"));
    EXPECT_FALSE(PathExists(work.file(L"missing")));
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

// Sizes around a block of 65,536 bytes: 1, one short, exactly one, one over, and 196,625 bytes
// (three blocks and 17); each bundle is both extracted and installed.
TEST_F(StubTest, PackageSizesAroundTheVerificationBlock)
{
    for (size_t size : { (size_t)1, (size_t)65535, (size_t)65536, (size_t)65537, (size_t)3 * 65536 + 17 })
    {
        std::string const label = std::to_string(size);
        // The size doubles as the seed, so each size gets its own bytes.
        std::wstring const exe = Bundle(L"size" + Utf8ToWide(label) + L".exe", { { 1, "p.cab", PackageBytes(size, (unsigned)size) } });
        std::wstring const dir = work.file(L"out" + Utf8ToWide(label));
        ProcessResult r = RunStub(exe, { L"--silent", L"--extract", L"--path", dir }, tmp.path());
        EXPECT_EQ(r.exitCode, 0u) << label << r.err;
        EXPECT_EQ(FileContents(dir + L"\\p.cab"), PackageBytes(size, (unsigned)size)) << label;
        // The full run uses the same bundle and must leave TMP empty.
        r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
        EXPECT_EQ(r.exitCode, 0u) << label << r.err;
        EXPECT_TRUE(Entries(tmp.path()).empty()) << label;
    }
}

TEST_F(StubTest, ShippedSizePackageIsVerifiedWhole)
{
    // The size of the product's own package: 1,675 blocks of the read-back.
    size_t const size = 109760512;
    std::string const data = PackageBytes(size, 40);
    std::wstring const exe = Bundle(L"big.exe", { { 1, "big.msi", data } });
    std::wstring const dir = work.file(L"bigout");
    ProcessResult r = RunStub(exe, { L"--silent", L"--extract", L"--path", dir }, tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    // EXPECT_TRUE on the comparison keeps a failure from printing both 100 MB strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(FileContents(dir + L"\\big.msi") == data);
}

// An empty package is reported twice on standard error: first a line without the program name for
// the resource BIN_00, then the usual error line naming package #0; the run exits with 1 and
// leaves nothing behind.
TEST_F(StubTest, EmptyPayloadIsRefused)
{
    std::wstring const exe = Bundle(L"zero.exe", { { 1, "zero.cab", "" } });
    ProcessResult r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(NormalizeNewlines(r.err), "error: #0: Failed to locate resource 'BIN_00': ERR_NO_DATA\n"
                                        + ErrorLine(exe, "Error extracting package #0 (zero.cab): ERR_NO_DATA"));
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

TEST_F(StubTest, BrokenPackageResources)
{
    // The payload of package 0 is gone: the created file is removed again by the cleanup
    // of a full run, and stays empty after --extract.
    std::wstring const noPayload = Bundle(L"nopayload.exe", { { 1, "data.cab", "x", true } });
    ProcessResult r = RunStub(noPayload, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(NormalizeNewlines(r.err),
              "error: #0: Failed to locate resource 'BIN_00': ERR_GENERAL_FAILURE\n"
              + ErrorLine(noPayload, "Error extracting package #0 (data.cab): ERR_GENERAL_FAILURE"));
    EXPECT_TRUE(Entries(tmp.path()).empty());

    r = RunStub(noPayload, { L"--silent", L"--extract" }, tmp.path());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::wstring>{ L"data.cab" });
    EXPECT_EQ(FileContents(tmp.file(L"data.cab")), "");
    // Deleted here so the checks of the following runs start from an empty directory.
    DeleteFileW(tmp.file(L"data.cab").c_str());

    // The manifest counts a package that has no header.
    std::wstring const shortOfHeaders = Bundle(L"noheader.exe", OneCab, 2);
    r = RunStub(shortOfHeaders, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(NormalizeNewlines(r.err),
              ErrorLine(shortOfHeaders, "Internal error: Could not find package header #1: ERR_GENERAL_FAILURE"));
    EXPECT_TRUE(Entries(tmp.path()).empty());

    // No manifest at all: the plain stub.
    std::wstring const plain = work.file(L"plain.exe");
    // A copy of the bare stub, with no manifest; extracting from it fails as well, with exit code
    // 1.
    ASSERT_TRUE(CopyFileW(StubExe().c_str(), plain.c_str(), FALSE));
    r = RunStub(plain, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(NormalizeNewlines(r.err), ErrorLine(plain, "Internal package error: Manifest not found (ERR_GENERAL_FAILURE)"));
    r = RunStub(plain, { L"--silent", L"--extract" }, tmp.path());
    EXPECT_EQ(r.exitCode, 1u);
}

// An empty bundle, which the builder takes only with --allow-empty, has nothing to do and still
// exits with 0.
TEST_F(StubTest, EmptyManifestIsASuccessfulRun)
{
    std::wstring const exe = Bundle(L"empty.exe", {});
    ProcessResult r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

TEST_F(StubTest, PackageSuffixesAreComparedWithoutCase)
{
    // A cabinet only has to be on disk; anything named as an installer package goes to the
    // installer service, which refuses these bytes in its own words; anything else is an
    // error of its own.
    const struct
    {
        const char *name;
        unsigned long exitCode;
        const char *report;     // in standard error; null: none
    } cases[] = {
        { "DATA.CAB", 0, nullptr },
        { "Data.Cab", 0, nullptr },
        { "PACKAGE.MSI", 1, ": error: Installation failed! Error: " },
        { "package.Msi", 1, ": error: Installation failed! Error: " },
        { "data.CABX", 1, ": error: Internal error: Do not know how to handle file 'data.CABX' (" },
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring const exe = Bundle(L"suffix.exe", { { 1, c.name, PackageBytes(2000, 50) } });
        ProcessResult r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // The report is searched for anywhere in standard error, program name included, as the
        // text after it varies from case to case.
        if (c.report)
            EXPECT_NE(r.err.find(ProgramName(exe) + c.report), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Entries(tmp.path()).empty());
    }
}

TEST_F(StubTest, PackagesThatDoNotApplyAreNeitherExtractedNorInstalled)
{
    // This machine is 64-bit Windows: x86 and unknown architectures do not apply.
    std::wstring const exe = Bundle(L"arch.exe", { { 2, "x86.msi", PackageBytes(10, 8) },
                                                   { 4, "other.msi", PackageBytes(10, 9) } });
    ProcessResult r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
    // Packages that do not apply are skipped without a word: exit code 0, nothing on standard
    // error and no leftovers.
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

// A package the installer does not know how to handle makes it show an error after the
// extraction: the run is caught inside that first message box with every package
// extracted, verified and held.
const std::vector<TestPackage> HeldPackages = {
    { 1, "named.cab", PackageBytes(70000, 10) },
    { 3, "unique.cab", PackageBytes(1234, 11) },
    { 2, "x86only.cab", PackageBytes(10, 12) },
    { 1, "odd.bin", PackageBytes(50, 13) },
};

// At the first box the run is paused with everything extracted: TMP must hold one directory with a
// 24-character unique name, and each file in it must open for reading but neither for writing nor
// for deleting.
TEST_F(StubTest, ExtractedFilesAreHeldUntilTheCleanup)
{
    std::wstring const exe = Bundle(L"held.exe", HeldPackages);
    std::wstring extractionDir;
    std::vector<std::wstring> names;
    // readable starts true and is ANDed, the other two start false and are ORed, so one unreadable
    // file or one writable or deletable file is enough to fail.
    bool readable = true, writable = false, deletable = false;
    BoxRunResult r = RunCatchingMessageBoxes(
        exe, BuildCommandLine(exe, NoCertificates), TempEnv(tmp.path()), work.path(), [&](size_t index, const MessageBoxCall &) {
            if (index != 0)
                return;
            // An ASSERT in the callback only leaves the callback, not the test; the checks after
            // the run then fail on their own.
            std::vector<std::wstring> dirs = Entries(tmp.path());
            ASSERT_EQ(dirs.size(), 1u);
            EXPECT_TRUE(IsUniqueName(dirs[0], L"")) << WideToUtf8(dirs[0]);
            extractionDir = tmp.file(dirs[0]);
            names = Entries(extractionDir);
            for (const std::wstring &name : names)
            {
                std::wstring const path = extractionDir + L"\\" + name;
                readable = readable && CanOpen(path, GENERIC_READ);
                writable = writable || CanOpen(path, GENERIC_WRITE);
                deletable = deletable || CanOpen(path, DELETE);
            }
            // named.cab at 70,000 bytes spans two blocks of 65,536 and must still match whole.
            EXPECT_EQ(FileContents(extractionDir + L"\\named.cab"), HeldPackages[0].data);
            EXPECT_EQ(FileContents(extractionDir + L"\\odd.bin"), HeldPackages[3].data);
        });
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.boxes.size(), 1u) << r.err;
    // The box names odd.bin's full path inside the extraction directory seen in the callback.
    EXPECT_EQ(r.boxes[0].text, "Internal error: Do not know how to handle file 'odd.bin' ("
                                   + WideToUtf8(extractionDir) + "\\odd.bin).");
    EXPECT_EQ(r.exitCode, 1u) << r.err;

    // The x86 package does not apply; the amd64 one got a unique name.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(std::count(names.begin(), names.end(), L"named.cab"));
    EXPECT_TRUE(std::count(names.begin(), names.end(), L"odd.bin"));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::wstring &n) { return IsUniqueName(n, L".cab"); }));
    EXPECT_TRUE(readable);
    EXPECT_FALSE(writable);
    EXPECT_FALSE(deletable);

    // After the run the cleanup has removed the extraction directory with everything in it.
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

// A file held without delete sharing outlives the cleanup: the run shows one more error box naming
// it with ERR_SHARING_VIOLATION, and the other files are still removed.
TEST_F(StubTest, CleanupRetriesAFileThatIsInUseAndReportsItOnce)
{
    std::wstring const exe = Bundle(L"inuse.exe", HeldPackages);
    HANDLE held = INVALID_HANDLE_VALUE;
    std::wstring heldPath, extractionDir;
    BoxRunResult r = RunCatchingMessageBoxes(
        exe, BuildCommandLine(exe, NoCertificates), TempEnv(tmp.path()), work.path(), [&](size_t index, const MessageBoxCall &) {
            if (index != 0)
                return;
            std::vector<std::wstring> dirs = Entries(tmp.path());
            ASSERT_EQ(dirs.size(), 1u);
            extractionDir = tmp.file(dirs[0]);
            heldPath = extractionDir + L"\\named.cab";
            // Reading is allowed; not sharing delete access keeps the installer from deleting it.
            held = CreateFileW(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        });
    // held is only set inside the callback, so a run that never showed a box fails here.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(r.exitCode, 1u);

    // Box 0 is the odd.bin error; box 1 is the single report about the file that could not be
    // deleted.
    ASSERT_EQ(r.boxes.size(), 2u) << r.err;
    EXPECT_EQ(r.boxes[1].text, "Failed to delete temporary file '" + WideToUtf8(heldPath) + "': ERR_SHARING_VIOLATION");
    EXPECT_EQ(r.boxes[1].style, 0x10u);

    // Everything else is gone; the held file and its directory stay.
    EXPECT_EQ(Entries(extractionDir), std::vector<std::wstring>{ L"named.cab" });
    CloseHandle(held);
    // Once the test's handle is closed the leftover directory can be removed.
    EXPECT_TRUE(RemoveTree(extractionDir));
}

} // namespace

namespace {

// The small set that the 32-bit build runs as well (each process start is costly there).
class StubAcceptance : public StubTest
{
};

// A full silent run with an "any" cabinet spanning two blocks and an x86 one; TMP must end up
// empty.
TEST_F(StubAcceptance, FullCabinetRun)
{
    std::wstring const exe = Bundle(L"accept.exe", { { 1, "any.cab", PackageBytes(70000, 20) },
                                                     { 2, "x86.cab", PackageBytes(100, 21) } });
    ProcessResult r = RunStub(exe, Args({ L"--silent" }, NoCertificates), tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

// The --extract --path form of the acceptance set, checking the reported path and each package's
// content.
TEST_F(StubAcceptance, ExtractRun)
{
    const std::vector<TestPackage> packages = { { 1, "any.cab", PackageBytes(70000, 22) },
                                                { 3, "amd64.cab", PackageBytes(100, 23) } };
    std::wstring const exe = Bundle(L"acceptx.exe", packages);
    std::wstring const dir = work.file(L"x");
    ProcessResult r = RunStub(exe, { L"--silent", L"--extract", L"--path", dir }, tmp.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(NormalizeNewlines(r.out), "Files were extracted to: " + WideToUtf8(dir) + "\n");
    for (const TestPackage &p : packages)
        EXPECT_EQ(FileContents(dir + L"\\" + Utf8ToWide(p.fileName)), p.data) << p.fileName;
}

} // namespace

namespace {

// lazy_fatal.exe lies beside the tests: "ok" must exit with 0, and the other two arguments make a
// lazily bound call fail, once on a module that cannot be loaded and once on a symbol missing from
// KERNEL32.DLL.
TEST(LazyBinding, UnbindableCallsEndTheProcessWithADiagnostic)
{
    std::wstring const exe = TestProgramDir() + L"\\lazy_fatal.exe";
    ProcessResult ok = RunProcessArgs(exe, { L"ok" });
    ASSERT_TRUE(ok.started);
    EXPECT_EQ(ok.exitCode, 0u) << ok.err;

    const std::pair<const wchar_t *, std::string> cases[] = {
        { L"module", "Lazy loader failed to load \"NOSUCHLIB.DLL\": ERR_MODULE_NOT_FOUND\n" },
        { L"symbol", "Lazy loader failed to resolve symbol \"PlomLazyMissingSymbol\" in \"KERNEL32.DLL\": ERR_SYMBOL_NOT_FOUND\n" },
    };
    for (const auto &c : cases)
    {
        ProcessResult r = RunProcessArgs(exe, { c.first });
        ASSERT_TRUE(r.started);
        // The breakpoint that follows the diagnostic is an unhandled exception.
        EXPECT_EQ(r.exitCode, (unsigned long)EXCEPTION_BREAKPOINT) << WideToUtf8(c.first) << "\n" << r.err;
        // The diagnostic has only to appear somewhere in standard error.
        EXPECT_NE(NormalizeNewlines(r.err).find(c.second), std::string::npos) << r.err;
    }
}

} // namespace
