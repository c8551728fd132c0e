#include "platform/output_file.h"

#include "platform/file_io.h"

#include <cerrno>
#include <cstring>

namespace starloom::platform {

std::string OutputStatus::Describe() const {
    const std::string why = systemError != 0 ? std::string(": ") + std::strerror(systemError) : "";
    switch (result) {
    case OutputResult::Written: return "written";
    case OutputResult::NotRegular:
        return "exists and is not a regular file, so nothing is written to it";
    case OutputResult::IsInput: return "is a file this run reads, so it is not written";
    case OutputResult::WrittenBefore:
        return "already holds an output of this run, so it is not written";
    case OutputResult::CannotCreate: return "cannot create a file beside it" + why;
    case OutputResult::WriteFailed: return "cannot be written" + why;
    }
    return "cannot be written";
}

void RunFiles::AddInput(const std::string& path) { inputs_.push_back(path); }

void RunFiles::AddWritten(const std::string& target) { written_.push_back(target); }

OutputResult RunFiles::Check(const std::string& target) const {
    if (ClassifyFile(target) == FileKind::NotRegular) return OutputResult::NotRegular;
    // by name too: a file not there yet is the same file as its own name
    for (const std::string& input : inputs_) {
        if (input == target || IsSameFile(input, target)) return OutputResult::IsInput;
    }
    for (const std::string& earlier : written_) {
        if (earlier == target || IsSameFile(earlier, target)) return OutputResult::WrittenBefore;
    }
    return OutputResult::Written;
}

OutputFile::~OutputFile() { Abandon(); }

OutputStatus OutputFile::Open(RunFiles& run, const std::string& target) {
    Abandon();
    if (const OutputResult refused = run.Check(target); refused != OutputResult::Written)
        return {refused, 0};
    errno = 0;
    file_ = CreateTempFileBeside(target, tempPath_);
    if (file_ == nullptr) {
        tempPath_.clear();
        // the target turned into something else since the check
        if (ClassifyFile(target) == FileKind::NotRegular) return {OutputResult::NotRegular, 0};
        return {OutputResult::CannotCreate, errno};
    }
    run_ = &run;
    target_ = target;
    return {};
}

bool OutputFile::Write(const void* data, std::size_t size) {
    if (file_ == nullptr || writeError_ != 0) return false;
    errno = 0;
    if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
    if (writeError_ == 0) writeError_ = errno;
    return false;
}

void OutputFile::Reserve(std::uint64_t bytes) {
    if (file_ != nullptr) ReserveFileSpace(file_, bytes);
}

OutputStatus OutputFile::Commit() {
    if (file_ == nullptr) return {OutputResult::WriteFailed, 0};
    int error = writeError_;
    bool ok = std::ferror(file_) == 0;
    errno = 0;
    if (std::fflush(file_) != 0) {
        ok = false;
        if (error == 0) error = errno;
    }
    ok = std::ferror(file_) == 0 && ok;
    errno = 0;
    if (std::fclose(file_) != 0) {
        ok = false;
        if (error == 0) error = errno;
    }
    file_ = nullptr;
    if (ok) {
        errno = 0;
        ok = ReplaceFile(tempPath_, target_);
        if (!ok && error == 0) error = errno;
    }
    if (!ok) {
        Abandon();
        return {OutputResult::WriteFailed, error};
    }
    tempPath_.clear();
    run_->AddWritten(target_);
    run_ = nullptr;
    return {};
}

void OutputFile::Abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) RemoveFile(tempPath_);
    tempPath_.clear();
    run_ = nullptr;
    writeError_ = 0;
}

OutputStatus WriteOutputFile(RunFiles& run, const std::string& target,
                             std::span<const std::uint8_t> bytes) {
    OutputFile file;
    if (const OutputStatus opened = file.Open(run, target); !opened.Written()) return opened;
    file.Write(bytes.data(), bytes.size());
    return file.Commit();
}

}  // namespace starloom::platform
