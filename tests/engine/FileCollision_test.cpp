#include "engine/FileCollision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/TextUtil.h"
#include "engine/ChunkFiles.h"
#include "support/FileFixtures.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// Pairs of files, each a folder (below a scratch folder holding "downloads", a link "link" to it
// and "other") and a name: whether a download or removal of one would touch the other's bytes.
TEST(FileCollisionTest, FilesMeetWhereTheFileSystemPutsThemInOnePlace) {
    TempDir dir;
    fs::create_directories(dir.Path() / "downloads/common");
    fs::create_directories(dir.Path() / "other");
    fs::create_directory_symlink(dir.Path() / "downloads", dir.Path() / "link");
    const std::string root = dir.Path().string();
    const struct Case {
        const char* title;
        std::string folderA;
        std::u16string nameA;
        std::string folderB;
        std::u16string nameB;
        bool collide;
    } cases[] = {
        {"one path", "/downloads/", u"common/setup.bin", "/downloads/", u"common/setup.bin", true},
        {"doubled and back slashes in the folder", "/downloads/", u"common/setup.bin",
         "\\downloads\\\\", u"common/setup.bin", true},
        {"a folder through a link", "/downloads/", u"common/setup.bin", "/link/",
         u"common/setup.bin", true},
        {"a folder through . and ..", "/downloads/", u"common/setup.bin", "/other/../downloads/./",
         u"common/setup.bin", true},
        {"a folder within the other's name", "/downloads/", u"common/setup.bin",
         "/downloads/common/", u"setup.bin", true},
        {"not yet made, spelt alike", "/new/", u"a/b.bin", "/new//", u"a/b.bin", true},
        {"a file where the other needs a folder", "/downloads/", u"common", "/downloads/",
         u"common/setup.bin", true},
        {"one's name is the other's chunk file", "/downloads/", u"setup.bin", "/downloads/",
         u"setup.bin.chunk12", true},
        {"one's name is the other's partial chunk", "/downloads/", u"setup.bin.chunk0_downloading",
         "/downloads/", u"setup.bin", true},
        {"one's name is the other's half-joined file", "/downloads/", u"setup.bin.joining",
         "/downloads/", u"setup.bin", true},
        {"other folders", "/downloads/", u"common/setup.bin", "/other/", u"common/setup.bin",
         false},
        {"other names in one folder", "/downloads/", u"common/setup.bin", "/downloads/",
         u"common/setup.bin2", false},
        {"a longer name that is no work file", "/downloads/", u"setup.bin", "/downloads/",
         u"setup.bin.chunkX", false},
        {"letter case differs", "/downloads/", u"common/Setup.bin", "/downloads/",
         u"common/setup.bin", false},
        {"an unsafe name meets nothing", "/downloads/", u"../downloads/common/setup.bin",
         "/downloads/", u"common/setup.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string a = ResolvedFilePath(Utf8ToWide(root + c.folderA), c.nameA);
        const std::string b = ResolvedFilePath(Utf8ToWide(root + c.folderB), c.nameB);
        EXPECT_EQ(ResolvedPathsCollide(a, b), c.collide) << a << " / " << b;
        EXPECT_EQ(ResolvedPathsCollide(b, a), c.collide) << a << " / " << b;
    }
}

TEST(FileCollisionTest, EachGameHasAnIndexFolderOfItsOwn) {
    EXPECT_EQ(GameIndexFolder(u"/d/", u"demo-game"), u"/d/.indexes/demo-game/");
    EXPECT_EQ(GameIndexFolder(u"/d/", u"a.b_c"), u"/d/.indexes/a.b_c/");
    EXPECT_EQ(GameIndexName(u"demo-game", u"setup/x.bin"), u".indexes/demo-game/setup/x.bin");
    // Names that would not stay one folder of their own.
    for (const std::u16string game : {u"", u".", u"..", u".hidden", u"a/b", u"a\\b", u"../x"}) {
        EXPECT_EQ(GameIndexFolder(u"/d/", game), u"") << WideToUtf8(game);
        EXPECT_EQ(GameIndexName(game, u"x.bin"), u"") << WideToUtf8(game);
    }
}

}  // namespace
