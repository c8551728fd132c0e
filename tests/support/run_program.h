#pragma once

#include <string>
#include <vector>

namespace starloom::testing {

struct ProgramResult {
    int exitStatus = -1;  // -1 when the program did not exit normally
    std::string output;   // everything it wrote to standard output
    std::string errors;   // everything it wrote to standard error
};

// Runs program with arguments in folder, standard input from /dev/null.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder);

std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool FileExists(const std::string& path);

// A fresh, empty folder that is removed with everything in it at the end.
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

}  // namespace starloom::testing
