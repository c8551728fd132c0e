#pragma once

// Files and folders for every test executable, on every platform the tests
// are built for.

#include "btg/btg_background.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace starloom::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Empty when the file cannot be read.
std::string ReadFileText(const std::string& path);
Bytes ReadFileBytes(const std::string& path);
// Throws when the bytes cannot be written, so a fixture never goes missing quietly.
void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteBtgFile(const std::string& path, const BtgBackground& background);

// A background's file bytes and the records ViewBtg finds in them, as the
// conversion takes them; a refusal is a test failure. The records point
// into the bytes, so the pair is neither copied nor moved.
struct ViewedBtg {
    explicit ViewedBtg(Bytes fileBytes);
    explicit ViewedBtg(const BtgBackground& background) : ViewedBtg(EncodeBtg(background)) {}
    ViewedBtg(const ViewedBtg&) = delete;
    ViewedBtg& operator=(const ViewedBtg&) = delete;
    // so that it is passed where a conversion takes a file's records
    operator const BtgRecords&() const { return records; }

    Bytes bytes;
    BtgRecords records;
};
// The same of the file at path.
ViewedBtg ViewBtgFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in folder, without its subfolders' contents.
std::set<std::string> FolderEntries(const std::string& folder);

// Bytes written as hexadecimal pairs; spaces and line breaks between pairs
// are ignored, so golden files can be laid out by field.
Bytes BytesFromHex(const std::string& hex);

}  // namespace starloom::testing
