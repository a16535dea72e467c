// PlomBundle: puts installation packages into a PlomStub executable, lists what a bundle
// carries, and gets its packages back out.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bundle.h"
#include "reader.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#ifndef PLOMBUNDLE_VERSION
// Used only by --version; a build can define PLOMBUNDLE_VERSION to replace this default.
#define PLOMBUNDLE_VERSION "0.0.0.0"
#endif

namespace {

// Printed to stdout by --help or -h, which end the run with status 0 even when later arguments are
// wrong; an error in an earlier argument is still reported first.
const char kUsage[] =
    "Usage: PlomBundle --stub STUB.exe --output OUT.exe PACKAGE... [--allow-empty]\n"
    "       PlomBundle --list BUNDLE.exe\n"
    "       PlomBundle --unpack BUNDLE.exe --output DIR\n"
    "\n"
    "Each package starts with --package and takes the options that follow it:\n"
    "  --package FILE       the .msi or .cab file to carry\n"
    "  --arch ARCH          any, x86 or amd64 (required)\n"
    "  --name FILENAME      file name it is extracted under, ending in .msi or .cab\n"
    "                       (default: FILE's own name)\n"
    "  --resource NAME      payload resource name (default: BIN_<index>, two digits)\n"
    "\n"
    "Other options:\n"
    "  --allow-empty        write a bundle without packages\n"
    "  --list BUNDLE.exe    print the stub's version and the packages the bundle carries\n"
    "  --unpack BUNDLE.exe  write each package into the directory given by --output\n"
    "                       (made if missing; existing files are never overwritten)\n"
    "  --version            the bundle builder's version\n"
    "  --help               this text (--help-testing: the options for testing the stub)\n"
    "\n"
    "The output is written only when everything succeeded.\n";

const char kTestingUsage[] =
    "Options for testing the stub; they make bundles that do not install as they should:\n"
    "  --no-payload                    (after --package) write the header but leave out\n"
    "                                  the payload resource\n"
    "  --manifest-count N              package count written into the manifest (default:\n"
    "                                  the number of packages)\n"
    "  --testing-allow-uninstallable   accept architecture numbers other than any, x86\n"
    "                                  and amd64, file names without .msi or .cab, and\n"
    "                                  file names that are equal without regard to case\n";

// Global options may appear anywhere; per-package options change the most recent --package, so
// main refuses them before the first one.
enum Scope { kGlobal, kPerPackage };

// One accepted option: its spelling, whether the next argument is taken as its value, and its
// scope.
struct OptionRow {
    const char *name;
    bool takesValue;
    Scope scope;
};

// Matched exactly and case-sensitively against the whole argument; there is no --opt=value form,
// so '--arch=x86' is an unknown argument.
const OptionRow kOptions[] = {
    {"--stub", true, kGlobal},          {"--output", true, kGlobal},
    {"--list", true, kGlobal},          {"--unpack", true, kGlobal},
    {"--package", true, kGlobal},       {"--allow-empty", false, kGlobal},
    {"--manifest-count", true, kGlobal}, {"--testing-allow-uninstallable", false, kGlobal},
    {"--arch", true, kPerPackage},      {"--name", true, kPerPackage},
    {"--resource", true, kPerPackage},  {"--no-payload", false, kPerPackage},
};

// Prints to stderr and returns 1, so callers write 'return Fail(...)' to end main with exit status
// 1.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "PlomBundle: error: %s\n", message.c_str());
    return 1;
}

// The arguments as UTF-8, on Windows whatever the ANSI code page is.
std::vector<std::string> Arguments(int argc, char **argv)
{
    // argv is the fallback: on other platforms, and when CommandLineToArgvW fails, the arguments
    // pass through byte for byte.
    std::vector<std::string> args(argv, argv + argc);
#ifdef _WIN32
    int wargc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv) {
        args.clear();
        for (int i = 0; i < wargc; i++) {
            // The first call only measures, and n counts the terminating zero, so the string gets
            // n - 1 bytes; a failed conversion (n == 0) yields an empty argument.
            int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string a(n > 0 ? n - 1 : 0, '\0');
            if (n > 1)
                WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &a[0], n, nullptr, nullptr);
            args.push_back(a);
        }
        LocalFree(wargv);
    }
#endif
    return args;
}

// Loads and parses a bundle for --list and --unpack; returns 0 or Fail's 1, which main passes on
// directly as its exit status.
int ReadCarried(const std::string &path, plombundle::BundleContents &contents)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!plombundle::ReadWholeFile(path, bytes, error))
        return Fail(error);
    if (!plombundle::ReadBundle(std::move(bytes), contents, error))
        return Fail("'" + path + "': " + error);
    return 0;
}

} // namespace

// Parses every argument first, then takes one of two paths: reading an existing bundle (--list or
// --unpack) or building a new one from --stub and the packages. Nothing is written before every
// argument has been accepted.
int main(int argc, char **argv)
{
    const std::vector<std::string> args = Arguments(argc, argv);
    plombundle::BundleRequest request;
    std::string listPath, unpackPath;
    bool outputGiven = false, stubGiven = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &opt = args[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt == "--help-testing") {
            std::fputs(kTestingUsage, stdout);
            return 0;
        }
        if (opt == "--version") {
            std::printf("PlomBundle %s\n", PLOMBUNDLE_VERSION);
            return 0;
        }
        // The spellings in kOptions are all distinct, so at most one row matches.
        const OptionRow *row = nullptr;
        for (const OptionRow &o : kOptions)
            if (opt == o.name)
                row = &o;
        if (!row)
            return Fail("unknown argument '" + opt + "' (see --help)");
        std::string value;
        if (row->takesValue) {
            // The value is taken even when it starts with '--', so '--output --package' sets the
            // output path to '--package'.
            if (i + 1 >= args.size())
                return Fail("option " + opt + " needs a value");
            value = args[++i];
        }
        if (row->scope == kPerPackage && request.packages.empty())
            return Fail("option " + opt + " must follow a --package");
        // Set before the branches below, so for --package it still points at the previous entry;
        // only per-package options use it, and the check above guarantees them an entry.
        plombundle::PackageEntry *pkg = request.packages.empty() ? nullptr : &request.packages.back();
        if (opt == "--stub" || opt == "--output") {
            // --stub and --output each may be given once; --output names the built file, or the
            // target directory for --unpack.
            bool &given = opt == "--stub" ? stubGiven : outputGiven;
            if (given)
                return Fail("option " + opt + " given twice");
            given = true;
            (opt == "--stub" ? request.stubPath : request.outputPath) = value;
        } else if (opt == "--list" || opt == "--unpack") {
            // Once either path is set, any further --list or --unpack is refused.
            if (!listPath.empty() || !unpackPath.empty())
                return Fail("only one of --list and --unpack, once");
            (opt == "--list" ? listPath : unpackPath) = value;
        } else if (opt == "--package") {
            // Starts a new entry, which the per-package options that follow fill in until the next
            // --package.
            request.packages.emplace_back();
            request.packages.back().path = value;
        } else if (opt == "--allow-empty") {
            request.allowEmpty = true;
        } else if (opt == "--testing-allow-uninstallable") {
            request.testingUninstallable = true;
        } else if (opt == "--arch") {
            // archGiven records that --arch appeared, apart from arch's default of 0.
            if (!plombundle::ParseArch(value, pkg->arch))
                return Fail("unknown architecture '" + value + "' (any, x86 or amd64)");
            pkg->archGiven = true;
        } else if (opt == "--name") {
            if (value.empty())
                return Fail("--name needs a non-empty file name");
            pkg->fileName = value;
        } else if (opt == "--resource") {
            if (value.empty())
                return Fail("--resource needs a non-empty name");
            pkg->resourceName = value;
        } else if (opt == "--no-payload") {
            pkg->omitPayload = true;
        } else if (opt == "--manifest-count") {
            uint32_t n;
            // ParseArch supplies the number, and the digit test then refuses any text that is not
            // plain decimal: 'any', '0x10' and '-1' all fail, and '300' fails the range test. The
            // limit 255 matches the one-byte count the reader takes from the manifest.
            if (!plombundle::ParseArch(value, n) || n > 255 || value.find_first_not_of("0123456789") != std::string::npos)
                return Fail("--manifest-count needs a number from 0 to 255");
            request.manifestCount = (int)n;
        }
    }

    // Reading mode refuses --stub and packages; it refuses --output for --list and needs it for
    // --unpack. Example: '--list B.exe --output X' fails with '--list takes no --stub or packages
    // and no --output'.
    if (!listPath.empty() || !unpackPath.empty()) {
        if (stubGiven || !request.packages.empty() || (!listPath.empty() && outputGiven))
            return Fail(std::string(listPath.empty() ? "--unpack" : "--list") + " takes no --stub or packages"
                        + (listPath.empty() ? "" : " and no --output"));
        plombundle::BundleContents contents;
        if (int rc = ReadCarried(listPath.empty() ? unpackPath : listPath, contents))
            return rc;
        if (!listPath.empty()) {
            std::fputs(plombundle::ListBundle(contents).c_str(), stdout);
            return 0;
        }
        // Checked only after the bundle has been read, so an unreadable bundle is reported before
        // a missing --output.
        if (!outputGiven)
            return Fail("--unpack needs --output DIR");
        std::vector<std::string> written;
        std::string error;
        // UnpackBundle checks every package before it creates any file, and it removes its own
        // files when a write fails.
        if (!plombundle::UnpackBundle(contents, request.outputPath, written, error))
            return Fail(error);
        for (const std::string &w : written)
            std::printf("PlomBundle: wrote '%s'\n", w.c_str());
        return 0;
    }

    // Building mode needs both paths; the package list is passed on unchecked.
    if (!stubGiven)
        return Fail("no --stub given (see --help)");
    if (!outputGiven)
        return Fail("no --output given (see --help)");
    std::vector<uint8_t> output;
    std::string error;
    // The whole image is built in memory first, so a failure here leaves the output path
    // untouched.
    if (!plombundle::BuildBundle(request, output, error))
        return Fail(error);
    if (!plombundle::WriteOutput(request.outputPath, output, error))
        return Fail(error);
    std::printf("PlomBundle: wrote '%s' (%zu bytes, %zu package%s)\n", request.outputPath.c_str(),
                output.size(), request.packages.size(), request.packages.size() == 1 ? "" : "s");
    return 0;
}
