// App icons drawn with the toolkit: real theme lookup on fixture folders, PNG out, cache.
#include "desktop_entries.h"
#include "features/apps/app_icons.h"
#include "platform/linux/desktop_entry_launcher.h"
#include "running_program.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <fstream>

namespace pallimor {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::writeDesktopEntry;

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this function but not the
// test that called it.
void writeSolidPNG(const fs::path& file, int edge, QColor colour) {
    fs::create_directories(file.parent_path());
    QImage image(edge, edge, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

// Bytes that are not a picture give a null image of size 0 by 0 and no error, so callers check
// isNull() or the size.
QImage decode(const std::string& png) {
    return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
}

class AppIconDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        test::toolkitMainThread();
        // A minimal "hicolor" theme with one 16-pixel icon.
        fs::create_directories(theme / "16x16" / "apps");
        // Theme lookup goes by the folders that index.theme lists under Directories, so the icon
        // has to lie in exactly 16x16/apps to be found.
        std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n"
                                                "[16x16/apps]\nSize=16\nType=Fixed\n";
        // The two pictures differ in colour, which tells which one was drawn, and both are smaller
        // than the 114 pixels asked for, so drawing has to enlarge them.
        writeSolidPNG(theme / "16x16" / "apps" / "pallimor-fixture-blue.png", 16, Qt::blue);
        writeSolidPNG(root.path() / "red.png", 20, Qt::red);
    }
    static QColor centre(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

    // The paths and the painter below are built from this folder, so it must be declared before
    // them.
    TempFolder root;
    fs::path theme = root.path() / "icons" / "hicolor";
    fs::path entries = root.path() / "applications";
    DesktopEntryIcons painter{{{root.path() / "icons"}, {}}};
};

TEST_F(AppIconDrawing, DrawsTheEntrysIconAt114Pixels) {
    struct Case {
        const char* name;
        std::string iconLine;
        QColor centre;
    };
    // Red is reached by an absolute path, blue by a name looked up in the theme. A name with
    // ".png" at its end has to find the same theme icon.
    const std::vector<Case> cases = {
        {"file", "Icon=" + (root.path() / "red.png").string() + "\n", Qt::red},
        {"theme_name", "Icon=pallimor-fixture-blue\n", Qt::blue},
        {"theme_name_with_extension", "Icon=pallimor-fixture-blue.png\n", Qt::blue},
    };
    // One cache serves all the cases; they do not meet in it because each writes an entry file of
    // its own name.
    AppIcons apps(painter, 114);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = writeDesktopEntry(entries, std::string(c.name) + ".desktop", c.name, c.iconLine);
        auto png = apps.icon(entry.string(), 114);
        ASSERT_TRUE(png);
        QImage image = decode(*png);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(114, 114));
        // The centre alone would not prove the scaling: a 20-pixel picture left unscaled in a
        // 114-pixel square covers pixels 47 to 66 and so passes here. The check at (8, 8) would
        // then miss it.
        EXPECT_EQ(centre(image), c.centre) << centre(image).name().toStdString();
        // Scaled up to fill the square, not drawn small in its middle.
        EXPECT_EQ(image.pixelColor(8, 8), c.centre);
    }
}

TEST_F(AppIconDrawing, GenericIconWhenNoneIsNamedOrFound) {
    // No Icon line at all, a name the theme lacks, and a path to a file that is not there.
    for (const char* line : {"", "Icon=no-such-icon-anywhere\n", "Icon=/no/such/file.png\n"}) {
        SCOPED_TRACE(line);
        // The same entry file is rewritten for every case, so a shared cache could answer with the
        // picture of the case before.
        auto entry = writeDesktopEntry(entries, "generic.desktop", "Generic", line);
        AppIcons fresh(painter, 114);  // no cache between cases
        auto png = fresh.icon(entry.string(), 114);
        ASSERT_TRUE(png);
        QImage image = decode(*png);
        EXPECT_EQ(image.size(), QSize(114, 114));
        // What the generic icon looks like is left open; the centre just must not be fully
        // transparent.
        EXPECT_GT(centre(image).alpha(), 0) << "something was drawn";
    }
}

TEST_F(AppIconDrawing, CachedPerPathAndSize) {
    auto entry = writeDesktopEntry(entries, "red.desktop", "Red", "Icon=" + (root.path() / "red.png").string() + "\n");
    AppIcons apps(painter, 114);
    auto first = apps.icon(entry.string(), 114);
    auto large = apps.icon(entry.string(), 256);
    ASSERT_TRUE(first && large);
    EXPECT_EQ(decode(*large).size(), QSize(256, 256));
    // Change what a fresh drawing would show: the cache must not look, for either size.
    writeSolidPNG(root.path() / "red.png", 20, Qt::green);
    // The cache watches the entry, not the picture it names: red.png is green by now, yet the
    // first bytes come back because the entry was not touched.
    EXPECT_EQ(apps.icon(entry.string(), 114), first);
    EXPECT_EQ(apps.icon(entry.string(), 256), large);
    // Size 64 was not asked for before, so it is drawn from the changed file. This also shows that
    // the picture really did change.
    EXPECT_EQ(centre(decode(*apps.icon(entry.string(), 64))), QColor(Qt::green)) << "a new size is drawn anew";
    // A new AppIcons starts empty though it shares the painter, so the cache belongs to AppIcons.
    EXPECT_EQ(centre(decode(*AppIcons(painter, 114).icon(entry.string(), 114))), QColor(Qt::green));

    // The entry itself is edited to name another icon: that one shows, without a restart.
    const auto before = fs::last_write_time(entry);
    writeDesktopEntry(entries, "red.desktop", "Red", "Icon=pallimor-fixture-blue\n");
    fs::last_write_time(entry, before + std::chrono::seconds(1));  // however coarse the file system's clock
    EXPECT_EQ(centre(decode(*apps.icon(entry.string(), 114))), QColor(Qt::blue));
    // The one edit makes the pictures of both sizes stale, not just that of the size asked for
    // first.
    EXPECT_EQ(centre(decode(*apps.icon(entry.string(), 256))), QColor(Qt::blue));
}

TEST_F(AppIconDrawing, OtherSizesStayWithinTheirBudgetTheKeptSizeStays) {
    auto entry = writeDesktopEntry(entries, "red.desktop", "Red", "Icon=" + (root.path() / "red.png").string() + "\n");
    AppIcons apps(painter, 114, /*budgetBytes=*/1);  // any second picture of another size overflows
    // Size 114 is the one named in the constructor, so this picture is kept whatever the budget
    // says.
    auto kept = apps.icon(entry.string(), 114);
    auto small = apps.icon(entry.string(), 32);
    ASSERT_TRUE(kept && small);
    // From here the colour tells the source: red comes from the cache, green is a new drawing.
    writeSolidPNG(root.path() / "red.png", 20, Qt::green);
    apps.icon(entry.string(), 48);  // overflows: the 32-pixel picture is dropped
    EXPECT_EQ(centre(decode(*apps.icon(entry.string(), 32))), QColor(Qt::green));
    EXPECT_EQ(apps.icon(entry.string(), 114), kept);
}

TEST(RequestedIconSize, WholeNumbersClampedAndSnappedUpToASteps) {
    struct Case {
        const char* text;
        std::optional<int> size;
    };
    // 33 goes up to 48 and 100 to 128, not to the nearer 96. Values below 32 or above 512 are
    // clamped, even one of twenty digits that fits no 64-bit integer. Text that is not wholly a
    // number gives no size; a minus sign is accepted, a plus sign is not.
    const Case cases[] = {
        {"32", 32},   {"33", 48},    {"96", 96},     {"100", 128},  {"342", 384}, {"512", 512},
        {"1", 32},    {"0", 32},     {"-40", 32},    {"513", 512},  {"99999999999999999999", 512},
        {"", std::nullopt}, {"abc", std::nullopt}, {"64px", std::nullopt}, {"6 4", std::nullopt},
        {"+64", std::nullopt}, {"64.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(requestedIconSize(c.text), c.size);
    }
}

}  // namespace
}  // namespace pallimor
