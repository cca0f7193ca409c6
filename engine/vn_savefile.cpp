/*
 * Saves a file by writing to a temporary file named after the resolved target plus ".saving",
 * created with O_EXCL. Writes and reads use pwrite and pread at explicit offsets, and end_ holds
 * the furthest byte written so that write appends. commit closes the temporary and renames it over
 * the target, while discard, also run by the destructor, closes and removes it. After a commit
 * temporary_ is empty, so discard removes nothing. Failures are thrown by raise as an EInOutError
 * built from the errno value.
 */
#include "vn_savefile.h"

#include "vn_errors.h"
#include "vn_path.h"
#include "vn_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TsavingFile::TsavingFile(const std::string& fileName, ErrorText errorText)
    : name_(fileName), target_(vn_path::normalise(fileName)), errorText_(errorText) {
    // The name as written: no case-insensitive lookup, so a file whose name
    // differs only in case is another file and stays.
    if (char* real = ::realpath(target_.c_str(), nullptr)) {
        target_ = real; // replace the file a link points at, not the link
        std::free(real);
    }
    // If realpath failed, as for a name that does not exist yet, target_ is still the normalised
    // name.
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        raise(EISDIR, 5, "cannot create the file");
    if (exists && ::access(target_.c_str(), W_OK) != 0)
        raise(errno, 5, "cannot create the file");
    temporary_ = target_ + ".saving";
    // A file left by a save that was killed is replaced; O_EXCL never follows a link.
    for (int attempt = 0; attempt < 2 && descriptor_ < 0; ++attempt) {
        // At most two tries: on EEXIST the leftover is unlinked and the open is tried once more,
        // while any other error or a failed unlink ends the loop.
        descriptor_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ < 0 && (errno != EEXIST || ::unlink(temporary_.c_str()) != 0))
            break;
    }
    if (descriptor_ < 0)
        raise(errno, 5, "cannot create the file");
    // Only the old file's permission bits are copied; a new file keeps 0666 as reduced by the
    // umask.
    if (exists)
        ::fchmod(descriptor_, existing.st_mode & 07777);
}

TsavingFile::~TsavingFile() {
    discard();
}

void TsavingFile::write(const void* data, std::size_t size) {
    writeAt(end_, data, size);
}

void TsavingFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    if (descriptor_ < 0)
        raise(EBADF, 103, "write failed");
    const auto* bytes = static_cast<const char*>(data);
    std::size_t left = size;
    std::uint64_t at = offset;
    // pwrite may write less than asked, so the loop goes on from where it stopped; an interrupted
    // call is retried and a zero-byte write is reported as ENOSPC.
    while (left > 0) {
        const ssize_t written = ::pwrite(descriptor_, bytes, left, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            raise(written < 0 ? errno : ENOSPC, 101, "write failed");
        bytes += written;
        at += static_cast<std::uint64_t>(written);
        left -= static_cast<std::size_t>(written);
    }
    // Example: write of 10 bytes sets end_ to 10; writeAt(2, ..., 4) ends at 6 and leaves end_ at
    // 10, so the next write starts at 10.
    end_ = std::max(end_, at);
}

std::size_t TsavingFile::readAt(std::uint64_t offset, void* data, std::size_t size) const {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (descriptor_ >= 0 && done < size) {
        const ssize_t got =
            ::pread(descriptor_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or an error stops the loop; the caller sees either only as a short count.
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void TsavingFile::commit() {
    if (descriptor_ < 0)
        raise(EBADF, 103, "closing failed");
    const int descriptor = descriptor_;
    // descriptor_ is cleared before close, so the discard after a failed close does not close the
    // descriptor again.
    descriptor_ = -1;
    if (::close(descriptor) != 0) {
        // errno is saved first because the close and unlink in discard may change it.
        const int error = errno;
        discard();
        raise(error, 101, "closing failed");
    }
    // The temporary lies in the target's folder, so rename replaces the target in one step on the
    // same file system.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        raise(error, 101, "cannot replace the file");
    }
    temporary_.clear();
}

void TsavingFile::discard() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void TsavingFile::raise(int error, std::uint16_t fallback, const char* what) const {
    const std::uint16_t code = vn_utils::ioErrorCode(error, target_, fallback);
    std::string message = vn_utils::ioErrorText(code);
    // name_ is the caller's spelling, not the resolved target_.
    if (errorText_ == ErrorText::naming)
        message.append(": ").append(what).append(" [").append(name_).append("]");
    throw EInOutError(code, message);
}

namespace vn_savefile {

void saveBytes(const std::string& fileName, std::string_view bytes, TsavingFile::ErrorText errorText) {
    // If write throws, the destructor's discard removes the temporary and the target stays as it
    // was.
    TsavingFile file(fileName, errorText);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

} // namespace vn_savefile
