#include "platform/linux/link_counters.h"

#include "core/lan_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

namespace pallimor {

namespace {

// Reads a decimal number after any blanks and moves `text` past it.
std::optional<uint64_t> nextNumber(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

}  // namespace

// After two heading lines, one line per interface: "  name: rx-bytes rx-packets … (8
// receive columns) tx-bytes …".
std::optional<ByteCounters> sumLanCounters(std::string_view text) {
    ByteCounters sum;
    bool any = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // a heading
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        std::string_view fields = line.substr(colon + 1);
        auto rx = nextNumber(fields);
        for (int column = 0; rx && column < 7; ++column)
            if (!nextNumber(fields)) rx.reset();
        auto tx = rx ? nextNumber(fields) : std::nullopt;
        if (!tx) continue;
        any = true;
        if (!isLanInterface(name)) continue;
        sum.rx += *rx;
        sum.tx += *tx;
    }
    if (!any) return std::nullopt;
    return sum;
}

LinkCounters::LinkCounters(std::filesystem::path file) : file_(std::move(file)) {
    buffer_.resize(4096);
}

LinkCounters::~LinkCounters() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<ByteCounters> LinkCounters::read() const {
    if (fd_ < 0) fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::nullopt;
    // The kernel makes the text anew on every read from the start; a buffer it fills may
    // have cut it short, so it grows (once, in practice) until the whole text fits.
    for (;;) {
        ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), 0);
        if (got < 0) {
            ::close(fd_);
            fd_ = -1;
            return std::nullopt;
        }
        if (static_cast<size_t>(got) < buffer_.size()) return sumLanCounters(std::string_view(buffer_.data(), static_cast<size_t>(got)));
        buffer_.resize(buffer_.size() * 2);
    }
}

}  // namespace pallimor
