#include "features/account/session_file.h"

#include "core/files.h"
#include "core/text.h"

namespace pallimor {

// Where an earlier version could have kept the token elsewhere there would be a migration
// here; on this system the file has always been the only place.
std::optional<std::string> SessionFile::read() {
    std::lock_guard lock(mutex_);
    if (loaded_) return cached_;
    loaded_ = true;
    auto text = readFile(file_);
    cached_ = text && isValidUtf8(*text) ? std::optional(trimmed(*text)) : std::nullopt;
    if (cached_ && cached_->empty()) cached_.reset();
    return cached_;
}

void SessionFile::save(const std::string& token) {
    std::lock_guard lock(mutex_);
    cached_ = token;
    loaded_ = true;
    (void)writeFileAtomically(file_, token, std::filesystem::perms(0600));
}

void SessionFile::remove() {
    std::lock_guard lock(mutex_);
    cached_.reset();
    loaded_ = true;
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

}  // namespace pallimor
