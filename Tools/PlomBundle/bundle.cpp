/*
 * Turns an unsigned PE stub into an installer bundle by adding RCDATA resources: one manifest, one
 * header per package and, unless omitted, each package's file bytes. BuildBundle checks the
 * request and the stub, merges the stub's own resources with the new ones, and writes one rebuilt
 * resource section as the last section. It then patches the section table, optional header fields,
 * resource directory entry and checksum directly in the image buffer. ReadWholeFile and
 * WriteOutput do the file input and output, and ParseArch turns architecture text into the number
 * stored in each header.
 */
#include "bundle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "PlomStubResources.h"
#include "names.h"
#include "pe_image.h"
#include "resources.h"

namespace plombundle {

namespace {

namespace fs = std::filesystem;

const uint16_t kRtRcdata = STUB_RESOURCE_TYPE_RCDATA;
const uint16_t kLanguage = STUB_RESOURCE_LANGUAGE;

// Every path and name inside the tool is UTF-8, also on Windows.
fs::path U8(const std::string &s)
{
    // u8path reads the string as UTF-8 whatever the platform's narrow encoding is.
    return fs::u8path(s);
}

} // namespace

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &data, std::string &error)
{
    std::error_code ec;
    // Directories are refused first, so the error names the real cause rather than an open or read
    // failure.
    if (fs::is_directory(U8(path), ec)) {
        error = "'" + path + "' is a directory";
        return false;
    }
    std::ifstream in(U8(path), std::ios::binary);
    if (!in) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // Sizes above 0x7fffffff bytes are refused, which keeps every size within the 32-bit fields
    // written later.
    if (size < 0 || (uint64_t)size > 0x7fffffffu) {
        error = "'" + path + "' is too large (at most 2 GiB)";
        return false;
    }
    data.resize((size_t)size);
    // An empty file skips the read and returns true with empty data.
    if (size && !in.read(reinterpret_cast<char *>(data.data()), size)) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

std::string IndexedName(const char *fmt, unsigned index)
{
    char buf[32];
    // fmt must take exactly one unsigned; longer results are cut to 31 characters.
    std::snprintf(buf, sizeof buf, fmt, index);
    return buf;
}

namespace {

// Index of a "HDR_nn"-style name (prefix, then only digits), or -1.
bool IsIndexedName(const std::u16string &name, const char *prefix)
{
    size_t n = std::strlen(prefix);
    // At least one digit must follow the prefix: "HDR_" and "HDR_7a" give false, "HDR_07" gives
    // true; units are compared exactly, so "hdr_1" gives false.
    if (name.size() <= n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (name[i] != (char16_t)prefix[i])
            return false;
    for (size_t i = n; i < name.size(); i++)
        if (name[i] < u'0' || name[i] > u'9')
            return false;
    return true;
}

} // namespace

bool ParseArch(const std::string &text, uint32_t &arch)
{
    std::string lower;
    for (char c : text)
        lower.push_back((char)std::tolower((unsigned char)c));
    // Names match without regard to case; other text is a number, hexadecimal after "0x", else
    // decimal, so "0x1F" gives 31 and "12" gives 12, while "0x" alone is read as decimal and fails
    // on 'x'.
    if (lower == "any") { arch = PKG_ARCH_ANY; return true; }
    if (lower == "x86") { arch = PKG_ARCH_X86; return true; }
    if (lower == "amd64") { arch = PKG_ARCH_AMD64; return true; }
    if (lower.empty())
        return false;
    int base = 10;
    size_t i = 0;
    if (lower.size() > 2 && lower[0] == '0' && lower[1] == 'x') {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    for (; i < lower.size(); i++) {
        int d = std::isdigit((unsigned char)lower[i]) ? lower[i] - '0'
              : base == 16 && lower[i] >= 'a' && lower[i] <= 'f' ? lower[i] - 'a' + 10 : -1;
        if (d < 0)
            return false;
        v = v * base + d;
        // Checked after every digit, so v never exceeds 0xffffffff * 16 + 15 and cannot overflow
        // uint64_t.
        if (v > 0xffffffffu)
            return false;
    }
    arch = (uint32_t)v;
    return true;
}

bool BuildBundle(const BundleRequest &request, std::vector<uint8_t> &output, std::string &error)
{
    // Both limits keep the count within the byte that manifest.packageCount takes.
    if (request.packages.size() > 255) {
        error = "too many packages (" + std::to_string(request.packages.size()) + ", at most 255)";
        return false;
    }
    if (request.packages.empty() && !request.allowEmpty) {
        error = "no packages given (a bundle without packages needs --allow-empty)";
        return false;
    }
    if (request.manifestCount > 255) {
        error = "manifest count over 255";
        return false;
    }

    std::vector<uint8_t> stubBytes;
    std::string why;
    if (!ReadWholeFile(request.stubPath, stubBytes, why)) {
        error = "stub: " + why;
        return false;
    }
    PeImage img;
    if (!ParsePe(std::move(stubBytes), img, why)) {
        error = "stub '" + request.stubPath + "': " + why;
        return false;
    }
    uint32_t secRva, secSize;
    GetDataDirectory(img, kDirSecurity, secRva, secSize);
    // A non-zero security directory means the stub carries a signature, which the rewrite would
    // invalidate.
    if (secRva || secSize) {
        error = "stub '" + request.stubPath + "' is signed; bundle the unsigned stub and sign the result";
        return false;
    }
    // SetDataDirectory later writes the resource slot, so the header's directory array must
    // already include it.
    if (img.numberOfRvaAndSizes <= kDirResource) {
        error = "stub '" + request.stubPath + "' has no resource directory entry in its headers";
        return false;
    }
    if (img.pointerToSymbolTable) {
        error = "stub '" + request.stubPath + "' carries a COFF symbol table; strip it first";
        return false;
    }
    // Bytes past the last section would be cut off or overwritten when the buffer is resized to
    // newRaw.
    if (EndOfSectionData(img) < img.bytes.size()) {
        error = "stub '" + request.stubPath + "' has " + std::to_string(img.bytes.size() - EndOfSectionData(img))
            + " bytes of data after its last section";
        return false;
    }

    std::vector<Resource> resources;
    if (!ReadResources(img, resources, why)) {
        error = "stub '" + request.stubPath + "': " + why;
        return false;
    }
    // A stub that already has the manifest or any HDR_ resource was bundled before.
    for (const Resource &r : resources)
        if (!r.type.isName && r.type.id == kRtRcdata && r.name.isName
            && (r.name.name == ResName(STUB_MANIFEST_NAME).name || IsIndexedName(r.name.name, "HDR_"))) {
            error = "stub '" + request.stubPath + "' already holds packages (resource " + ResIdText(r.name)
                + "); use the stub without packages";
            return false;
        }

    // Package resources: headers and payloads, checked before anything is read.
    std::vector<Resource> added;
    StubManifest manifest{};
    std::memcpy(manifest.magic, STUB_MANIFEST_MAGIC, sizeof STUB_MANIFEST_MAGIC);
    // A negative manifestCount means the real package count; a non-negative one is written as
    // given, so 3 may be written with only 2 packages.
    manifest.packageCount = (uint8_t)(request.manifestCount >= 0 ? request.manifestCount : (int)request.packages.size());
    Resource mres;
    mres.type = ResNumber(kRtRcdata);
    mres.name = ResName(STUB_MANIFEST_NAME);
    mres.language = kLanguage;
    mres.data.assign(reinterpret_cast<uint8_t *>(&manifest), reinterpret_cast<uint8_t *>(&manifest) + sizeof manifest);
    added.push_back(std::move(mres));

    std::vector<std::string> fileNames;
    for (size_t i = 0; i < request.packages.size(); i++) {
        const PackageEntry &p = request.packages[i];
        std::string what = "package #" + std::to_string(i) + " ('" + p.path + "'): ";
        if (!p.archGiven) {
            error = what + "no architecture given";
            return false;
        }
        // testingUninstallable skips the architecture, suffix and case-folded duplicate checks,
        // but not the resource name checks.
        if (!request.testingUninstallable && p.arch != PKG_ARCH_ANY && p.arch != PKG_ARCH_X86 && p.arch != PKG_ARCH_AMD64) {
            error = what + "architecture " + std::to_string(p.arch) + " is none of any, x86 and amd64, so the package never installs";
            return false;
        }
        std::string fileName = p.fileName.empty() ? U8(p.path).filename().u8string() : p.fileName;
        std::string resName = p.resourceName.empty() ? IndexedName(STUB_PAYLOAD_NAME_FORMAT, (unsigned)i) : p.resourceName;
        if (!CheckFileName(fileName, why) || !CheckResourceName(resName, why)) {
            error = what + why;
            return false;
        }
        if (!request.testingUninstallable && !HasPackageSuffix(fileName)) {
            error = what + "file name '" + fileName + "' ends in neither .msi nor .cab, which the installer cannot handle";
            return false;
        }
        fileNames.push_back(fileName);
        // Compares against every earlier package, so each pair is checked once; at most 255
        // packages keeps this small.
        for (size_t k = 0; k < i && !request.testingUninstallable; k++)
            if (FoldedName(fileNames[k]) == FoldedName(fileName)) {
                error = what + "file name '" + fileName + "' is the same as package #" + std::to_string(k)
                    + "'s ('" + fileNames[k] + "') when case is ignored, as Windows does";
                return false;
            }
        ResId payloadId = ResName(resName);
        if (payloadId.name == ResName(STUB_MANIFEST_NAME).name || IsIndexedName(payloadId.name, "HDR_")) {
            error = what + "resource name '" + resName + "' is reserved for the manifest and headers";
            return false;
        }
        for (const Resource &r : resources)
            if (!r.type.isName && r.type.id == kRtRcdata && ResIdEqual(r.name, payloadId)) {
                error = what + "the stub already has a resource named '" + resName + "'";
                return false;
            }
        // Earlier packages' resource names are rebuilt the same way as payloadId, defaults
        // included, so a given name equal to another package's default name is caught.
        for (size_t k = 0; k < i; k++) {
            const PackageEntry &q = request.packages[k];
            std::string other = q.resourceName.empty() ? IndexedName(STUB_PAYLOAD_NAME_FORMAT, (unsigned)k) : q.resourceName;
            if (ResName(other).name == payloadId.name) {
                error = what + "resource name '" + resName + "' is used by package #" + std::to_string(k) + " too";
                return false;
            }
        }

        // The zero-initialised header leaves the unused tail of both name fields as zero bytes.
        StubPackageHeader hdr{};
        for (size_t c = 0; c < payloadId.name.size(); c++)
            hdr.resourceName[c] = (char)payloadId.name[c];
        std::memcpy(hdr.fileName, fileName.data(), fileName.size());
        Resource h;
        h.type = ResNumber(kRtRcdata);
        h.name = ResName(IndexedName(STUB_HEADER_NAME_FORMAT, (unsigned)i));
        h.language = kLanguage;
        const uint8_t *hb = reinterpret_cast<const uint8_t *>(&hdr);
        h.data.assign(hb, hb + sizeof hdr);
        // The architecture overwrites the first four bytes of the copied header.
        Wr32(h.data, 0, p.arch); // little-endian whatever the build host is
        added.push_back(std::move(h));

        // The file is read even with omitPayload, so it must still exist and be readable.
        std::vector<uint8_t> payload;
        if (!ReadWholeFile(p.path, payload, why)) {
            error = what + why;
            return false;
        }
        if (!p.omitPayload) {
            Resource b;
            b.type = ResNumber(kRtRcdata);
            b.name = payloadId;
            b.language = kLanguage;
            b.data = std::move(payload);
            added.push_back(std::move(b));
        }
    }
    // The stub's resources come first and the new ones follow; BuildResourceSection receives the
    // combined list.
    for (Resource &r : added)
        resources.push_back(std::move(r));

    // The new resource section goes last: in place of the old one when that is already
    // the last section, otherwise appended (the old one then stays as unused bytes).
    uint32_t oldRsrcRva, oldRsrcSize;
    GetDataDirectory(img, kDirResource, oldRsrcRva, oldRsrcSize);
    size_t sectionCount = img.sections.size();
    bool replaceLast = false;
    // The last section is replaced only if it holds the resource directory, lies after every other
    // section in memory and in file, has raw data, and no other data directory points into it.
    if (sectionCount && oldRsrcRva) {
        const PeSection &last = img.sections.back();
        bool holdsDir = oldRsrcRva >= last.virtualAddress
            && oldRsrcRva < (uint64_t)last.virtualAddress + std::max(last.virtualSize, last.sizeOfRawData);
        bool lastInMemory = true, lastInFile = true;
        for (size_t i = 0; i + 1 < sectionCount; i++) {
            lastInMemory &= img.sections[i].virtualAddress < last.virtualAddress;
            lastInFile &= !img.sections[i].sizeOfRawData
                || img.sections[i].pointerToRawData + (uint64_t)img.sections[i].sizeOfRawData <= last.pointerToRawData;
        }
        // Nothing but the resources may live there, or dropping it would lose data.
        bool onlyResources = true;
        for (unsigned d = 0; d < img.numberOfRvaAndSizes; d++) {
            uint32_t rva, size;
            GetDataDirectory(img, d, rva, size);
            // The security directory is skipped because its address is a file offset, not an RVA.
            if (d != kDirResource && d != kDirSecurity && rva && rva >= last.virtualAddress
                && rva < (uint64_t)last.virtualAddress + std::max(last.virtualSize, last.sizeOfRawData))
                onlyResources = false;
        }
        replaceLast = holdsDir && lastInMemory && lastInFile && onlyResources && last.sizeOfRawData;
    }
    size_t keptSections = replaceLast ? sectionCount - 1 : sectionCount;
    if (!replaceLast) {
        // Another header needs one more slot, ending before the first section's raw data and
        // before any bound import data kept in the headers.
        uint64_t tableEnd = img.sectionTableOffset + (uint64_t)(sectionCount + 1) * kSectionHeaderSize;
        uint64_t firstRaw = img.sizeOfHeaders;
        for (const PeSection &s : img.sections)
            if (s.sizeOfRawData && s.pointerToRawData < firstRaw)
                firstRaw = s.pointerToRawData;
        uint32_t biRva, biSize;
        GetDataDirectory(img, kDirBoundImport, biRva, biSize);
        if (tableEnd > firstRaw || (biRva && biRva < tableEnd)) {
            error = "stub '" + request.stubPath + "' has no room in its headers for another section";
            return false;
        }
        if (sectionCount >= 96) {
            error = "stub '" + request.stubPath + "' has too many sections";
            return false;
        }
    }
    // The packages' section starts on a page boundary in the file as well as in memory, so
    // that a loader can map it straight from the file and page it in as it is read;
    // otherwise (wine does this) the whole section is copied into memory at start-up.
    uint64_t const rawAlignment = std::max<uint64_t>(img.fileAlignment, std::min<uint64_t>(img.sectionAlignment, 4096));
    // Both start past the headers and move past every kept section; for example a section at RVA
    // 0x3000 with virtual size 0x1200 and alignment 0x1000 moves newRva to 0x5000.
    uint64_t newRva = AlignUp(img.sizeOfHeaders, img.sectionAlignment);
    uint64_t newRaw = AlignUp(img.sizeOfHeaders, rawAlignment);
    for (size_t i = 0; i < keptSections; i++) {
        const PeSection &s = img.sections[i];
        newRva = std::max<uint64_t>(newRva, AlignUp((uint64_t)s.virtualAddress + std::max(s.virtualSize, s.sizeOfRawData), img.sectionAlignment));
        if (s.sizeOfRawData)
            newRaw = std::max<uint64_t>(newRaw, AlignUp((uint64_t)s.pointerToRawData + s.sizeOfRawData, rawAlignment));
    }
    if (newRva > 0x7fffffffu) {
        error = "stub '" + request.stubPath + "' has an implausible image size";
        return false;
    }

    std::vector<uint8_t> rsrc;
    // The section is built for newRva because its data entries hold RVAs.
    if (!BuildResourceSection(resources, (uint32_t)newRva, rsrc, why)) {
        error = why;
        return false;
    }
    uint64_t rawSize = AlignUp(rsrc.size(), img.fileAlignment);
    // Image size runs to the end of the new section, rounded up to sectionAlignment.
    uint64_t imageSize = AlignUp(newRva + rsrc.size(), img.sectionAlignment);
    if (newRaw + rawSize > 0x7fffffffu || imageSize > 0x7fffffffu) {
        error = "the bundle would be too large (over 2 GiB)";
        return false;
    }

    std::vector<uint8_t> &out = img.bytes;
    // Resizing to newRaw cuts off a replaced last section or pads with zeros up to the aligned
    // start, and the second resize pads the data to rawSize.
    out.resize((size_t)newRaw, 0);
    out.insert(out.end(), rsrc.begin(), rsrc.end());
    out.resize((size_t)(newRaw + rawSize), 0);

    const uint32_t kRsrcCharacteristics = 0x40000040u; // initialised data, readable
    // The new header takes slot keptSections, so when replacing it overwrites the old last header.
    // Standard PE section-header offsets are used: 8 virtual size, 12 RVA, 16 raw size, 20 raw
    // pointer, 36 characteristics.
    size_t sh = img.sectionTableOffset + keptSections * kSectionHeaderSize;
    std::memset(&out[sh], 0, kSectionHeaderSize);
    std::memcpy(&out[sh], ".rsrc", 5);
    Wr32(out, sh + 8, (uint32_t)rsrc.size());
    Wr32(out, sh + 12, (uint32_t)newRva);
    Wr32(out, sh + 16, (uint32_t)rawSize);
    Wr32(out, sh + 20, (uint32_t)newRaw);
    Wr32(out, sh + 36, kRsrcCharacteristics);
    // The number of sections lies two bytes into the file header.
    Wr16(out, img.fileHeaderOffset + 2, (uint32_t)(keptSections + 1));

    const size_t oh = img.optionalHeaderOffset;
    uint64_t initData = 0;
    // SizeOfInitializedData at offset 8 is rebuilt from kept sections flagged 0x40 plus the new
    // section, clamped to 32 bits; offset 56 is SizeOfImage.
    for (size_t i = 0; i < keptSections; i++)
        if (img.sections[i].characteristics & 0x40)
            initData += img.sections[i].sizeOfRawData;
    Wr32(out, oh + 8, (uint32_t)std::min<uint64_t>(initData + rawSize, 0xffffffffu));
    Wr32(out, oh + 56, (uint32_t)imageSize);
    SetDataDirectory(img, kDirResource, (uint32_t)newRva, (uint32_t)rsrc.size());
    // The checksum is written last because it covers the header fields changed above.
    Wr32(out, ChecksumOffset(img), ComputePeChecksum(out, ChecksumOffset(img)));
    output = std::move(out);
    return true;
}

bool WriteOutput(const std::string &path, const std::vector<uint8_t> &data, std::string &error)
{
    std::error_code ec;
    if (fs::is_directory(U8(path), ec)) {
        error = "output '" + path + "' is a directory";
        return false;
    }
    fs::path target = U8(path);
    // Data goes to a ".partial" file that is then renamed over the target, so the target never
    // holds a half-written bundle.
    fs::path temp = target;
    temp += ".partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create '" + temp.u8string() + "': " + std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
        out.close();
        // Closing flushes the stream, so a failed final write shows up here; the partial file is
        // then removed.
        if (!out) {
            error = "cannot write '" + temp.u8string() + "'";
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        error = "cannot rename '" + temp.u8string() + "' to '" + path + "': " + ec.message();
        // The removal's own error is ignored, since the message was already built from the rename
        // error.
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace plombundle
