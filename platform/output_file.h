#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace starloom::platform {

// What became of an output. Every program writes its files through
// OutputFile, so that each keeps the same promises: only regular files are
// replaced, never a file the run reads or one it wrote before, links are
// followed, the replaced file's mode stays, and a failure or a signal leaves
// the old file as it was and no temporary file behind.
enum class OutputResult {
    Written,
    NotRegular,     // the target exists and is no regular file
    IsInput,        // the target is (after links) a file the run reads
    WrittenBefore,  // the run has already written that file
    CannotCreate,   // no temporary file could be made beside the target
    WriteFailed,    // a write, flush, close or the final rename failed
};

// The result, and for a failure of the system's the error number it gave.
struct OutputStatus {
    OutputResult result = OutputResult::Written;
    int systemError = 0;

    bool Written() const { return result == OutputResult::Written; }
    // Why, as the companion tools say it after the file's name: "exists and
    // is not a regular file, so nothing is written to it".
    std::string Describe() const;
};

// The files one run reads and has written, which no output of the run may
// replace.
class RunFiles {
public:
    // A file the run reads; it need not exist (yet).
    void AddInput(const std::string& path);
    // Why target may not be written (NotRegular, IsInput, WrittenBefore),
    // or Written when it may.
    OutputResult Check(const std::string& target) const;
    void AddWritten(const std::string& target);

private:
    std::vector<std::string> inputs_;
    std::vector<std::string> written_;
};

// One output in the making: a temporary file beside the target, which
// Commit renames over it once everything is written, flushed and closed.
// Given up on (destroyed uncommitted, also while an exception unwinds) it
// removes the temporary file. From Open to Commit the temporary file is the
// one SIGINT, SIGTERM, SIGHUP and SIGQUIT remove (see RemoveTempFileOnSignals).
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Checks target against the run's files and creates the temporary file.
    OutputStatus Open(RunFiles& run, const std::string& target);
    // The stream to write into; null unless open.
    std::FILE* Stream() const { return file_; }
    // Writes into the stream and keeps the error number of a failure for
    // Commit to report; false when the write failed.
    bool Write(const void* data, std::size_t size);
    // Sets room aside for the file to grow to bytes where the system can
    // (see ReserveFileSpace); best effort, so a writer that knows its size
    // may always ask.
    void Reserve(std::uint64_t bytes);
    // Closes the file and puts it in place; the run then counts it written.
    // A stream in error state fails.
    OutputStatus Commit();
    // Removes the temporary file; nothing is replaced.
    void Abandon();

private:
    RunFiles* run_ = nullptr;
    std::FILE* file_ = nullptr;
    std::string target_;
    std::string tempPath_;  // empty once renamed or removed
    int writeError_ = 0;
};

// The whole file at once through an OutputFile.
OutputStatus WriteOutputFile(RunFiles& run, const std::string& target,
                             std::span<const std::uint8_t> bytes);

}  // namespace starloom::platform
