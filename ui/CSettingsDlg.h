#pragma once
// The settings dialog: start with the desktop session, start the installer when a download
// completes, the number of concurrent connections and the downloads folder, and below them the
// transfer settings: a speed limit for all connections together and the proxy to use. It only
// edits a SettingsRecord; the main window applies and stores the result. exec() ends with 1 (OK,
// the record filled from the controls), 2 (Cancel) or 0 (closed). UI thread only.
#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/ProxyServer.h"
#include "ui/DialogUnits.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

struct SettingsRecord {
    bool startWithSession = false;
    bool automaticInstall = false;
    std::u16string downloadFolder;
    int32_t concurrentConnections = 6;
    uint32_t maxDownloadRate = 0;  // KB/s for all connections together; 0: none
    struct Proxy {
        ProxyMode mode = ProxyMode::Environment;
        // A manual proxy: "http", "https" or "socks5h", its host and port (0: not given yet),
        // and the optional user and password it asks for.
        std::string scheme = "http";
        std::u16string host;
        uint16_t port = 0;
        std::u16string user;
        std::u16string password;
    } proxy;
    QIcon windowIcon;
};

// Asks the user for a folder: the dialog's parent, the title and the folder to open at. Nothing
// when the user cancelled. The window passes the desktop's folder chooser; tests pass their own.
using FolderChooser =
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString&)>;

// The desktop's own folder chooser (QFileDialog).
std::optional<QString> ChooseFolderWithDesktopDialog(QWidget* parent, const QString& title,
                                                     const QString& startFolder);

class CSettingsDlg final : public QDialog {
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;
    static constexpr int kResultClosed = 0;
    static constexpr int kMinConnections = 1;
    static constexpr int kMaxConnections = 20;

    // Shows `record`, which OK overwrites; the record must outlive the dialog.
    CSettingsDlg(SettingsRecord& record, FolderChooser chooseFolder, QWidget* parent);

    // The connections field's text as a number: at most its first 9 characters, read as a signed
    // decimal (nothing readable gives 0), then kept within 1 to 20.
    static int32_t ParseConnections(const QString& text);
    // The speed limit field's text as KB/s: at most its first 9 digits; nothing gives 0 (none).
    static uint32_t ParseSpeedLimit(const QString& text);

    QCheckBox* StartWithSessionBox() const { return startWithSession_; }
    QCheckBox* AutomaticInstallBox() const { return automaticInstall_; }
    QLineEdit* ConnectionsEdit() const { return connections_; }
    QLineEdit* FolderEdit() const { return folder_; }
    QPushButton* ChangeButton() const { return change_; }
    QLineEdit* SpeedLimitEdit() const { return speedLimit_; }
    QComboBox* ProxyChoiceBox() const { return proxyChoice_; }
    QComboBox* ProxySchemeBox() const { return proxyScheme_; }
    QLineEdit* ProxyHostEdit() const { return proxyHost_; }
    QLineEdit* ProxyPortEdit() const { return proxyPort_; }
    QLineEdit* ProxyUserEdit() const { return proxyUser_; }
    QLineEdit* ProxyPasswordEdit() const { return proxyPassword_; }
    // What keeps OK from closing the dialog, empty when nothing does.
    QString ProblemText() const;
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    void reject() override;

private:
    void MakeCommonSection();
    void MakeTransferSection();
    void ChangeFolder();
    // The manual proxy's fields are editable only while a manual proxy is chosen.
    void ShowProxyMode();
    // The manual proxy's fields as a server address, when they make one.
    std::optional<ProxyServer> ManualServer() const;
    void Accept();

    SettingsRecord& record_;
    const DialogBaseUnits units_;
    FolderChooser chooseFolder_;
    QCheckBox* startWithSession_ = nullptr;
    QCheckBox* automaticInstall_ = nullptr;
    QLineEdit* connections_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* change_ = nullptr;
    QLineEdit* speedLimit_ = nullptr;
    QComboBox* proxyChoice_ = nullptr;
    QComboBox* proxyScheme_ = nullptr;
    QLineEdit* proxyHost_ = nullptr;
    QLineEdit* proxyPort_ = nullptr;
    QLineEdit* proxyUser_ = nullptr;
    QLineEdit* proxyPassword_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
