// Directories on Windows: create, remove, exists, and holding a directory open.
#include "kelp/dir.h"
#include "kelp/err.h"
#include "kelp/mem.h"
#include "kelp/nativepath.h"
#include "kelp/path.h"
#include "kelp/string.h"
#include "r3/nt/ntapi.h"

#include <windows.h>
#include <winternl.h>

// Record behind an RTDIR handle: magic is RTDIR_MAGIC while open and RTDIR_MAGIC_DEAD once closed,
// and next links it into g_openDirs.
struct RTDIRINTERNAL
{
    uint32_t       magic;
    RTDIRINTERNAL *next;        // the list of open records
    char          *path;        // absolute, ends with a separator
    HANDLE         hDir;        // INVALID_HANDLE_VALUE when none
};

namespace
{

// Every open record is listed, so that a stale handle (a closed or never opened record)
// is recognised without reading memory that may already be freed.
RTDIRINTERNAL *g_openDirs;
// Spin lock for g_openDirs: 1 while held, 0 when free.
volatile LONG g_openDirsLock;

void LockOpenDirs()
{
    // InterlockedExchange returns the previous value, so 0 means this caller took the lock;
    // waiters spin rather than sleep, so the code under the lock stays short.
    while (InterlockedExchange(&g_openDirsLock, 1))
        YieldProcessor();
}

void UnlockOpenDirs()
{
    InterlockedExchange(&g_openDirsLock, 0);
}

// The caller must hold the lock; only addresses are compared, so dir itself is never dereferenced.
bool IsListedLocked(RTDIRINTERNAL *dir)
{
    for (RTDIRINTERNAL *p = g_openDirs; p; p = p->next)
        if (p == dir)
            return true;
    return false;
}

// Well-known SIDs: SYSTEM (S-1-5-18) and the Administrators group (S-1-5-32-544).
const uint8_t SystemSid[] = { 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0 };
const uint8_t AdministratorsSid[] = { 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0 };

enum : ULONG
{
    SID_ROOM = 68,     // the largest SID
    // Room for three ACEs, each an ACCESS_ALLOWED_ACE without its SidStart DWORD placeholder, plus
    // a full-size SID for each.
    PROTECTED_ACL_SIZE = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + 3 * SID_ROOM,
};

// Filled inside the caller's RTDIRSECURITY: the descriptor points at acl in the same storage, so
// that storage must outlive every use of the descriptor.
struct ProtectedSecurity
{
    SECURITY_DESCRIPTOR descriptor;
    union { ACL acl; uint8_t aclBytes[PROTECTED_ACL_SIZE]; };
    union { TOKEN_USER user; uint8_t userBytes[sizeof(TOKEN_USER) + SID_ROOM]; };
};
// Keeps the cast in RTDirBuildProtectedSecurity inside the caller's buffer.
static_assert(sizeof(ProtectedSecurity) <= sizeof(RTDIRSECURITY), "room for the protected descriptor");

} // namespace

// Grants full access to the process user, SYSTEM and Administrators, inherited by files and
// subdirectories, and marks the DACL protected so the parent's inheritable entries are not merged
// in.
int RTDirBuildProtectedSecurity(RTDIRSECURITY *security)
{
    ProtectedSecurity *p = (ProtectedSecurity *)security;
    HANDLE token;
    ULONG cb;
    NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    if (!NT_SUCCESS(status))
        return RTErrConvertFromNtStatus(status);
    // The extra SID_ROOM bytes hold the SID that TOKEN_USER points to; the token is closed before
    // the status is checked, so it is closed on both paths.
    status = NtQueryInformationToken(token, TokenUser, p->userBytes, sizeof(p->userBytes), &cb);
    NtClose(token);
    if (!NT_SUCCESS(status))
        return RTErrConvertFromNtStatus(status);

    PSID const sids[] = { p->user.User.Sid, (PSID)SystemSid, (PSID)AdministratorsSid };
    status = RtlCreateAcl(&p->acl, sizeof(p->aclBytes), ACL_REVISION);
    // Each step runs only while every earlier step succeeded, so status ends as the first failure.
    for (PSID sid : sids)
        if (NT_SUCCESS(status))
            status = RtlAddAccessAllowedAceEx(&p->acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                              FILE_ALL_ACCESS, sid);
    if (NT_SUCCESS(status))
        status = RtlCreateSecurityDescriptor(&p->descriptor, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(status))
        status = RtlSetDaclSecurityDescriptor(&p->descriptor, TRUE, &p->acl, FALSE);
    if (NT_SUCCESS(status))
        status = RtlSetControlSecurityDescriptor(&p->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    return NT_SUCCESS(status) ? 0 : RTErrConvertFromNtStatus(status);
}

int RTDirCreate(const char *path, RTFMODE mode, uint32_t fCreate)
{
    if (!RTIsValidPtr(path))
        return ERR_INVALID_POINTER;
    mode = RTFsModeNormalize(mode, path, 0, MODE_TYPE_DIRECTORY);
    if (!RTFsModeIsValid(mode))
        return ERR_INVALID_MODE;

    RTDIRSECURITY security;
    // Used only with RTDIR_CREATE_PROTECTED; otherwise CreateDirectoryW gets null and the
    // directory takes the default security.
    SECURITY_ATTRIBUTES attributes = { sizeof(attributes), &security, FALSE };
    if (fCreate & RTDIR_CREATE_PROTECTED)
    {
        int rc = RTDirBuildProtectedSecurity(&security);
        if (rc)
            return rc;
    }

    RTUTF16 *nativePath = nullptr;
    int rc = RTPathToNativeWin32(&nativePath, path);
    if (rc)
        return rc;
    // The directory is then marked not content indexed unless RTDIR_CREATE_KEEP_INDEXED is set; if
    // marking fails, the error is returned unless RTDIR_CREATE_IGNORE_ATTR_ERROR is set, and the
    // directory stays created either way.
    if (!CreateDirectoryW(nativePath, fCreate & RTDIR_CREATE_PROTECTED ? &attributes : nullptr))
        rc = RTErrConvertFromWinError(GetLastError());
    else if (!(fCreate & RTDIR_CREATE_KEEP_INDEXED)
             && !SetFileAttributesW(nativePath, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
             && !(fCreate & RTDIR_CREATE_IGNORE_ATTR_ERROR))
        rc = RTErrConvertFromWinError(GetLastError());
    RTPathFreeNativeWin32(nativePath);
    return rc;
}

int RTDirRemove(const char *path)
{
    if (!RTIsValidPtr(path))
        return ERR_INVALID_POINTER;
    RTUTF16 *nativePath = nullptr;
    int rc = RTPathToNativeWin32(&nativePath, path);
    if (rc)
        return rc;
    if (!RemoveDirectoryW(nativePath))
        rc = RTErrConvertFromWinError(GetLastError());
    RTPathFreeNativeWin32(nativePath);
    return rc;
}

bool RTDirExists(const char *path)
{
    RTOBJINFO info;
    // Links are followed, so a link to a directory counts; any query error gives false.
    return RTPathQueryInfo(path, &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK) == 0
        && (info.mode & MODE_TYPE_MASK) == MODE_TYPE_DIRECTORY;
}

bool RTFileExists(const char *path)
{
    RTOBJINFO info;
    // Device and reparse-point entries give false even when their type is file.
    return RTPathQueryInfo(path, &info, RTOBJINFO_ADD_NOTHING, RTPATH_QUERY_FOLLOW_LINK) == 0
        && (info.mode & MODE_TYPE_MASK) == MODE_TYPE_FILE
        && !(info.mode & (MODE_WIN_DEVICE | MODE_WIN_REPARSE_POINT));
}

int RTDirOpen(RTDIR *phDir, const char *path)
{
    if (!RTIsValidPtr(phDir) || !RTIsValidPtr(path))
        return ERR_INVALID_POINTER;

    // Both allocations are made before either is checked, so one cleanup path covers every
    // failure.
    RTDIRINTERNAL *dir = (RTDIRINTERNAL *)RTMemAllocZ(sizeof(RTDIRINTERNAL));
    char *absPath = RTPathAbsExDup(nullptr, path, PATH_STYLE_DOS | PATHABS_TRAILING_SLASH);
    if (!dir || !absPath)
    {
        RTMemFree(dir);
        RTStrDispose(absPath);
        return ERR_NO_MEMORY;
    }
    dir->magic = RTDIR_MAGIC;
    dir->path = absPath;
    dir->hDir = INVALID_HANDLE_VALUE;

    // Delete access is deliberately not shared.
    ULONG const options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | 0x4000 /* backup intent */;
    int rc = RTPathOpenNt(absPath, SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, options, OBJ_CASE_INSENSITIVE,
                          &dir->hDir, nullptr);
    // The second attempt drops only FILE_TRAVERSE, so a directory that can be listed but not
    // traversed still opens.
    if (rc == ERR_ACCESS_DENIED)
        rc = RTPathOpenNt(absPath, SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, options, OBJ_CASE_INSENSITIVE,
                          &dir->hDir, nullptr);
    if (rc)
    {
        RTStrDispose(absPath);
        RTMemFree(dir);
        return rc;
    }

    // The record is listed only once its handle is open, so RTDirIsValid and RTDirClose never find
    // a half-built record.
    LockOpenDirs();
    dir->next = g_openDirs;
    g_openDirs = dir;
    UnlockOpenDirs();
    *phDir = dir;
    return 0;
}

bool RTDirIsValid(RTDIR hDir)
{
    if (!RTIsValidPtr(hDir))
        return false;
    LockOpenDirs();
    // Membership is checked first, so magic is read only from a record still in the list.
    bool const valid = IsListedLocked(hDir) && hDir->magic == RTDIR_MAGIC;
    UnlockOpenDirs();
    return valid;
}

int RTDirClose(RTDIR hDir)
{
    if (!RTIsValidPtr(hDir))
        return ERR_BAD_ARGUMENT;
    LockOpenDirs();
    bool found = false;
    // Walking the link pointers lets the head and inner records be unlinked by the same code.
    for (RTDIRINTERNAL **pp = &g_openDirs; *pp; pp = &(*pp)->next)
        if (*pp == hDir)
        {
            // A listed record whose magic is wrong stays listed and the call fails with
            // ERR_BAD_ARGUMENT.
            found = hDir->magic == RTDIR_MAGIC;
            if (found)
                *pp = hDir->next;
            break;
        }
    UnlockOpenDirs();
    if (!found)
        return ERR_BAD_ARGUMENT;

    // The record is already unlinked, so a second RTDirClose on it fails the list search instead
    // of freeing it again.
    hDir->magic = RTDIR_MAGIC_DEAD;
    if (hDir->hDir != INVALID_HANDLE_VALUE)
        NtClose(hDir->hDir);
    RTStrDispose(hDir->path);
    RTMemFree(hDir);
    return 0;
}
