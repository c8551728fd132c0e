#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace starloom::platform {

// Reads the whole file into bytes. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// True when path names an existing regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// Creates a new, empty file beside target (same folder) for binary writing
// and returns it, with its name in tempPath. Null when it cannot be created.
std::FILE* CreateTempFileBeside(const std::string& target, std::string& tempPath);

// Renames from over to, replacing an existing file of that name in one step.
bool ReplaceFile(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

}  // namespace starloom::platform
