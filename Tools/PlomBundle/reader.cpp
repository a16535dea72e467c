/*
 * Reads a bundle executable back into BundleContents and writes its payloads out. ReadBundle
 * parses the image and its resources, finds the manifest and reads the package count from it. It
 * then reads each indexed header and checks every name with the same rules the builder uses,
 * recording a missing payload instead of refusing it. ListBundle formats the result as text.
 * UnpackBundle checks every package and target before it writes any file, creates each file only
 * when the name is free, and removes earlier files when one fails.
 */
#include "reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "PlomStubResources.h"
#include "bundle.h"
#include "names.h"
#include "pe_image.h"
#include "resources.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace plombundle {

namespace {

namespace fs = std::filesystem;

// The resource type number of version resources, compared only with numeric type ids.
const uint16_t kRtVersion = 16;
// The known signature that opens the fixed file information block of a version resource;
// ReadVersion searches for it instead of parsing the headers in front of it.
const uint32_t kFixedFileInfoSignature = 0xfeef04bdu;

// The RCDATA resource of that name; the stub's own language first when there are several.
const Resource *FindRcData(const std::vector<Resource> &resources, const std::string &name)
{
    // A later match replaces an earlier one only when it has the stub's language: with languages
    // A, the stub's, then B, the stub's is kept; with A then B, A is kept.
    ResId id = ResName(name);
    const Resource *found = nullptr;
    for (const Resource &r : resources)
        if (!r.type.isName && r.type.id == STUB_RESOURCE_TYPE_RCDATA && ResIdEqual(r.name, id)
            && (!found || r.language == STUB_RESOURCE_LANGUAGE))
            found = &r;
    return found;
}

// A zero-terminated text field of fixed size; false when it has no terminator.
bool FieldText(const uint8_t *field, size_t size, std::string &text)
{
    // The search stays within size, so a field filled to its end without a zero is refused; bytes
    // after the first zero are ignored.
    const void *end = std::memchr(field, 0, size);
    if (!end)
        return false;
    text.assign(reinterpret_cast<const char *>(field), static_cast<const uint8_t *>(end) - field);
    return true;
}

// The file version from the fixed part of the version resource.
void ReadVersion(const std::vector<Resource> &resources, BundleContents &contents)
{
    for (const Resource &r : resources) {
        if (r.type.isName || r.type.id != kRtVersion)
            continue;
        const std::vector<uint8_t> &d = r.data;
        // Scans four-byte aligned offsets, and the bound keeps the reads at at + 8 and at + 12
        // inside the data; the first signature found in the first version resource that has one
        // wins.
        for (size_t at = 0; at + 16 <= d.size(); at += 4)
            if (Rd32(d, at) == kFixedFileInfoSignature) {
                // The most significant word holds the first two parts: ms 0x00010002 and ls
                // 0x00030004 give 1.2.3.4.
                uint32_t ms = Rd32(d, at + 8), ls = Rd32(d, at + 12);
                contents.version[0] = (uint16_t)(ms >> 16);
                contents.version[1] = (uint16_t)ms;
                contents.version[2] = (uint16_t)(ls >> 16);
                contents.version[3] = (uint16_t)ls;
                contents.hasVersion = true;
                return;
            }
    }
}

// Creates the file only when nothing of that name exists (not even a link) and writes it;
// a file it created but could not finish is removed again.
bool WriteNewFile(const fs::path &path, const std::vector<uint8_t> &data, std::string &error)
{
    const std::string shown = path.u8string();
#ifdef _WIN32
    // CREATE_NEW fails when the name exists, and share mode 0 keeps others from opening the file
    // while it is written.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create '" + shown + "' (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        // WriteFile takes a 32-bit count, so the data goes out in chunks of at most 1 MiB; a short
        // write ends the loop as a failure.
        DWORD chunk = (DWORD)std::min<size_t>(data.size() - done, 1u << 20), wrote = 0;
        ok = WriteFile(h, data.data() + done, chunk, &wrote, nullptr) && wrote == chunk;
        done += wrote;
    }
    // A failed close also counts as a failure, and the partial file is then deleted.
    ok = CloseHandle(h) && ok;
    if (!ok)
        DeleteFileW(path.wstring().c_str());
#else
    // O_EXCL with O_CREAT fails on any existing name, and O_NOFOLLOW refuses a link as the last
    // component.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create '" + shown + "': " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        // A write interrupted by a signal is retried; a zero return counts as a failure, so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += (size_t)n;
    }
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlink(path.c_str());
#endif
    if (!ok)
        error = "cannot write '" + shown + "'";
    return ok;
}

} // namespace

std::string ArchName(uint32_t arch)
{
    switch (arch) {
    case PKG_ARCH_ANY: return "any";
    case PKG_ARCH_X86: return "x86";
    case PKG_ARCH_AMD64: return "amd64";
    default: return std::to_string(arch);
    }
}

bool ReadBundle(std::vector<uint8_t> bytes, BundleContents &contents, std::string &error)
{
    // Cleared first, so nothing from an earlier call survives into this result.
    contents = BundleContents();
    PeImage img;
    std::string why;
    if (!ParsePe(std::move(bytes), img, why)) {
        error = "not a bundle: " + why;
        return false;
    }
    std::vector<Resource> resources;
    if (!ReadResources(img, resources, why)) {
        error = "not a bundle: " + why;
        return false;
    }
    const Resource *manifest = FindRcData(resources, STUB_MANIFEST_NAME);
    if (!manifest) {
        error = "not a bundle: it has no package manifest (resource " STUB_MANIFEST_NAME ")";
        return false;
    }
    // Only the fixed size is required; extra bytes are allowed and ignored.
    if (manifest->data.size() < sizeof(StubManifest)) {
        error = "the package manifest is " + std::to_string(manifest->data.size()) + " bytes long (at least "
            + std::to_string(sizeof(StubManifest)) + ")";
        return false;
    }
    ReadVersion(resources, contents);
    // The count is a single byte, so at most 255 headers are looked up, as IndexedName(format, i)
    // for i from 0 to count - 1; the first missing or malformed one ends the read.
    const unsigned count = manifest->data[offsetof(StubManifest, packageCount)];
    for (unsigned i = 0; i < count; i++) {
        const std::string headerName = IndexedName(STUB_HEADER_NAME_FORMAT, i);
        const std::string what = "package #" + std::to_string(i) + ": ";
        const Resource *header = FindRcData(resources, headerName);
        if (!header) {
            error = what + "its header " + headerName + " is missing";
            return false;
        }
        if (header->data.size() < sizeof(StubPackageHeader)) {
            error = what + "its header is " + std::to_string(header->data.size()) + " bytes long (at least "
                + std::to_string(sizeof(StubPackageHeader)) + ")";
            return false;
        }
        const uint8_t *h = header->data.data();
        BundledPackage p;
        p.arch = Rd32(header->data, offsetof(StubPackageHeader, arch));
        if (!FieldText(h + offsetof(StubPackageHeader, resourceName), STUB_RESOURCE_NAME_SIZE, p.resourceName)) {
            error = what + "its resource name has no terminator";
            return false;
        }
        if (!FieldText(h + offsetof(StubPackageHeader, fileName), STUB_FILE_NAME_SIZE, p.fileName)) {
            error = what + "its file name has no terminator";
            return false;
        }
        // These are the builder's rules, so a file name holds no '/', '\\' or ':' and is not '.'
        // or '..', which keeps UnpackBundle's target / fileName inside the target directory.
        if (!CheckResourceName(p.resourceName, why) || !CheckFileName(p.fileName, why)) {
            error = what + why;
            return false;
        }
        // A missing payload is not an error here: ListBundle shows 'missing' as its size, and
        // UnpackBundle refuses the bundle.
        if (const Resource *payload = FindRcData(resources, p.resourceName)) {
            p.hasPayload = true;
            p.payload = payload->data;
        }
        contents.packages.push_back(std::move(p));
    }
    return true;
}

std::string ListBundle(const BundleContents &contents)
{
    std::string out = "Stub version: ";
    if (contents.hasVersion) {
        for (int i = 0; i < 4; i++)
            out += std::to_string(contents.version[i]) + (i < 3 ? "." : "");
    } else {
        out += "(none)";
    }
    out += "\nPackages: " + std::to_string(contents.packages.size()) + "\n";
    // snprintf truncates a line that does not fit instead of overflowing the buffer.
    char line[STUB_FILE_NAME_SIZE + 128];
    std::snprintf(line, sizeof line, "%5s  %-6s %10s  %-27s  %s\n", "index", "arch", "size", "resource", "file name");
    out += line;
    for (size_t i = 0; i < contents.packages.size(); i++) {
        const BundledPackage &p = contents.packages[i];
        std::string size = p.hasPayload ? std::to_string(p.payload.size()) : "missing";
        std::snprintf(line, sizeof line, "%5zu  %-6s %10s  %-27s  %s\n", i, ArchName(p.arch).c_str(), size.c_str(),
                      p.resourceName.c_str(), p.fileName.c_str());
        out += line;
    }
    return out;
}

bool UnpackBundle(const BundleContents &contents, const std::string &dir, std::vector<std::string> &written,
                  std::string &error)
{
    // Emptied so that on return the list names only files from this call.
    written.clear();
    const fs::path target = fs::u8path(dir);
    std::set<std::string> names;
    // The first pass runs every check that can fail before anything is created, so a refusal here
    // leaves the disk untouched.
    for (size_t i = 0; i < contents.packages.size(); i++) {
        const BundledPackage &p = contents.packages[i];
        std::string what = "package #" + std::to_string(i) + " (" + p.fileName + "): ";
        if (!p.hasPayload) {
            error = what + "its payload resource " + p.resourceName + " is missing";
            return false;
        }
        // Names are compared byte for byte. Names that differ only in case pass here; on a
        // case-insensitive file system the second one then fails to be created, and the first is
        // removed again.
        if (!names.insert(p.fileName).second) {
            error = what + "another package has the same file name";
            return false;
        }
        std::error_code ec;
        // symlink_status also sees a link whose target is missing; a name whose status cannot be
        // read is treated as free, and WriteNewFile's exclusive create still refuses it if it
        // exists.
        if (fs::exists(fs::symlink_status(target / fs::u8path(p.fileName), ec))) {
            error = what + "'" + (target / fs::u8path(p.fileName)).u8string() + "' already exists; nothing is overwritten";
            return false;
        }
    }
    std::error_code ec;
    // Made only after every check has passed; a directory made here stays when a later write
    // fails.
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target, ec)) {
        error = "cannot make the directory '" + dir + "'" + (ec ? ": " + ec.message() : "");
        return false;
    }
    for (const BundledPackage &p : contents.packages) {
        fs::path file = target / fs::u8path(p.fileName);
        if (!WriteNewFile(file, p.payload, error)) {
            // Removes the files this call wrote, ignoring any error in removing them.
            for (const std::string &w : written)
                fs::remove(fs::u8path(w), ec);
            written.clear();
            return false;
        }
        written.push_back(file.u8string());
    }
    return true;
}

} // namespace plombundle
