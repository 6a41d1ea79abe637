/*
 * Keeps a recording on disk under a random name while it is needed. write() creates the file and
 * fills it, or removes it again on failure. The object does not delete its file when destroyed:
 * the holder calls remove(), and removeLeftovers() collects what an earlier run left, recognising
 * it by the name pattern write() uses.
 */
#include "features/voice_notes/recording_file.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pallimor {

std::string newUUID() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), int(b.size())) != 1) {
        // The generator never fails once seeded; a name still has to be unique enough.
        for (auto& byte : b) byte = static_cast<unsigned char>(std::rand());
    }
    // Only the upper half of the byte is replaced: 0xAB becomes 0x4B.
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // the RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::optional<RecordingFile> RecordingFile::write(const std::filesystem::path& folder, std::string_view bytes) {
    RecordingFile file(folder / ("zevo-note-" + newUUID() + ".wav"));
    // Never follows or reuses a file someone else put there.
    int fd = ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    bool ok = true;
    // write() may take fewer bytes than asked, so the loop goes on from what is done.
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure, so the loop cannot spin without progress.
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // close() stands first so that it runs even after a failed write; its own failure also spoils
    // the file.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        file.remove();
        return std::nullopt;
    }
    return file;
}

size_t RecordingFile::removeLeftovers(const std::filesystem::path& folder) {
    size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // 10 for the prefix, 36 for the UUID and 4 for the suffix: only names of exactly 50
        // characters pass.
        if (!name.starts_with("zevo-note-") || !name.ends_with(".wav") || name.size() != 10 + 36 + 4) continue;
        struct stat status {};
        // lstat: a link is never followed, and another user's file is left alone.
        if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

void RecordingFile::remove() const {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace pallimor
