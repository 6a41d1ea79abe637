#include "features/now_playing/artwork_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pallimor {

std::optional<std::string> readArtworkFile(const std::filesystem::path& path, size_t maxBytes) {
    // Non-blocking open: a named pipe put where a cover should be must not hang the queue.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && size_t(info.st_size) <= maxBytes) {
        std::string data(size_t(info.st_size), '\0');
        size_t got = 0;
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        // A file that shrank meanwhile gives what it still had.
        data.resize(got);
        if (!data.empty()) bytes = std::move(data);
    }
    ::close(fd);
    return bytes;
}

bool looksLikePicture(std::string_view bytes) {
    auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a") ||
           (starts("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") || starts("BM");
}

}  // namespace pallimor
