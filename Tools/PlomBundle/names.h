// Rules for the names a bundle carries: extraction file names and payload resource names.
// The builder refuses names that can never install; the reader refuses names that would
// write outside the target directory.
#pragma once

#include <string>

namespace plombundle {

bool ValidUtf8(const std::string &s);
// A plain Windows file name: UTF-8, no directory part, no "." or "..", no character
// Windows refuses, no trailing dot or space, within the header's field, not a device name.
bool CheckFileName(const std::string &name, std::string &error);
// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and the superscript-digit forms), any case, with or
// without an extension: Windows opens the device instead of a file.
bool IsReservedDeviceName(const std::string &name);
// ".msi" or ".cab" in any case: the only packages the installer knows how to handle.
bool HasPackageSuffix(const std::string &name);
// The name as Windows compares file names (without regard to case), for finding two
// packages that would be extracted to the same file.
std::u32string FoldedName(const std::string &utf8);
bool CheckResourceName(const std::string &name, std::string &error);

} // namespace plombundle
