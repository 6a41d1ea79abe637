#pragma once
// A folder of desktop entries: each "id.desktop" file that is an application to show is
// listed under its Name=.

#include "features/apps/app_folder.h"

namespace pallimor {

class DesktopEntryFolder final : public AppFolder {
public:
    explicit DesktopEntryFolder(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const override { return path_; }
    std::vector<AppRecord> scan() const override;

private:
    std::filesystem::path path_;
};

}  // namespace pallimor
