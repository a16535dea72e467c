/*
 * Validates the names a bundle carries and reduces them to a case-free form for comparison.
 * NextCodePoint is the single UTF-8 decoder. ValidUtf8 needs it to succeed across the whole
 * string, while FoldedName swaps each undecodable byte for U+FFFD and maps upper case to lower
 * case through kFolds. CheckFileName and CheckResourceName run their tests in a fixed order and
 * report only the first failure in error. Their length limits leave one byte of the header field
 * for the zero terminator.
 */
#include "names.h"

#include <cctype>
#include <cstring>

#include "PlomStubResources.h"

namespace plombundle {

namespace {

// Decodes one code point; false on malformed, overlong or surrogate sequences.
bool NextCodePoint(const std::string &s, size_t &i, char32_t &cp)
{
    unsigned char c = (unsigned char)s[i];
    // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
    // Continuation bytes 0x80-0xbf and bytes 0xf8-0xff give 0 and fail, and so does a sequence cut
    // off by the end of the string.
    unsigned len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (!len || i + len > s.size())
        return false;
    // Keeps the payload bits of the lead byte: 0x7f >> 2 is 0x1f for two bytes, 0x0f for three,
    // 0x07 for four. Example: c3 a9 gives 0x03, then 0x03 << 6 | 0x29 = 0xe9.
    uint32_t v = len == 1 ? c : c & (0x7f >> len);
    for (unsigned k = 1; k < len; k++) {
        unsigned char cc = (unsigned char)s[i + k];
        if ((cc & 0xc0) != 0x80)
            return false;
        v = v << 6 | (cc & 0x3f);
    }
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (c0 80 decodes to 0, below the two-byte minimum of 0x80), values past
    // 0x10ffff such as those from lead bytes f5-f7, and UTF-16 surrogates.
    if (v < minimum[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
        return false;
    i += len;
    cp = v;
    return true;
}

// Upper-case letters of the scripts a package name is likely to use, mapped to lower case:
// [first, last] with a step of 1 (delta added) or 2 (pairs of upper, lower).
struct FoldRange {
    char32_t first, last;
    unsigned step;
    int delta;
};
// Example with step 2: 0x100 maps to 0x101, but 0x101 lies at an odd distance from first and comes
// back unchanged. 0x178 is a lone entry that maps to 0xff.
const FoldRange kFolds[] = {
    {0x41, 0x5a, 1, 32},     {0xc0, 0xd6, 1, 32},     {0xd8, 0xde, 1, 32},
    {0x100, 0x137, 2, 1},    {0x139, 0x148, 2, 1},    {0x14a, 0x177, 2, 1},
    {0x178, 0x178, 1, -121}, {0x179, 0x17e, 2, 1},    {0x386, 0x386, 1, 38},
    {0x388, 0x38a, 1, 37},   {0x38c, 0x38c, 1, 64},   {0x38e, 0x38f, 1, 63},
    {0x391, 0x3a1, 1, 32},   {0x3a3, 0x3ab, 1, 32},   {0x400, 0x40f, 1, 80},
    {0x410, 0x42f, 1, 32},   {0x460, 0x481, 2, 1},    {0x48a, 0x4bf, 2, 1},
    {0x4d0, 0x52f, 2, 1},    {0xff21, 0xff3a, 1, 32},
};

char32_t FoldCodePoint(char32_t cp)
{
    // Code points outside every range, lower-case ones included, are returned unchanged.
    for (const FoldRange &r : kFolds)
        if (cp >= r.first && cp <= r.last && (cp - r.first) % r.step == 0)
            return (char32_t)((int32_t)cp + r.delta);
    return cp;
}

} // namespace

bool ValidUtf8(const std::string &s)
{
    char32_t cp;
    for (size_t i = 0; i < s.size();)
        if (!NextCodePoint(s, i, cp))
            return false;
    return true;
}

std::u32string FoldedName(const std::string &utf8)
{
    std::u32string out;
    char32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        if (!NextCodePoint(utf8, i, cp)) {
            cp = 0xfffd;
            // Skips one byte only, so decoding resumes at the next byte and each bad byte becomes
            // one U+FFFD.
            i++;
        }
        out.push_back(FoldCodePoint(cp));
    }
    return out;
}

bool IsReservedDeviceName(const std::string &name)
{
    // Windows looks at the part before the first dot, without trailing spaces.
    std::string base = name.substr(0, name.find('.'));
    // Example: 'con .msi' gives the base 'con ', which becomes 'CON' after trimming and is
    // reserved.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::string upper;
    for (char c : base)
        upper.push_back((char)std::toupper((unsigned char)c));
    static const char *const kPlain[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char *d : kPlain)
        if (upper == d)
            return true;
    // COM and LPT need exactly one following digit: 'LPT1.cab' is reserved, while 'COM10' and
    // 'COM' are not.
    if (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)
        return false;
    std::string digit = upper.substr(3);
    // Digits 0-9, and the superscripts one, two and three in UTF-8.
    static const char *const kDigits[] = {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
        return true;
    for (const char *d : kDigits)
        if (digit == d)
            return true;
    return false;
}

bool HasPackageSuffix(const std::string &name)
{
    // Needs at least one byte before the four-byte suffix, so '.msi' alone fails and 'a.MSI'
    // passes.
    if (name.size() < 5)
        return false;
    std::string suffix;
    for (char c : name.substr(name.size() - 4))
        suffix.push_back((char)std::tolower((unsigned char)c));
    return suffix == ".msi" || suffix == ".cab";
}

bool CheckFileName(const std::string &name, std::string &error)
{
    if (name.empty()) {
        error = "empty file name";
        return false;
    }
    // A byte count, not a character count, compared with the field size less one for the zero
    // terminator that the reader requires.
    if (name.size() > STUB_FILE_NAME_SIZE - 1) {
        error = "file name '" + name + "' is " + std::to_string(name.size())
            + " bytes long (at most " + std::to_string(STUB_FILE_NAME_SIZE - 1) + ")";
        return false;
    }
    if (!ValidUtf8(name)) {
        error = "file name is not valid UTF-8";
        return false;
    }
    if (name == "." || name == "..") {
        error = "file name '" + name + "' names a directory";
        return false;
    }
    // The c < 0x20 test runs first and catches the zero byte, for which strchr would match the
    // string's own terminator.
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("<>:\"/\\|?*", c)) {
            error = "file name '" + name + "' contains a character not allowed in Windows file names";
            return false;
        }
    if (name.back() == '.' || name.back() == ' ') {
        error = "file name '" + name + "' ends in a dot or a space, which Windows drops";
        return false;
    }
    if (IsReservedDeviceName(name)) {
        error = "file name '" + name + "' is a reserved device name in Windows";
        return false;
    }
    return true;
}

bool CheckResourceName(const std::string &name, std::string &error)
{
    if (name.empty()) {
        error = "empty resource name";
        return false;
    }
    if (name.size() > STUB_RESOURCE_NAME_SIZE - 1) {
        error = "resource name '" + name + "' is " + std::to_string(name.size())
            + " characters long (at most " + std::to_string(STUB_RESOURCE_NAME_SIZE - 1) + ")";
        return false;
    }
    // '#' at the start would make Windows read the name as a resource number.
    if (name[0] == '#') {
        error = "resource name '" + name + "' starts with '#'";
        return false;
    }
    // Only letters, digits and three punctuation marks pass, so spaces or a '#' anywhere are
    // refused; the check above gives a leading '#' its own message.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) {
            error = "resource name '" + name + "' may contain only letters, digits, '_', '-' and '.'";
            return false;
        }
    return true;
}

} // namespace plombundle
