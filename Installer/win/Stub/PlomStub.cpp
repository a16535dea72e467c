// The installer's entry: runtime start, command line, then one straight run from the
// single-instance check to the cleanup. The result is the process exit code.
#include "PlomStub.h"
#include "PlomStubCertUtil.h"
#include "PlomStubResources.h"

#include <windows.h>

#include <kelp/err.h>
#include <kelp/init.h>
#include <kelp/message.h>
#include <kelp/path.h>
#include <kelp/stream.h>
#include <kelp/string.h>

namespace
{

// Passed as the last path component of the temporary directory to RTDirCreateTemp, which creates
// the run's own directory from it.
const char UniqueDirTemplate[] = "XXXXXXXXXXXXXXXXXXXXXXXX";
// A default log gets this name inside the extraction directory. Logging also keeps that directory
// from being removed at the end, so the log survives.
const char MsiLogFileName[] = "PlomInstallLog.txt";

// Shared by main and InstallExtractedPackages. It is filled once by the option pass and then
// adjusted by main before any package is handled.
StubOptions options;

// Rewrites the path in place up to its terminator, so "C:/tmp/a.msi" becomes "C:\tmp\a.msi".
void ToBackslashes(char *path)
{
    for (; *path != '\0'; path++)
        if (*path == '/')
            *path = '\\';
}

// A path without an extension gives a null suffix and never matches. The comparison ignores ASCII
// case, so ".MSI" counts as ".msi".
bool IsSuffix(const char *suffix, const char *expected)
{
    return suffix && RTStrCompareAsciiNoCase(suffix, expected) == 0;
}

// Steps that follow a successful extraction in a full run: custom files, certificates,
// then every package that applies. Returns the run's result.
int InstallExtractedPackages(uint32_t packageCount)
{
    int result = CopyCustomDirectory(options.extractionPath);
    if (result != 0)
        return result;

    result = AddProductCertificates(&options);
    if (result != 0)
        return result;

    // Only success or a reboot request lets the loop go on. If package 0 gives 3010 and package 1
    // then fails with 1, result becomes 1 and no later package is tried.
    for (uint32_t i = 0; i < packageCount && (result == 0 || result == EXIT_REBOOT_CODE); i++)
    {
        const StubPackageHeader *header = GetPackageHeader(i);
        if (!header)
            return EXIT_FAILURE_CODE;
        if (!PackageApplies(header->arch))
            continue;

        // Extraction stores each package index in the record of the file it wrote, and this lookup
        // finds that record again.
        CleanupRecord *record = FindCleanupRecordForPackage(i);
        if (!record)
            return PrintErrorExit("Package #%u not found in cleanup records", i);

        // The record's own path is converted before the extension lookup, so the MSI call receives
        // the backslash form.
        ToBackslashes(record->path);
        const char *suffix = RTPathExtension(record->path);
        int r;
        if (IsSuffix(suffix, ".msi"))
            r = InstallMsiPackage(record->path, options.msiParameters,
                                  options.msiLogFile[0] != '\0' ? options.msiLogFile : nullptr);
        else if (IsSuffix(suffix, ".cab"))
            r = 0;  // cabinets only need to be on disk
        else
            r = ShowError("Internal error: Do not know how to handle file '%s' (%s).", header->fileName, record->path);
        // A later success must not hide an earlier reboot request.
        if (r != 0)
            result = r;
    }
    return result;
}

// The run changes into the extraction directory, so every path it keeps must be absolute;
// an empty one stands for the current directory.
int MakeAbsolute(char *path, size_t size)
{
    // An empty path becomes ".", the current directory. The duplicate is freed after copying, and
    // a copy that does not fit in size returns the copy's failure code.
    char *absolute = RTPathAbsExDup(nullptr, path[0] != '\0' ? path : ".", PATH_STYLE_DOS);
    if (!absolute)
        return ERR_NO_MEMORY;
    int rc = RTStrCopyTo(path, size, absolute);
    RTStrDispose(absolute);
    return rc;
}

} // namespace

extern "C" int main(int argc, char **argv, char **envp)
{
    RT_NOREF(envp);
    // argv is passed by address, so the runtime may replace it before the option pass reads it.
    int rc = RTR3Init(argc, &argv, 4);
    if (rc < 0)
        return RTMsgReportInitFailure(rc);

    InitStubOptions(&options);
    int exitCode = 0;
    if (!ParseStubOptions(argc, argv, &options, &exitCode))
        return exitCode;

    // One installer at a time. The mutex is only tested for existence, never waited on.
    SetLastError(0);
    // If creation fails, the handle is null and the run goes on without the single-instance check.
    // Otherwise the handle stays open until the end, so the name exists for the whole run.
    HANDLE mutex = CreateMutexW(NULL, FALSE, L"PlomStubInstaller");
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS)
    {
        CloseHandle(mutex);
        return ShowError("Another installer is already running");
    }

    InitCleanupList();
    CleanupRecord *dirRecord = nullptr;

    // With no path given, extraction goes under the temporary directory. In extract-only mode
    // there is no unique subdirectory and no record, so ExtractPackages marks the temporary
    // directory as kept.
    if (options.extractionPath[0] == '\0')
    {
        rc = RTPathTempDir(options.extractionPath, sizeof(options.extractionPath));
        if (rc >= 0)
            rc = MakeAbsolute(options.extractionPath, sizeof(options.extractionPath));
        if (rc < 0)
        {
            if (mutex)
                CloseHandle(mutex);
            return ShowError("Failed to find temporary directory: %Rrc", rc);
        }
        if (!options.extractOnly)
        {
            rc = RTPathAddComponent(options.extractionPath, sizeof(options.extractionPath), UniqueDirTemplate);
            if (rc >= 0)
                rc = RTDirCreateTemp(options.extractionPath, 0700, RTDIR_CREATE_PROTECTED);
            if (rc < 0)
            {
                if (mutex)
                    CloseHandle(mutex);
                return ShowError("Failed to create extraction path: %Rrc", rc);
            }
            // Without a record (out of memory, already told) the run goes on and the
            // extraction treats the directory as one that existed before.
            dirRecord = AddCleanupRecord(options.extractionPath, false /*isFile*/);
        }
    }
    else if ((rc = MakeAbsolute(options.extractionPath, sizeof(options.extractionPath))) < 0)
        return ShowError("Failed to create extraction path '%s': %Rrc", options.extractionPath, rc);
    // Done after MakeAbsolute, so package paths joined onto this one are in the separator form the
    // MSI call receives.
    ToBackslashes(options.extractionPath);

    // If the console stream cannot be opened, output stays on the default streams.
    if (verbosity != 0)
    {
        if (!AllocConsole())
            return ShowError("Unable to allocate console: LastError=%u\n", GetLastError());
        Stream *console = nullptr;
        if (RTStreamOpen("CONOUT$", "a", &console) >= 0)
        {
            RTStreamSetBuffering(console, STREAM_BUF_NONE);
            StreamStdOut = console;
            StreamStdErr = console;
        }
    }

    // Naming a log file turns logging on.
    if (!options.enableLogging && options.msiLogFile[0] != '\0')
        options.enableLogging = true;
    if (options.enableLogging && options.msiLogFile[0] == '\0')
    {
        rc = RTStrCopyTo(options.msiLogFile, sizeof(options.msiLogFile), options.extractionPath);
        if (rc >= 0)
            rc = RTPathAddComponent(options.msiLogFile, sizeof(options.msiLogFile), MsiLogFileName);
        if (rc < 0)
            return ShowError("Error creating MSI log file name, rc=%Rrc", rc);
    }

    if (verbosity != 0)
    {
        RTStreamPrintfStdOut("Extraction path          : %s\n", options.extractionPath);
        RTStreamPrintfStdOut("Silent installation      : %RTbool\n", silent);
        RTStreamPrintfStdOut("Certificate installation : %RTbool\n", options.installCertificates);
        RTStreamPrintfStdOut("Additional MSI parameters: %s\n",
                             options.msiParameters[0] != '\0' ? options.msiParameters : "<None>");
        RTStreamPrintfStdOut("Logging to file          : %s\n",
                             options.msiLogFile[0] != '\0' ? options.msiLogFile : "<None>");
    }

    int result = 0;
    const void *manifestData = nullptr;
    // Only interactive full runs are checked; silent or extract-only runs skip the check.
    if (!options.extractOnly && !silent && !IsWow64())
        result = ShowError("32-bit Windows hosts are not supported by this Frostgrain release.");
    else if ((rc = FindRcDataResource("MANIFEST", &manifestData, nullptr)) < 0)
        result = ShowError("Internal package error: Manifest not found (%Rrc)", rc);
    else
    {
        // No size is asked for; only the count at the start of the manifest is read.
        uint32_t const packageCount = ((const StubManifest *)manifestData)->packageCount;
        // ExtractPackages may fill dirRecord, either for a directory it creates or, marked keep,
        // for one that already existed.
        result = ExtractPackages(packageCount, options.extractionPath, options.extractOnly, &dirRecord);
        if (options.extractOnly)
        {
            if (result == 0)
                ShowInfo("Files were extracted to: %s", options.extractionPath);
            // The extracted files and their directory stay for the user.
        }
        else
        {
            if (result == 0)
                result = InstallExtractedPackages(packageCount);

            // ExtractPackages changed into the extraction directory, and it is left here so that
            // RunCleanup can remove it.
            RTPathChangeDir("..");
            // The directory goes only when no log lives in it and this run created it.
            bool const removeDir = !options.enableLogging && dirRecord && !dirRecord->keep;
            RunCleanup(removeDir ? options.extractionPath : nullptr);
        }
        // Extract-only runs reach this without RunCleanup, so their files stay on disk.
        FreeCleanupRecords();
    }

    if (verbosity != 0)
        FreeConsole();
    if (mutex)
        CloseHandle(mutex);

    // Only 3010 is mapped to 0; every other code passes through unchanged.
    if (result == EXIT_REBOOT_CODE && options.ignoreReboot)
        result = 0;
    return result;
}
