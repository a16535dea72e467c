/*
 * Parses the resource tree of a PE image into a flat list of resources, and writes such a list
 * back out as a new resource section. ReadResources finds the resource data directory and maps it
 * to a file offset. Reader then walks the three levels (type, name, language) recursively and
 * copies each leaf's data into a Resource that carries its full path. BuildResourceSection sorts
 * that list, refuses duplicate paths and groups the list into type and name runs. It computes
 * every table, string and data offset first, then fills a zeroed buffer in one pass. ResIdLess and
 * ResIdEqual give the ordering that both the sort and the grouping rely on.
 */
#include "resources.h"

#include <algorithm>
#include <map>

namespace plombundle {

namespace {

// High bit of an entry field. On the name field it marks an offset to a counted string rather than
// a number; on the target field it marks an offset to a further table rather than to a data entry.
const uint32_t kSubdirFlag = 0x80000000u;

// Walk state shared by the recursive ReadDir calls. base and size bound every read to the
// directory's bytes, and error receives the first failure. entries counts the entries visited
// across all levels, and dataBytes sums the data sizes that the leaves claim.
struct Reader {
    const PeImage &img;
    size_t base = 0;       // file offset of the resource directory
    uint32_t size = 0;     // size of the resource directory's data
    uint32_t baseRva = 0;
    std::string &error;
    unsigned entries = 0;
    uint64_t dataBytes = 0;

    // Widening to 64 bits keeps off plus len from wrapping: off 0xfffffff0 with len 0x20 fails
    // here instead of passing as 0x10.
    bool In(uint32_t off, uint32_t len) const { return (uint64_t)off + len <= size; }

    // Without the high bit the field is a number, which must fit in 16 bits. With it, the low 31
    // bits give the directory-relative offset of a length word followed by that many 16-bit code
    // units. The length word and the characters are each bounds-checked before they are read.
    bool ReadId(uint32_t nameField, ResId &id)
    {
        if (!(nameField & kSubdirFlag)) {
            // A value such as 0x10000 is refused rather than cut down to 16 bits.
            if (nameField > 0xffff) {
                error = "resource directory entry with an invalid number";
                return false;
            }
            id.isName = false;
            id.id = (uint16_t)nameField;
            return true;
        }
        uint32_t off = nameField & ~kSubdirFlag;
        if (!In(off, 2)) {
            error = "resource name outside the resource directory";
            return false;
        }
        uint16_t len = Rd16(img.bytes, base + off);
        // The characters take 2 bytes each after the length word, so len 5 needs 10 bytes starting
        // at off + 2.
        if (!In(off + 2, 2u * len)) {
            error = "resource name outside the resource directory";
            return false;
        }
        id.isName = true;
        id.name.clear();
        for (uint16_t i = 0; i < len; i++)
            id.name.push_back((char16_t)Rd16(img.bytes, base + off + 2 + 2 * i));
        return true;
    }

    // Reads the table at off. For each entry it sets the part of path that this level stands for
    // (0 type, 1 name, 2 language), recurses into subtables at levels 0 and 1, and copies the leaf
    // data into out at level 2. path is one object overwritten in place, so each leaf takes its
    // copy when it is reached. On the first problem it returns false with error set, and out keeps
    // the leaves read before it.
    bool ReadDir(uint32_t off, int level, Resource &path, std::vector<Resource> &out)
    {
        if (!In(off, 16)) {
            error = "resource directory table outside the resource directory";
            return false;
        }
        // The header's two counts at offsets 12 and 14 (named entries, then numbered ones)
        // together give the number of 8-byte entries that follow the 16-byte header.
        unsigned count = Rd16(img.bytes, base + off + 12) + Rd16(img.bytes, base + off + 14);
        if (!In(off + 16, 8 * count)) {
            error = "resource directory entries outside the resource directory";
            return false;
        }
        for (unsigned i = 0; i < count; i++) {
            // Guards against directories that point back at themselves.
            if (++entries > 100000) {
                error = "resource directory has too many entries";
                return false;
            }
            size_t e = base + off + 16 + 8 * i;
            uint32_t nameField = Rd32(img.bytes, e), target = Rd32(img.bytes, e + 4);
            ResId id;
            if (!ReadId(nameField, id))
                return false;
            if (level == 0)
                path.type = id;
            else if (level == 1)
                path.name = id;
            else if (id.isName) {
                error = "resource language given as a name";
                return false;
            } else
                path.language = id.id;
            bool isDir = (target & kSubdirFlag) != 0;
            // Levels 0 and 1 must point at subtables and level 2 at data entries, so the tree is
            // exactly three deep and the recursion never goes past level 2.
            if (isDir != (level < 2)) {
                error = "resource directory is not three levels deep";
                return false;
            }
            if (isDir) {
                if (!ReadDir(target & ~kSubdirFlag, level + 1, path, out))
                    return false;
                continue;
            }
            if (!In(target, 16)) {
                error = "resource data entry outside the resource directory";
                return false;
            }
            // A data entry is 16 bytes: the data's RVA, its size, and the code page at offset 8.
            uint32_t dataRva = Rd32(img.bytes, base + target);
            uint32_t dataSize = Rd32(img.bytes, base + target + 4);
            size_t dataOff = 0;
            // Zero-size data is accepted without resolving its RVA, which leaves dataOff at 0 so
            // that the assign below copies nothing.
            if (dataSize && !RvaToOffset(img, dataRva, dataSize, dataOff)) {
                error = "resource " + ResIdText(path.type) + "/" + ResIdText(path.name)
                    + " has its data outside the file";
                return false;
            }
            // Entries that share their data would let a small file claim any amount.
            dataBytes += dataSize;
            // The running total is compared with the whole file. Two leaves that each claim 60% of
            // the file pass on the first and fail on the second.
            if (dataBytes > img.bytes.size()) {
                error = "resources claim more data than the file holds";
                return false;
            }
            // The copy keeps this leaf's type, name and language fixed while later entries keep
            // overwriting path.
            Resource r = path;
            r.codePage = Rd32(img.bytes, base + target + 8);
            r.data.assign(img.bytes.begin() + dataOff, img.bytes.begin() + dataOff + dataSize);
            out.push_back(std::move(r));
        }
        return true;
    }
};

void Put16(std::vector<uint8_t> &b, size_t o, uint32_t v) { Wr16(b, o, v); }
void Put32(std::vector<uint8_t> &b, size_t o, uint32_t v) { Wr32(b, o, v); }

} // namespace

// Every named id sorts before every numbered one, as PE tables list their named entries first.
// Names are then ordered by code unit and numbers by value.
bool ResIdLess(const ResId &a, const ResId &b)
{
    if (a.isName != b.isName)
        return a.isName;
    return a.isName ? a.name < b.name : a.id < b.id;
}

bool ResIdEqual(const ResId &a, const ResId &b)
{
    return a.isName == b.isName && (a.isName ? a.name == b.name : a.id == b.id);
}

ResId ResNumber(uint16_t id)
{
    ResId r;
    r.id = id;
    return r;
}

// Upper-cases only a to z. Other bytes are widened as unsigned, so bytes above 0x7f become code
// units 0x80 to 0xff rather than negative values; for example, "payload_block" becomes
// PAYLOAD_BLOCK.
ResId ResName(const std::string &ascii)
{
    ResId r;
    r.isName = true;
    for (char c : ascii)
        r.name.push_back((char16_t)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : (unsigned char)c));
    return r;
}

// Used in error messages. Numbers appear in decimal, and names appear in double quotes with each
// code unit at or above 0x80 shown as '?'.
std::string ResIdText(const ResId &id)
{
    if (!id.isName)
        return std::to_string(id.id);
    std::string s = "\"";
    for (char16_t c : id.name)
        s.push_back(c < 0x80 ? (char)c : '?');
    return s + "\"";
}

// out is cleared first, so after a failure it holds only the leaves read before it. A zero RVA or
// size for the resource directory gives an empty list and success.
bool ReadResources(const PeImage &img, std::vector<Resource> &out, std::string &error)
{
    out.clear();
    uint32_t rva, size;
    GetDataDirectory(img, kDirResource, rva, size);
    if (!rva || !size)
        return true;
    // base starts at 0 and is set by RvaToOffset just below; every later read is relative to it.
    Reader rd{img, 0, size, rva, error};
    if (!RvaToOffset(img, rva, size, rd.base)) {
        error = "resource directory outside the file's sections";
        return false;
    }
    Resource path;
    return rd.ReadDir(0, 0, path, out);
}

// Sorts the caller's vector in place, then lays the section out for loading at sectionRva. All the
// offsets and limit checks come before section is assigned, so a failure leaves section as it was.
bool BuildResourceSection(std::vector<Resource> &resources, uint32_t sectionRva,
                          std::vector<uint8_t> &section, std::string &error)
{
    // Sorting by type, then name, then language makes each type and each (type, name) pair a
    // contiguous run, which the duplicate check and the grouping both need.
    std::sort(resources.begin(), resources.end(), [](const Resource &a, const Resource &b) {
        if (!ResIdEqual(a.type, b.type))
            return ResIdLess(a.type, b.type);
        if (!ResIdEqual(a.name, b.name))
            return ResIdLess(a.name, b.name);
        return a.language < b.language;
    });
    // After the sort, equal paths are neighbours, so comparing adjacent pairs finds every
    // duplicate.
    for (size_t i = 1; i < resources.size(); i++) {
        const Resource &a = resources[i - 1], &b = resources[i];
        if (ResIdEqual(a.type, b.type) && ResIdEqual(a.name, b.name) && a.language == b.language) {
            error = "resource " + ResIdText(a.type) + "/" + ResIdText(a.name) + " language "
                + std::to_string(a.language) + " is given twice";
            return false;
        }
    }

    // Tree shape: type groups, and within each the name groups (runs of the sorted list).
    struct NameGroup { size_t first, count; };
    struct TypeGroup { size_t first; std::vector<NameGroup> names; };
    std::vector<TypeGroup> types;
    // A resource starts a new type group when its type differs from the group's first, and a new
    // name group when its name differs; count tallies the languages. Types A, A, B with names x,
    // y, x give A with names x and y, and B with name x.
    for (size_t i = 0; i < resources.size(); i++) {
        if (types.empty() || !ResIdEqual(resources[types.back().first].type, resources[i].type))
            types.push_back(TypeGroup{i, {}});
        auto &names = types.back().names;
        if (names.empty() || !ResIdEqual(resources[names.back().first].name, resources[i].name))
            names.push_back(NameGroup{i, 0});
        names.back().count++;
    }
    // Table headers hold their counts in 16 bits.
    if (types.size() > 0xffff) {
        error = "too many resource types";
        return false;
    }

    // Layout: root table, type-level tables, name-level tables, strings, data entries, data.
    uint64_t off = 16 + 8 * types.size();
    // Each type-level table takes 16 bytes plus 8 per name. Two types with 1 and 3 names put the
    // root at 0, the type tables at 32 and 56, and leave off at 96.
    std::vector<uint32_t> typeDirOff(types.size());
    for (size_t t = 0; t < types.size(); t++) {
        if (types[t].names.size() > 0xffff) {
            error = "too many resources of one type";
            return false;
        }
        typeDirOff[t] = (uint32_t)off;
        off += 16 + 8 * types[t].names.size();
    }
    // Name-level tables come after all the type-level ones, with one 8-byte entry per language in
    // their group.
    std::vector<std::vector<uint32_t>> nameDirOff(types.size());
    for (size_t t = 0; t < types.size(); t++)
        for (const NameGroup &g : types[t].names) {
            nameDirOff[t].push_back((uint32_t)off);
            off += 16 + 8 * g.count;
        }
    // Each distinct string is stored once and shared by every type or name id that spells it. It
    // takes 2 bytes of length plus 2 per code unit, placed in first-seen order of the sorted list.
    std::map<std::u16string, uint32_t> stringOff;
    for (const Resource &r : resources)
        for (const ResId *id : {&r.type, &r.name})
            if (id->isName && !stringOff.count(id->name)) {
                if (id->name.size() > 0xffff) {
                    error = "resource name too long";
                    return false;
                }
                stringOff[id->name] = (uint32_t)off;
                off += 2 + 2 * id->name.size();
            }
    // Data entries start on an 8-byte boundary, 16 bytes each in sorted order, so resource i's
    // entry sits at dataEntryOff + 16 * i.
    off = AlignUp(off, 8);
    uint64_t dataEntryOff = off;
    off += 16 * resources.size();
    std::vector<uint64_t> dataOff(resources.size());
    // Each resource's bytes start at the next multiple of 8, so data ending at 0x1003 puts the
    // next at 0x1008. Empty resources take no space.
    for (size_t i = 0; i < resources.size(); i++) {
        off = AlignUp(off, 8);
        dataOff[i] = off;
        off += resources[i].data.size();
    }
    // Checked on the 64-bit sum, so that the RVAs written into the data entries fit the signed
    // 32-bit range.
    if (off + sectionRva > 0x7fffffffu) {
        error = "the resources are too large for an executable";
        return false;
    }

    // The zero fill covers the padding and every header field apart from the two counts.
    section.assign((size_t)off, 0);
    // A named id becomes its shared string's offset with the high bit set, and a numbered id is
    // written as its plain value. The loop above has put every name into stringOff.
    auto idField = [&](const ResId &id) {
        return id.isName ? kSubdirFlag | stringOff[id.name] : id.id;
    };
    auto writeTable = [&](uint64_t at, unsigned named, unsigned numbered) {
        Put16(section, at + 12, named);
        Put16(section, at + 14, numbered);
    };
    // Because named ids sort first, the named count also marks where the numbered entries begin,
    // as each table header states.
    auto countNamed = [](const std::vector<const ResId *> &ids) {
        unsigned n = 0;
        for (const ResId *id : ids)
            n += id->isName;
        return n;
    };

    std::vector<const ResId *> typeIds;
    for (const TypeGroup &t : types)
        typeIds.push_back(&resources[t.first].type);
    writeTable(0, countNamed(typeIds), (unsigned)(typeIds.size() - countNamed(typeIds)));
    for (size_t t = 0; t < types.size(); t++) {
        // Root entry t points at type table t; the high bit marks the target as a subtable.
        Put32(section, 16 + 8 * t, idField(*typeIds[t]));
        Put32(section, 16 + 8 * t + 4, kSubdirFlag | typeDirOff[t]);
        std::vector<const ResId *> nameIds;
        for (const NameGroup &g : types[t].names)
            nameIds.push_back(&resources[g.first].name);
        writeTable(typeDirOff[t], countNamed(nameIds), (unsigned)(nameIds.size() - countNamed(nameIds)));
        for (size_t n = 0; n < nameIds.size(); n++) {
            uint64_t e = typeDirOff[t] + 16 + 8 * n;
            Put32(section, e, idField(*nameIds[n]));
            Put32(section, e + 4, kSubdirFlag | nameDirOff[t][n]);
            const NameGroup &g = types[t].names[n];
            // Language tables have no named entries, since every language is a number.
            writeTable(nameDirOff[t][n], 0, (unsigned)g.count);
            for (size_t l = 0; l < g.count; l++) {
                size_t ri = g.first + l;
                uint64_t le = nameDirOff[t][n] + 16 + 8 * l;
                Put32(section, le, resources[ri].language);
                // The leaf points at data entry ri, the resource's index in the sorted list. It
                // has no high bit, so readers take it as a data entry, and its offset is relative
                // to the section start.
                Put32(section, le + 4, (uint32_t)(dataEntryOff + 16 * ri));
            }
        }
    }
    // The map is iterated in key order, but each string goes to the offset fixed when it was first
    // met, so the order here does not change the result.
    for (const auto &s : stringOff) {
        Put16(section, s.second, (uint32_t)s.first.size());
        for (size_t i = 0; i < s.first.size(); i++)
            Put16(section, s.second + 2 + 2 * i, s.first[i]);
    }
    for (size_t i = 0; i < resources.size(); i++) {
        uint64_t e = dataEntryOff + 16 * i;
        // The first field is an RVA rather than a section offset, hence sectionRva is added. Size
        // and code page follow, and the fourth field stays zero.
        Put32(section, e, (uint32_t)(sectionRva + dataOff[i]));
        Put32(section, e + 4, (uint32_t)resources[i].data.size());
        Put32(section, e + 8, resources[i].codePage);
        std::copy(resources[i].data.begin(), resources[i].data.end(), section.begin() + dataOff[i]);
    }
    return true;
}

} // namespace plombundle
