/*
 * Reads and replaces whole files, clears up after interrupted saves, and finds the home and
 * temporary folders. Saving goes through a temporary file whose name starts with a prefix built
 * from the target's name; the cleanup builds the same prefix to recognise leftovers, so the two
 * must change together. Failures come back as error codes or empty results.
 */
#include "core/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

namespace pallimor {

namespace fs = std::filesystem;

std::optional<std::string> readFile(const fs::path& path) {
    std::error_code ignored;
    return readFile(path, ignored);
}

std::optional<std::string> readFile(const fs::path& path, std::error_code& error) {
    error.clear();
    // Opened without waiting (a FIFO put in a file's place would otherwise hold the caller
    // until a writer came), and read only when it is a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    // Zeroed so that the mode test below has a defined value to read when fstat itself fails.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error.assign(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, std::generic_category());
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is not an error; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error.assign(errno, std::generic_category());
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// ".launcher.json." for launcher.json: the start of its temporaries' names.
static std::string temporaryNamePrefix(const fs::path& path) { return "." + path.filename().string() + "."; }

// The order matters: the mode is set before any bytes go in, and the data is flushed before the
// rename. On failure before the rename the temporary is removed and the target keeps its old
// content.
std::error_code writeFileAtomically(const fs::path& path, std::string_view bytes, fs::perms mode) {
    std::error_code ec;
    // The error is not looked at here: if the folder could not be made, mkstemp fails next and
    // reports it.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::string temp = (path.parent_path() / (temporaryNamePrefix(path) + "XXXXXX")).string();
    // mkstemp writes the chosen characters into the string itself, so from here on it holds the
    // real name.
    int fd = mkstemp(temp.data());  // created 0600
    if (fd < 0) return {errno, std::generic_category()};
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::error_code(err, std::generic_category());
    };
    // fchmod ignores the process's umask, so the file gets exactly the mode asked for.
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno);
    // A write may take only part of the data: if 4096 of 10000 bytes went, the next round starts
    // at 4096 with 5904 left.
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<size_t>(n);
    }
    // Without this flush a power cut after the rename could leave the target's name on a file
    // whose data never reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return {errno, std::generic_category()};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        int err = errno;
        ::unlink(temp.c_str());
        return {err, std::generic_category()};
    }
    // The rename lives in the folder: without this a power cut may still undo it.
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new content is already in place, so a failure to flush the folder is not
    // reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

size_t removeStaleTemporaries(const fs::path& folder, const std::vector<std::string>& names,
                              std::chrono::seconds olderThan) {
    size_t removed = 0;
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    // A folder that cannot be opened or read further ends the loop, and the count so far is
    // returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        for (const auto& name : names) {
            // For launcher.json the prefix has 15 characters, so only names of exactly 21 that
            // begin with it are considered.
            std::string prefix = temporaryNamePrefix(name);
            // mkstemp's six characters after the prefix, and nothing else.
            if (!entry.starts_with(prefix) || entry.size() != prefix.size() + 6) continue;
            std::error_code fileError;
            // is_regular_file follows links, so the second test is what keeps a symbolic link from
            // being removed.
            if (!it->is_regular_file(fileError) || it->is_symlink(fileError)) continue;
            auto written = it->last_write_time(fileError);
            // A file whose time cannot be read, or lies in the future, is kept as well.
            if (fileError || now - written < olderThan) continue;  // a save may be under way
            if (fs::remove(it->path(), fileError)) ++removed;
        }
    }
    return removed;
}

fs::path homeFolder() {
    // An empty HOME counts as unset, and the password database is asked instead.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::current_path();
}

fs::path temporaryFolder() {
    std::error_code error;
    if (const char* folder = std::getenv("TMPDIR"); folder && *folder && fs::is_directory(folder, error)) return folder;
    return "/tmp";
}

}  // namespace pallimor
