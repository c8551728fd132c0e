#pragma once

#include <cstddef>
#include <functional>

namespace starloom::tools {

// Told the faces so far of the budget now and then while a mesh is refined.
using BuildProgress = std::function<void(std::size_t faces, std::size_t budget)>;

// starloom-build as main runs it, its progress told to onProgress as well
// (when it holds one): the entry point of a host without a terminal, the page.
int RunBuildTool(int argc, char** argv, const BuildProgress& onProgress);

}  // namespace starloom::tools
