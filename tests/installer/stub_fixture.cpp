/*
 * Helpers shared by the stub tests: they find the test program's directory and the stub beside it,
 * make repeatable package bytes, build bundles by running the bundle builder on package files
 * written to a work directory, and start the stub with TMP and TEMP pointed at a test directory.
 * MakeBundle and RunStub both go through RunProcessArgs, and ProgramName gives the file name that
 * the stub puts before its error lines.
 */
#include "stub_fixture.h"

#include <windows.h>

#include <cstring>

namespace plomtest {

// Cuts the module path at its last separator, so "C:\t\tests.exe" gives "C:\t".
std::wstring TestProgramDir()
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring StubExe()
{
    return TestProgramDir() + L"\\PlomStub.exe";
}

// A 32-bit xorshift whose top byte makes each output byte; the same size and seed always give the
// same bytes, so a test can build the expected content again from the two numbers.
std::string PackageBytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < size; i++)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = (char)(x >> 24);
    }
    return data;
}

namespace {

// The builder's words for architectures 1 to 3; any other number gets null, and MakeBundle then
// passes the number itself, so architecture 4 becomes "--arch 4".
const char *ArchWord(uint32_t arch)
{
    switch (arch)
    {
        case 1: return "any";
        case 2: return "x86";
        case 3: return "amd64";
        default: return nullptr;
    }
}

} // namespace

bool MakeBundle(const std::wstring &out, const std::vector<TestPackage> &packages, const std::wstring &workDir,
                std::string *error, int manifestCount)
{
    // The stub's tests use architectures, names and empty bundles that the builder
    // otherwise refuses.
    std::vector<std::wstring> args = { L"--stub", StubExe(), L"--output", out, L"--testing-allow-uninstallable",
                                       L"--allow-empty" };
    for (size_t i = 0; i < packages.size(); i++)
    {
        const TestPackage &p = packages[i];
        // The index keeps two packages with the same file name apart, e.g. package0-data.cab and
        // package1-data.cab.
        std::wstring const file = workDir + L"\\package" + std::to_wstring(i) + L"-" + Utf8ToWide(p.fileName);
        if (!WriteWholeFile(file, p.data))
        {
            if (error)
                *error = "cannot write " + WideToUtf8(file);
            return false;
        }
        const char *word = ArchWord(p.arch);
        args.insert(args.end(), { L"--package", file, L"--arch", word ? Utf8ToWide(word) : std::to_wstring(p.arch),
                                  L"--name", Utf8ToWide(p.fileName) });
        if (p.noPayload)
            args.push_back(L"--no-payload");
    }
    // A negative count leaves the manifest count to the builder.
    if (manifestCount >= 0)
        args.insert(args.end(), { L"--manifest-count", std::to_wstring(manifestCount) });
    ProcessResult r = RunProcessArgs(PLOM_BUNDLE_EXE, args);
    // A builder that cannot start and one that exits nonzero both fail; error gets the builder's
    // standard error only when a pointer was given.
    if (!r.started || r.exitCode != 0)
    {
        if (error)
            *error = "bundle builder failed: " + r.err;
        return false;
    }
    return true;
}

std::vector<std::pair<std::wstring, std::wstring>> TempEnv(const std::wstring &dir)
{
    return { { L"KELP_TMPDIR", L"" }, { L"TMP", dir }, { L"TEMP", dir } };
}

ProcessResult RunStub(const std::wstring &exe, const std::vector<std::wstring> &args, const std::wstring &tmpDir,
                      std::vector<std::pair<std::wstring, std::wstring>> extraEnv)
{
    ProcessOptions options;
    options.env = TempEnv(tmpDir);
    // Extra entries come after the temporary-directory ones.
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    options.workDir = tmpDir;
    return RunProcessArgs(exe, args, options);
}

// Everything after the last separator; a name without one comes back whole, as npos + 1 wraps to
// 0.
std::string ProgramName(const std::wstring &exe)
{
    return WideToUtf8(exe.substr(exe.find_last_of(L"\\/") + 1));
}

} // namespace plomtest
