// Saving over a file without risking it: the bytes go to a file beside the
// target, which replaces the target only once every write and the close have
// succeeded. A save that fails or is interrupted leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TsavingFile {
public:
    // How input/output errors read: the run-time's error text alone, or followed
    // by what failed and the file name as the caller gave it.
    enum class ErrorText { plain, naming };

    // Creates the file beside fileName, taken exactly as written (a link is
    // followed: its target is the one replaced; a name or folder that differs only
    // in case is another one). Raises EInOutError when fileName names a folder or a file that
    // may not be written, or when the file beside it cannot be created.
    explicit TsavingFile(const std::string& fileName, ErrorText errorText = ErrorText::naming);
    // Removes the file beside the target unless it was committed.
    ~TsavingFile();
    TsavingFile(const TsavingFile&) = delete;
    TsavingFile& operator=(const TsavingFile&) = delete;

    // Appends after the furthest byte written so far.
    void write(const void* data, std::size_t size);
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Reads up to size bytes at offset; returns the number read.
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size) const;

    // Closes the file, giving it the target's permissions, and renames it over
    // the target. On failure the file beside is removed and EInOutError raised.
    void commit();
    // Removes the file beside the target; the target stays as it was.
    void discard();

    // The file that is replaced, and the one written meanwhile.
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }

private:
    [[noreturn]] void raise(int error, std::uint16_t fallback, const char* what) const;

    std::string name_; // as the caller gave it
    std::string target_;
    std::string temporary_;
    ErrorText errorText_;
    int descriptor_ = -1;
    std::uint64_t end_ = 0;
};

namespace vn_savefile {

// Writes bytes as the whole file through a TsavingFile: the old file stays as it
// was unless every write and the close succeed. Raises EInOutError.
void saveBytes(const std::string& fileName, std::string_view bytes,
               TsavingFile::ErrorText errorText = TsavingFile::ErrorText::naming);

} // namespace vn_savefile
