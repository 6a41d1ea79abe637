/*
 * Saves each note as a new Markdown file in one folder, and opens that folder on request. add()
 * makes the folder, writes the text to a temporary file in it, then links that file to a name
 * noteFileStem() builds from the clock and the text, trying numbered names until one is free. A
 * returned string is the reason for a failure; nullopt means the note was saved.
 */
#include "platform/linux/markdown_notes.h"

#include "features/voice_notes/note_markdown.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pallimor {

namespace {

constexpr int kTitleWords = 6;
constexpr size_t kTitleBytes = 60;

// Letters (any script: bytes above 127 belong to UTF-8 letters), digits and a few
// marks that read well in a name; everything else ends the word.
bool keeps(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '\'' || c == '-' || c == '&'; }

std::optional<std::string> writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        // A write may take only part of the text, so each pass goes on from `done`; an interrupted
        // one is repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string(std::strerror(errno));
        done += size_t(n);
    }
    // Flushed before add() links the real name, so a full disk or a write error noticed late still
    // fails the note.
    if (::fsync(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::string failed(const std::string& why) { return "Could not save the note: " + why; }

}  // namespace

std::string noteFileStem(const std::string& text, std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);

    std::string title, word;
    int words = 0;
    // A word that would take the title past 60 bytes, its space included, is dropped, though a
    // shorter one after it may still fit; after six words the rest are dropped. "Milk, eggs" ends
    // a word at the comma and again at the blank, where the empty word adds nothing: " Milk eggs".
    auto endWord = [&] {
        if (word.empty() || words == kTitleWords || title.size() + word.size() + 1 > kTitleBytes) return word.clear();
        title += ' ' + word;
        ++words;
        word.clear();
    };
    for (unsigned char c : text) {
        if (keeps(c))
            word += char(c);
        else
            endWord();
    }
    endWord();
    return stamp + title;
}

MarkdownNotes::MarkdownNotes(fs::path folder, Opener opener, Clock clock)
    : folder_(std::move(folder)), opener_(std::move(opener)), clock_(std::move(clock)) {}

std::optional<std::string> MarkdownNotes::add(const std::string& text) {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) return failed(error.message());

    // Written whole under a hidden name, then linked to its real name: link() never
    // replaces a file, so two notes of the same second each get their own.
    std::string temporary = (folder_ / ".note.XXXXXX").string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    ::fchmod(fd, 0644);
    auto writeError = writeAll(fd, noteMarkdown(text));
    ::close(fd);
    if (writeError) {
        ::unlink(temporary.c_str());
        return failed(*writeError);
    }
    const std::string stem = noteFileStem(text, clock_());
    std::optional<std::string> result = failed("too many notes with the same name");
    // The first try is the bare stem, then "stem 2" up to "stem 999". Only a taken name leads to
    // the next try; another error ends the search.
    for (int n = 1; n < 1000; ++n) {
        fs::path name = folder_ / (stem + (n == 1 ? "" : " " + std::to_string(n)) + ".md");
        if (::link(temporary.c_str(), name.c_str()) == 0) {
            result = std::nullopt;
            break;
        }
        if (errno != EEXIST) {
            result = failed(std::strerror(errno));
            break;
        }
    }
    ::unlink(temporary.c_str());
    return result;
}

Result<void> MarkdownNotes::open() {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) return Error{"Cannot make the notes folder " + folder_.string() + ": " + error.message(), error};
    return opener_(folder_);
}

}  // namespace pallimor
