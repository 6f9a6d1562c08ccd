// Pictures for people to look at, on a real X display (Xvfb, see tests/CMakeLists.txt), saved as
// PNGs under the build folder: the running window against the local test store, with one game
// completed, one failed, one downloading and one waiting; the window while a damaged game is
// verified and mended; and the settings dialog.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/RowView.h"
#include "controls/ProgressItem.h"
#include "controls/ProgressListView.h"
#include "core/NormalisePath.h"
#include "core/TextUtil.h"
#include "support/FileFixtures.h"
#include "support/WindowFixture.h"
#include "ui/CSettingsDlg.h"

namespace {

// Where a picture named `name` goes: beside the window's, with the scale of a high-density run
// (QT_SCALE_FACTOR=2) in its name.
std::filesystem::path PicturePath(const std::string& name) {
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    std::filesystem::path out = VELK_SCREENSHOT_PATH;
    out.replace_filename(name);
    if (scale != nullptr && std::string(scale) != "1") {
        out.replace_filename(out.stem().string() + "-" + scale + "x" + out.extension().string());
    }
    std::filesystem::create_directories(out.parent_path());
    return out;
}

class WindowScreenshotTest : public ::testing::Test, public WindowFixture {};

TEST_F(WindowScreenshotTest, RunningWindowWithFourGames) {
    StoreSignIn();
    // A small game whose first chunk never matches its digest: it ends failed.
    store.AddGame(R"({"name":"broken-game","title":"Broken Game","owned":true,"files":[{"id":0,)"
                  R"("path":"broken/setup.bin","size":90000,"seed":"broken/0","chunk_size":65536,)"
                  R"("timestamp":"1714557700"}]})");
    store.SetFault(R"({"server":"cdn","path":"/secure/broken-game/broken/setup.bin.crc",)"
                   R"("fail_next":-1,"wrong_chunk":0})");
    // Slow enough to be caught mid-way.
    store.SetFault(R"({"server":"cdn","path_prefix":"/secure/demo-game/","fail_next":-1,)"
                   R"("rate":250000})");

    CVelkDownloaderDlg& window = StartWindow({"velkdownloader://single-file-game"});
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(ItemReaches(u"single-file-game", ItemState::Completed));
    ASSERT_EQ(Lifecycle().AddItemFromUrl(u"broken-game"), ItemLifecycle::AddResult::Added);
    ASSERT_TRUE(ItemReaches(u"broken-game", ItemState::Failed, std::chrono::seconds(60)));
    ASSERT_EQ(Lifecycle().AddItemFromUrl(u"demo-game"), ItemLifecycle::AddResult::Added);
    ASSERT_TRUE(ItemReaches(u"demo-game", ItemState::Downloading));
    ASSERT_EQ(Lifecycle().AddItemFromUrl(u"showcase-game"), ItemLifecycle::AddResult::Added);
    ASSERT_TRUE(PumpUntil([&] {
        const DownloadInfo* waiting = Lifecycle().FindItem(u"showcase-game");
        return waiting != nullptr && waiting->detailsReceived;
    }));
    // Some progress on the bar, and the speed in the status bar.
    PumpFor(std::chrono::milliseconds(2500));

    const std::vector<std::pair<std::u16string, ItemState>> expected = {
        {u"single-file-game", ItemState::Completed},
        {u"broken-game", ItemState::Failed},
        {u"demo-game", ItemState::Downloading},
        {u"showcase-game", ItemState::Paused},
    };
    for (const auto& [name, state] : expected) {
        const DownloadInfo* item = Lifecycle().FindItem(name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->state, state) << WideToUtf8(name);
    }
    EXPECT_EQ(window.List()->RowCount(), 4);

    window.raise();
    window.activateWindow();
    PumpFor(std::chrono::milliseconds(300));
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    ASSERT_FALSE(shot.isNull());
    const QImage image = shot.toImage();
    EXPECT_EQ(image.size(), window.size() * window.devicePixelRatio());
    // A real picture, not an empty frame: the header, rows and bars give many colours.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 50u);

    const std::filesystem::path out =
        PicturePath(std::filesystem::path(VELK_SCREENSHOT_PATH).filename().string());
    ASSERT_TRUE(image.save(QString::fromStdString(out.string()), "PNG"));
    std::printf("Saved the window's picture as %s\n", out.c_str());
}

// A completed game damaged on disk, verified from its row's menu: the picture is taken while
// the row shows the check, which reads some 90 MB before it mends the damaged chunk.
TEST_F(WindowScreenshotTest, ARowWhileItsGameIsVerified) {
    StoreSignIn();
    CVelkDownloaderDlg& window = StartWindow({"velkdownloader://showcase-game"});
    ASSERT_TRUE(ItemReaches(u"showcase-game", ItemState::Completed, std::chrono::seconds(60)));
    const DownloadInfo* item = Lifecycle().FindItem(u"showcase-game");
    const std::filesystem::path file = WideToUtf8(NormalisePath(item->folder + item->installer));
    std::string bytes = ReadFile(file);
    bytes[bytes.size() - 5] = static_cast<char>(bytes[bytes.size() - 5] ^ 0x01);
    WriteFile(file, bytes);
    bytes = {};

    window.List()->SetMenuRunner([](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* action : menu.actions()) {
            if (action->data().toInt() == ProgressListView::kMenuVerifyFiles) {
                return action;
            }
        }
        return nullptr;
    });
    const int row = window.List()->FindRow(u"showcase-game");
    ASSERT_GE(row, 0);
    QTest::mouseClick(window.List(), Qt::RightButton, {},
                      QPoint(200, row * ProgressListView::kRowPitch + 30));
    const auto checking = [&] {
        return window.List()->Row(row).statusText.find(u"integrity check (") !=
               std::u16string::npos;
    };
    ASSERT_TRUE(PumpUntil(checking, std::chrono::seconds(20)))
        << WideToUtf8(window.List()->Row(row).statusText);
    // Drawn at once from what the row shows now.
    const QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const std::filesystem::path out = PicturePath("verify-row.png");
    ASSERT_TRUE(image.save(QString::fromStdString(out.string()), "PNG"));
    std::printf("Saved the window during a verify as %s\n", out.c_str());
    ASSERT_TRUE(PumpUntil([&] { return !Lifecycle().Verifying(u"showcase-game"); },
                          std::chrono::seconds(60)));
    EXPECT_EQ(Lifecycle().FindItem(u"showcase-game")->state, ItemState::Completed);
}

// The settings dialog with its transfer section filled in: a speed limit and a manual proxy.
TEST(SettingsScreenshotTest, TheDialogGrowsToHoldItsTransferSection) {
    QtTestApp();
    SettingsRecord record;
    record.downloadFolder = u"/home/player/Games/";
    record.automaticInstall = true;
    record.maxDownloadRate = 1024;
    record.proxy = {.mode = ProxyMode::Manual,
                    .scheme = "socks5h",
                    .host = u"proxy.example.net",
                    .port = 1080,
                    .user = u"player",
                    .password = u"hunter2"};
    CSettingsDlg dialog(record, nullptr, nullptr);
    dialog.show();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Every control lies inside the dialog, and the buttons below both sections.
    const QRect inside = dialog.rect();
    for (const QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(inside.contains(child->geometry()))
            << child->metaObject()->className() << " " << child->objectName().toStdString();
    }
    const QList<QGroupBox*> groups = dialog.findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 2);
    for (const QGroupBox* group : groups) {
        EXPECT_LT(group->geometry().bottom(), dialog.OkButton()->geometry().top());
    }
    const QImage image = dialog.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const std::filesystem::path out = PicturePath("settings-dialog.png");
    ASSERT_TRUE(image.save(QString::fromStdString(out.string()), "PNG"));
    std::printf("Saved the settings dialog's picture as %s\n", out.c_str());
}

}  // namespace
