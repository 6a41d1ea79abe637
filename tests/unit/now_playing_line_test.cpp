// Reading the players' nine fields, and turning MPRIS properties into them.
#include "features/now_playing/artwork_file.h"
#include "features/now_playing/now_playing_routes.h"
#include "features/now_playing/now_playing_line.h"
#include "platform/linux/mpris_rules.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

namespace pallimor {
namespace {

using Json = nlohmann::ordered_json;

// One row gives the raw text for parseNowPlaying and what must come back. When snapshot is empty
// the text has to be refused as a whole, and artURL is then not compared.
struct LineCase {
    const char* name;
    std::string text;
    std::optional<Json> snapshot;  // nothing: no player answered
    std::string artURL;
};

// Tabs split the text into app, state, title, artist, album, duration, position, artwork URL and
// id, and nothing but position says which is which. In the row with a tab in its title, "Album"
// therefore lands in duration and reads as 0, "100" becomes the position, "3" the artwork URL, the
// empty ninth piece the id, and the tenth piece is dropped.
TEST(NowPlayingLine, FieldsByPosition) {
    const LineCase cases[] = {
        {"nine fields",
         "Spotify\tplaying\tSo What\tMiles Davis\tKind of Blue\t562.2\t12.5\thttps://i.scdn.co/image/ab67\tspotify:track:4vLYewWIvqHfKtJDk8c8tq\n",
         Json{{"app", "Spotify"}, {"playing", true}, {"title", "So What"}, {"artist", "Miles Davis"}, {"album", "Kind of Blue"},
              {"duration", 562.2}, {"position", 12.5}, {"id", "spotify:track:4vLYewWIvqHfKtJDk8c8tq"}},
         "https://i.scdn.co/image/ab67"},
        {"a tab in the title shifts the later fields",
         "Music\tplaying\tTab\tSong\tArtist\tAlbum\t100\t3\t\tABCDEF0123456789",
         Json{{"app", "Music"}, {"playing", true}, {"title", "Tab"}, {"artist", "Song"}, {"album", "Artist"},
              {"duration", 0.0}, {"position", 100.0}, {"id", ""}},
         "3"},
        {"decimal commas", "Music\tplaying\tT\tA\tB\t215,4\t46,742000579834\t\tID1",
         Json{{"app", "Music"}, {"playing", true}, {"title", "T"}, {"artist", "A"}, {"album", "B"},
              {"duration", 215.4}, {"position", 46.742000579834}, {"id", "ID1"}},
         ""},
        {"placeholders for numbers, a paused player",
         "Spotify\tpaused\tT\tA\tB\tmissing value\t 12\tmissing value\tspotify:track:x",
         Json{{"app", "Spotify"}, {"playing", false}, {"title", "T"}, {"artist", "A"}, {"album", "B"},
              {"duration", 0.0}, {"position", 0.0}, {"id", "spotify:track:x"}},
         "missing value"},
        {"only \"playing\" plays", "Spotify\tPlaying\t\t\t\t1e2\t-0\t\tid",
         Json{{"app", "Spotify"}, {"playing", false}, {"title", ""}, {"artist", ""}, {"album", ""},
              {"duration", 100.0}, {"position", -0.0}, {"id", "id"}},
         ""},
        {"eight fields", "Spotify\tplaying\tT\tA\tB\t1\t2\turl\n", std::nullopt, ""},
        {"blank output", " \n\t\n", std::nullopt, ""},
        {"empty output", "", std::nullopt, ""},
        {"not UTF-8", "Spotify\tplaying\tT\xC3\tA\tB\t1\t2\t\tid", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = parseNowPlaying(c.text);
        // This must be an ASSERT, because the comparisons below dereference both sides. It ends
        // the whole test at the first mismatch, so later rows do not run.
        ASSERT_EQ(line.has_value(), c.snapshot.has_value());
        if (!line) continue;
        // The doubles are compared exactly, so "215,4" must parse to the same value as the literal
        // 215.4. Zero equals negative zero, so the sign in the "-0" row is not checked.
        EXPECT_EQ(line->snapshot, *c.snapshot);
        EXPECT_EQ(line->artURL, c.artURL);
        // The id and app are also kept outside the snapshot, and the two copies must agree.
        EXPECT_EQ(line->id, (*c.snapshot)["id"]);
        EXPECT_EQ(line->app, (*c.snapshot)["app"]);
    }
}

// A comma or a point may mark the decimals, but the whole text must be one finite number. Trailing
// letters, a leading space or a second comma give 0 instead of a partial value, and so do "inf"
// and "nan", which JSON cannot express as numbers.
TEST(NowPlayingLine, SecondsAreNumbersInTheCLocaleOrZero) {
    const std::pair<const char*, double> cases[] = {{"215,4", 215.4}, {"215.4", 215.4}, {"0", 0},       {"", 0},
                                                    {"abc", 0},       {"12abc", 0},     {" 12", 0},     {"1,2,3", 0},
                                                    {"inf", 0},       {"nan", 0},       {"3.25", 3.25}, {"221400", 221400}};
    for (auto [text, seconds] : cases) EXPECT_DOUBLE_EQ(parseSeconds(text), seconds) << text;
}

// A player's properties as D-Bus carries them, written in GVariant's text form.
MprisPlayer playerWith(const std::string& name, const char* properties, PlayerMotion& motion,
                       std::chrono::steady_clock::time_point now) {
    // The fields after the two names start empty, so whatever a test later finds in them came from
    // the properties.
    MprisPlayer player{name, name, "", "", "", "", "", "", "", ""};
    GVariant* parsed = g_variant_parse(G_VARIANT_TYPE_VARDICT, properties, nullptr, nullptr, nullptr);
    EXPECT_NE(parsed, nullptr) << properties;
    // The motion is filled in alongside the player, and the caller has to keep it: positionAt
    // needs both, with times from the same clock as `now`.
    applyPlayerProperties(player, motion, parsed, now);
    // g_variant_parse hands over a reference that the caller must drop. It returns null when the
    // text does not parse, hence the check.
    if (parsed) g_variant_unref(parsed);
    return player;
}

// Each player goes from D-Bus properties to a record, then to the tab-separated text, then back
// through parseNowPlaying, so writer and reader are checked against each other. Times are offsets
// from one captured `now`, which keeps the positions exact without sleeping.
TEST(MprisRecords, PropertiesBecomeTheNineFields) {
    const auto now = std::chrono::steady_clock::now();
    PlayerMotion spotifyMotion, chromiumMotion;
    auto spotify = playerWith("spotify",
                              "{'PlaybackStatus': <'Paused'>, 'Position': <int64 1401281>, 'Metadata': <{"
                              "'xesam:title': <'Title'>, 'xesam:artist': <['Artist', 'Guest']>, 'xesam:album': <'Album'>,"
                              "'mpris:length': <uint64 205090000>, 'mpris:artUrl': <'https://i.scdn.co/image/ab67'>,"
                              "'mpris:trackid': <objectpath '/com/spotify/track/2Foc5Q5nqNiosCNqttzHof'>}>}",
                              spotifyMotion, now);
    // No Position is given, so the position counts from 0: three seconds at rate 2.0 make
    // 6,000,000 microseconds, read back as 6.0 seconds.
    auto chromium = playerWith("chromium",
                               "{'PlaybackStatus': <'Playing'>, 'Rate': <2.0>, 'Metadata': <{"
                               "'xesam:title': <'Line\nfeed\tand tab'>, 'xesam:artist': <int32 7>}>}",
                               chromiumMotion, now);
    EXPECT_EQ(spotify.artist, "Artist, Guest");
    EXPECT_EQ(spotify.trackID, "/com/spotify/track/2Foc5Q5nqNiosCNqttzHof");
    EXPECT_EQ(chromium.artist, "") << "a value of the wrong type is passed over";

    // Printed as the nine fields: a tab or line feed in a title moves nothing.
    chromium.position = std::to_string(positionAt(chromium, chromiumMotion, now + std::chrono::seconds(3)));
    auto line = parseNowPlaying(nowPlayingFields(chromium));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->snapshot["title"], "Line feed and tab");
    EXPECT_EQ(line->snapshot["playing"], true);
    EXPECT_EQ(line->snapshot["duration"], 0.0);  // no length given
    EXPECT_DOUBLE_EQ(line->snapshot["position"].get<double>(), 6.0) << "three seconds at twice the speed";
    EXPECT_EQ(line->app, "chromium");

    // Paused, the position stays where the player said.
    spotify.position = std::to_string(positionAt(spotify, spotifyMotion, now + std::chrono::seconds(10)));
    auto paused = parseNowPlaying(nowPlayingFields(spotify));
    ASSERT_TRUE(paused);
    EXPECT_DOUBLE_EQ(paused->snapshot["duration"].get<double>(), 205.09);  // microseconds to seconds
    EXPECT_DOUBLE_EQ(paused->snapshot["position"].get<double>(), 1.401281);
    EXPECT_EQ(paused->snapshot["playing"], false);
    EXPECT_EQ(paused->artURL, "https://i.scdn.co/image/ab67");
    // The id is searched for the track id, not compared with it, because it has to carry more than
    // that to tell tracks with a shared track id apart.
    EXPECT_NE(paused->id.find("/com/spotify/track/2Foc5Q5nqNiosCNqttzHof"), std::string::npos);

    // Playing on from a new status: the position moves from where it was, and never past
    // the track's end.
    GVariant* playing = g_variant_parse(G_VARIANT_TYPE_VARDICT, "{'PlaybackStatus': <'Playing'>}", nullptr, nullptr, nullptr);
    // This update carries only the status, so the length, the track id and the position reached so
    // far must survive it. Time spent paused does not count: movement starts at the tenth second,
    // and two seconds later the position is 1,401,281 + 2,000,000 = 3,401,281 microseconds.
    applyPlayerProperties(spotify, spotifyMotion, playing, now + std::chrono::seconds(10));
    g_variant_unref(playing);
    EXPECT_EQ(positionAt(spotify, spotifyMotion, now + std::chrono::seconds(12)), 1401281 + 2000000);
    // An hour would add 3,600,000,000 microseconds, so the result stops at the track's length of
    // 205,090,000.
    EXPECT_EQ(positionAt(spotify, spotifyMotion, now + std::chrono::hours(1)), 205090000);
}

TEST(MprisRecords, TracksThatShareATrackIdStillDiffer) {
    // Firefox gives every track the same id; the cover must still follow the track.
    MprisPlayer first{"firefox", "firefox.instance_1_60", "Playing", "One", "", "", "", "0",
                      "file:///home/user/.mozilla/firefox/firefox-mpris/1.png", "/org/mpris/MediaPlayer2/firefox"};
    MprisPlayer second = first;
    // Only the title and the artwork URL change. The track id stays the same, so the difference in
    // the final ids has to come from one of these two.
    second.title = "Two";
    second.artURL = "file:///home/user/.mozilla/firefox/firefox-mpris/2.png";
    EXPECT_NE(parseNowPlaying(nowPlayingFields(first))->id, parseNowPlaying(nowPlayingFields(second))->id);
}

// A stopped player without a title is passed over before the order of preference applies. Spotify
// is matched by its full name: "Spot" gains nothing over an earlier "mpd".
TEST(MprisRecords, PlayingWinsThenSpotifyThenTheFirst) {
    // The title defaults to "T" so that a row has a track unless it passes an empty title on
    // purpose.
    auto player = [](std::string name, std::string status, std::string title = "T") {
        return MprisPlayer{name, name, status, title, "", "", "", "", "", ""};
    };
    struct Case {
        const char* name;
        std::vector<MprisPlayer> players;
        std::string chosen;  // empty: none
    } cases[] = {
        {"a playing player wins over Spotify", {player("spotify", "Paused"), player("mpv", "Playing")}, "mpv"},
        {"Spotify when none plays", {player("mpd", "Paused"), player("Spotify", "Stopped")}, "Spotify"},
        {"else the first listed", {player("mpd", "Paused"), player("Spot", "Paused")}, "mpd"},
        {"the first of two playing", {player("vlc", "Playing"), player("mpv", "Playing")}, "vlc"},
        {"no players", {}, ""},
        {"an idle player has no track", {player("mpv", "Stopped", ""), player("vlc", "Paused")}, "vlc"},
        {"only idle players", {player("mpv", "Stopped", "")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choosePlayer(c.players);
        EXPECT_EQ(chosen ? chosen->name : std::string(), c.chosen);
    }
}

// artworkType answers image/jpeg for bytes it does not know, so its result does not show that the
// data is a picture. That question belongs to looksLikePicture, which refuses unknown and empty
// data.
TEST(Artwork, PictureSignaturesAndTheirTypes) {
    EXPECT_EQ(artworkType("\xFF\xD8\xFF\xE0rest"), "image/jpeg");
    EXPECT_EQ(artworkType("\x89PNG\r\n\x1A\nrest"), "image/png");
    EXPECT_EQ(artworkType("GIF89a"), "image/gif");
    // The length of 16 is given explicitly because the size field holds zero bytes. Taken as a C
    // string, the data would end after five bytes, before "WEBP".
    EXPECT_EQ(artworkType(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(artworkType("unknown"), "image/jpeg");
    EXPECT_TRUE(looksLikePicture("\xFF\xD8\xFF\xDB"));
    EXPECT_TRUE(looksLikePicture("\x89PNG\r\n\x1A\n"));
    EXPECT_FALSE(looksLikePicture("root:x:0:0:root:/root:/bin/bash\n"));
    EXPECT_FALSE(looksLikePicture(""));
}

}  // namespace
}  // namespace pallimor
