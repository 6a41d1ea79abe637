// Which artwork the MPRIS backend takes from a player's URL: downloads for the web, and
// local files only when they are pictures within the bound.
#include "platform/linux/mpris_rules.h"

#include "running_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace pallimor {
namespace {

TEST(MprisArtwork, LocalFilesOnlyWhenTheyArePicturesWithinTheBound) {
    test::TempFolder folder;
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "picture";
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder.path() / name, std::ios::binary) << bytes;
        return (folder.path() / name).string();
    };
    auto cover = write("cover art.png", png);
    auto text = write("notes.txt", "secret: not a picture\n");
    auto big = write("big.png", png + std::string(200, 'x'));
    auto empty = write("empty.png", "");
    auto fifo = (folder.path() / "fifo.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    MprisArtwork artwork({.maxBytes = 100});
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"file://" + folder.path().string() + "/cover%20art.png", png},
        {"file://localhost" + folder.path().string() + "/cover%20art.png", png},
        {"FILE://" + folder.path().string() + "/cover%20art.png", png},
        {"file://" + text, std::nullopt},   // not a picture: never served
        {"file://" + big, std::nullopt},    // past the bound
        {"file://" + empty, std::nullopt},
        {"file://" + fifo, std::nullopt},   // must not wait for a writer
        {"file://" + folder.path().string(), std::nullopt},  // a folder
        {"file://" + folder.path().string() + "/missing.png", std::nullopt},
        {"file:relative.png", std::nullopt},
        {"https://i.scdn.co/image/ab67", std::nullopt},  // downloaded, not read here
        {"", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(artwork.local(url), expected) << url;

    EXPECT_EQ(artwork.download("https://i.scdn.co/image/ab67"), "https://i.scdn.co/image/ab67");
    EXPECT_EQ(artwork.download("HTTP://example.test/a.jpg"), "HTTP://example.test/a.jpg");
    for (const char* url : {"file:///etc/passwd", "data:image/png;base64,AAAA", "ftp://example.test/a.jpg", ""})
        EXPECT_FALSE(artwork.download(url)) << url;
    // What a download brings is kept only when it is a picture.
    EXPECT_TRUE(artwork.keepsDownload(png));
    EXPECT_TRUE(artwork.keepsDownload("\xFF\xD8\xFF\xE0 jpeg"));
    EXPECT_FALSE(artwork.keepsDownload("{\"secret\": \"token\"}"));
    EXPECT_FALSE(artwork.keepsDownload(""));
}

}  // namespace
}  // namespace pallimor
