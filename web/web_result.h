// What the page's modules give back, and the in-memory folder they work in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace starloom::web {

// What a call gives back: its exit status, its bytes (a HOD file, a JSON
// report or a packed model) and a text (the output name or a refusal).
struct WebResult {
    int status = 0;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

// Each call works in an empty folder of its own, as a user converts a file
// in the folder that holds it.
inline constexpr const char* kWorkFolder = "/starloom-work";

inline bool EnterWorkFolder() {
    mkdir(kWorkFolder, 0700);
    return chdir(kWorkFolder) == 0;
}

inline bool PutFile(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

inline WebResult* Refused(const std::string& why) {
    auto* result = new WebResult;
    result->status = 2;
    result->text = why;
    return result;
}

}  // namespace starloom::web
