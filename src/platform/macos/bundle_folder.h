#pragma once
// A folder of application bundles: each "Name.app" entry is the application "Name".

#include "features/apps/app_folder.h"

namespace pallimor {

class BundleFolder final : public AppFolder {
public:
    explicit BundleFolder(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const override { return path_; }
    // Entries ending in ".app" exactly (case counts) with something before it.
    std::vector<AppRecord> scan() const override;

private:
    std::filesystem::path path_;
};

}  // namespace pallimor
