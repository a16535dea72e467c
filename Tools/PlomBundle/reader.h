// Reading a bundle back: the stub's version, the packages it carries, and their payloads.
// The bundle may come from anywhere, so every size, offset and name in it is checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plombundle {

struct BundledPackage {
    uint32_t arch = 0;
    std::string resourceName;
    std::string fileName;
    bool hasPayload = false;
    std::vector<uint8_t> payload;
};

struct BundleContents {
    bool hasVersion = false;
    uint16_t version[4] = {};
    std::vector<BundledPackage> packages;
};

bool ReadBundle(std::vector<uint8_t> bytes, BundleContents &contents, std::string &error);
// "any", "x86", "amd64", or the number.
std::string ArchName(uint32_t arch);
// The stub's version, then one line per package: index, architecture, payload size,
// resource name, extraction file name.
std::string ListBundle(const BundleContents &contents);
// Writes every payload into dir (made if missing) under its file name; never replaces an
// existing file, and removes what it wrote when it cannot finish.
bool UnpackBundle(const BundleContents &contents, const std::string &dir, std::vector<std::string> &written,
                  std::string &error);

} // namespace plombundle
