/*
 * Helpers for install tests that run a built bundle as a separate process and then inspect the
 * machine. BundleRun copies a bundle into its run directory next to a private temp directory, so
 * Prepare must come before Run and Leftovers. Product state is read and products are removed
 * through the Windows Installer API. Certificates are counted and deleted by SHA-1 thumbprint
 * given as hex in the local machine's system stores, which can also be probed and deleted. Small
 * text helpers fetch system error messages and count substrings.
 */
#include "install_fixture.h"

#include <windows.h>
#include <msi.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <vector>

#include "support/message_text.h"

namespace plomtest {

std::wstring BuiltBundle(const std::wstring &name)
{
    // Bundles are looked up by name in BUNDLE_DIR: "files" gives BUNDLE_DIR\files.exe.
    return std::wstring(BUNDLE_DIR) + L"\\" + name + L".exe";
}

std::wstring ProgramNextToTest(const std::wstring &name)
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring p(path, n);
    // Keeps the running executable's path up to and including its last slash or backslash and
    // appends name, so the program is looked up beside the test executable.
    return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

bool BundleRun::Prepare(const std::wstring &bundle, const std::wstring &exeName)
{
    // Fails without touching the file system when the run directory could not be made.
    if (!dir.ok())
        return false;
    exe = dir.file(exeName);
    temp = dir.file(L"temp");
    // The temp directory must not exist yet, so Prepare succeeds only once per run directory; the
    // copy is skipped if the directory cannot be made, and FALSE lets the copy overwrite an
    // existing exe.
    return CreateDirectoryW(temp.c_str(), nullptr) && CopyFileW(bundle.c_str(), exe.c_str(), FALSE);
}

ProcessResult BundleRun::Run(const std::vector<std::wstring> &args,
                             std::vector<std::pair<std::wstring, std::wstring>> extraEnv) const
{
    ProcessOptions options;
    // TMP and TEMP point at the run's own temp directory, so Leftovers sees what the program left
    // there; extraEnv entries are appended after these three.
    options.env = { { L"KELP_TMPDIR", L"" }, { L"TMP", temp }, { L"TEMP", temp } };
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    // The program runs with the run directory, where its copy lies, as working directory.
    options.workDir = dir.path();
    return RunProcessArgs(exe, args, options);
}

std::vector<std::wstring> BundleRun::Leftovers() const
{
    std::vector<std::wstring> names;
    // Lists the entries directly inside temp; an empty list means the program removed everything
    // it put there.
    ListDirectory(temp, names);
    return names;
}

bool IsProductInstalled(const std::wstring &productCode)
{
    // Only the fully installed state counts; advertised, absent or unknown products all give
    // false.
    return MsiQueryProductStateW(productCode.c_str()) == INSTALLSTATE_DEFAULT;
}

bool RemoveProduct(const std::wstring &productCode, const std::wstring &props)
{
    // An absent product counts as removed, so cleanup can call this for every product.
    if (!IsProductInstalled(productCode))
        return true;
    // No installer UI, so the removal never waits on a dialog.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    // props is the command line of the removal, e.g. INSTALLDIR="..." for a product installed with
    // it; the call's result is not checked, the state query below decides.
    MsiConfigureProductExW(productCode.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, props.c_str());
    return !IsProductInstalled(productCode);
}

std::wstring ProgramFilesX86()
{
    wchar_t *p = nullptr;
    std::wstring out;
    // Empty on failure; the buffer is freed in either case, and CoTaskMemFree accepts a null
    // pointer.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesX86, 0, nullptr, &p)))
        out = p;
    CoTaskMemFree(p);
    return out;
}

namespace {

// Turns each pair of hex digits into one byte: "0aff" gives 0x0A, 0xFF; an odd trailing digit is
// ignored.
std::vector<BYTE> HexBytes(const std::wstring &hex)
{
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((BYTE)std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The system store as programs see it.
HCERTSTORE OpenMachineStore(const std::wstring &store, DWORD extraFlags)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                         CERT_SYSTEM_STORE_LOCAL_MACHINE | extraFlags, store.c_str());
}

// Its registry part, where the stores keep what is added: deletions through the system
// store's collection do not always reach it (wine keeps them in memory only).
HCERTSTORE OpenMachineRegistryStore(const std::wstring &store, DWORD extraFlags)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                         CERT_SYSTEM_STORE_LOCAL_MACHINE | extraFlags, store.c_str());
}

} // namespace

int CountCertificates(const std::wstring &store, const std::wstring &sha1Hex)
{
    // A missing store means no certificates, so it is opened read-only and never created.
    HCERTSTORE h = OpenMachineStore(store, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
    if (!h)
        return 0;
    std::vector<BYTE> hash = HexBytes(sha1Hex);
    CRYPT_HASH_BLOB blob = { (DWORD)hash.size(), hash.data() };
    int count = 0;
    PCCERT_CONTEXT ctx = nullptr;
    // Passing the previous context continues the search after it and frees it, so no context stays
    // open once the loop ends on null.
    while ((ctx = CertFindCertificateInStore(h, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                             &blob, ctx)) != nullptr)
        count++;
    CertCloseStore(h, 0);
    return count;
}

bool DeleteCertificates(const std::wstring &store, const std::wstring &sha1Hex)
{
    HCERTSTORE h = OpenMachineRegistryStore(store, CERT_STORE_OPEN_EXISTING_FLAG);
    if (!h)
        return true;   // no store, no certificate
    std::vector<BYTE> hash = HexBytes(sha1Hex);
    CRYPT_HASH_BLOB blob = { (DWORD)hash.size(), hash.data() };
    bool ok = true;
    PCCERT_CONTEXT ctx;
    // Each search starts from the beginning because the certificate found is deleted, so the next
    // match is the next copy; the first failed deletion stops the loop.
    while ((ctx = CertFindCertificateInStore(h, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                             &blob, nullptr)) != nullptr)
        if (!CertDeleteCertificateFromStore(ctx))   // frees the context in every case
        {
            ok = false;
            break;
        }
    CertCloseStore(h, 0);
    return ok;
}

bool SystemStoreExists(const std::wstring &store)
{
    // Opens only an existing store, so probing never creates one.
    HCERTSTORE h = OpenMachineStore(store, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
    if (h)
        CertCloseStore(h, 0);
    return h != nullptr;
}

void DeleteSystemStore(const std::wstring &store)
{
    // With the delete flag the open removes the store and returns no handle.
    OpenMachineRegistryStore(store, CERT_STORE_DELETE_FLAG);
}

std::string SystemErrorText(unsigned long error)
{
    return MessageTableText(error);
}

size_t CountOccurrences(const std::string &text, const std::string &what)
{
    size_t count = 0;
    // Matches do not overlap: "aaaa" searched for "aa" counts 2, at positions 0 and 2.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        count++;
    return count;
}

} // namespace plomtest
