// The bundle builder's reader (PE headers, section table, resource directory, the
// package records): whatever the bytes, it reads only within them, and what it accepts
// is safe to unpack: plain file names, payloads no larger than the input.
#include <string>
#include <vector>

#include "fuzz-support.h"
#include "names.h"
#include "reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    plombundle::BundleContents contents;
    std::string error;
    if (!plombundle::ReadBundle(std::vector<uint8_t>(data, data + size), contents, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(contents.packages.size() <= 255);
    for (const plombundle::BundledPackage &p : contents.packages) {
        std::string why;
        FUZZ_CHECK_MSG(plombundle::CheckFileName(p.fileName, why), "%s", why.c_str());
        FUZZ_CHECK(p.fileName.find_first_of("/\\:") == std::string::npos);
        FUZZ_CHECK(p.payload.size() <= size);
        FUZZ_CHECK(p.hasPayload || p.payload.empty());
    }
    FUZZ_CHECK(!plombundle::ListBundle(contents).empty());
    return 0;
}
