// What the page's modules give back, and the in-memory folder they work in.
#pragma once

#include "platform/output_file.h"

#include <cstdint>
#include <cstdio>
#include <span>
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

// The user's file, placed in the work folder for a tool to read; through
// the output policy as every file written, in a run of its own.
inline bool PutFile(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
    platform::RunFiles placing;
    return platform::WriteOutputFile(placing, name, std::span<const std::uint8_t>(bytes, size))
        .Written();
}

inline WebResult* Refused(const std::string& why) {
    auto* result = new WebResult;
    result->status = 2;
    result->text = why;
    return result;
}

}  // namespace starloom::web
