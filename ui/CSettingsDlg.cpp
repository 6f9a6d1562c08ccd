#include "ui/CSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "ui/DialogUnits.h"
#include "ui/QtText.h"

namespace {

constexpr qsizetype kConnectionsCharactersRead = 9;
constexpr qsizetype kSpeedLimitDigitsRead = 9;

// The proxy kinds the dialog offers, in the order of its list, with the scheme each stands for.
// A SOCKS5 proxy resolves the server's name itself ("socks5h"), so that no name lookup leaves
// the machine beside the proxy.
struct ProxyKind {
    const char* label;
    const char* scheme;
};
constexpr ProxyKind kProxyKinds[] = {{"HTTP", "http"}, {"HTTPS", "https"}, {"SOCKS5", "socks5h"}};

int ProxyKindIndex(const std::string& scheme) {
    for (int i = 0; i < static_cast<int>(std::size(kProxyKinds)); ++i) {
        if (scheme == kProxyKinds[i].scheme) {
            return i;
        }
    }
    return 0;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect rect) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(rect);
    return edit;
}

QLabel* MakeLabel(QWidget* parent, const char* text, QRect rect) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setGeometry(rect);
    return label;
}

}  // namespace

std::optional<QString> ChooseFolderWithDesktopDialog(QWidget* parent, const QString& title,
                                                     const QString& startFolder) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, startFolder);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

CSettingsDlg::CSettingsDlg(SettingsRecord& record, FolderChooser chooseFolder, QWidget* parent)
    : QDialog(parent),
      record_(record),
      units_(DialogBaseUnits::ForFont(font())),
      chooseFolder_(std::move(chooseFolder)) {
    setWindowTitle(QStringLiteral("Velkora Downloader - Settings"));
    setFixedSize(units_.Size(275, 228));
    setWindowIcon(record_.windowIcon);

    MakeCommonSection();
    MakeTransferSection();

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setGeometry(units_.Rect(8, 203, 150, 20));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00000"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setGeometry(units_.Rect(163, 207, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setGeometry(units_.Rect(221, 207, 50, 14));

    connect(change_, &QPushButton::clicked, this, [this] { ChangeFolder(); });
    connect(ok_, &QPushButton::clicked, this, [this] { Accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kResultCancel); });
}

void CSettingsDlg::MakeCommonSection() {
    auto* group = new QGroupBox(QStringLiteral("Common Settings"), this);
    group->setGeometry(units_.Rect(4, 1, 265, 108));

    startWithSession_ =
        new QCheckBox(QStringLiteral("Start Velkora Downloader with Windows"), this);
    startWithSession_->setObjectName(QStringLiteral("startWithSession"));
    startWithSession_->setGeometry(units_.Rect(11, 22, 161, 10));
    automaticInstall_ = new QCheckBox(
        QStringLiteral("Automatically launch installer when download has finished"), this);
    automaticInstall_->setObjectName(QStringLiteral("automaticInstall"));
    automaticInstall_->setGeometry(units_.Rect(11, 38, 233, 10));

    MakeLabel(this, "Number of concurrent connections (1 - 10):", units_.Rect(12, 55, 156, 8));
    connections_ = MakeEdit(this, "connections", units_.Rect(170, 52, 40, 14));
    connections_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));

    MakeLabel(this, "Downloads directory", units_.Rect(11, 76, 119, 8));
    folder_ = MakeEdit(this, "folder", units_.Rect(10, 88, 215, 14));
    folder_->setEnabled(false);
    change_ = new QPushButton(QStringLiteral("Change"), this);
    change_->setObjectName(QStringLiteral("change"));
    change_->setGeometry(units_.Rect(229, 88, 37, 14));

    startWithSession_->setChecked(record_.startWithSession);
    automaticInstall_->setChecked(record_.automaticInstall);
    folder_->setText(ToQString(record_.downloadFolder));
    connections_->setText(QString::number(record_.concurrentConnections));
}

void CSettingsDlg::MakeTransferSection() {
    auto* group = new QGroupBox(QStringLiteral("Transfer Settings"), this);
    group->setGeometry(units_.Rect(4, 112, 265, 88));

    MakeLabel(this, "Speed limit in KB/s (0 - no limit):", units_.Rect(12, 130, 156, 8));
    speedLimit_ = MakeEdit(this, "speedLimit", units_.Rect(170, 127, 40, 14));
    speedLimit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    speedLimit_->setText(QString::number(record_.maxDownloadRate));

    MakeLabel(this, "Proxy:", units_.Rect(12, 148, 34, 8));
    proxyChoice_ = new QComboBox(this);
    proxyChoice_->setObjectName(QStringLiteral("proxyChoice"));
    proxyChoice_->setGeometry(units_.Rect(48, 145, 162, 14));
    // In the order of ProxyMode's numbers.
    proxyChoice_->addItem(QStringLiteral("No proxy"));
    proxyChoice_->addItem(QStringLiteral("Proxy from the environment (http_proxy, ...)"));
    proxyChoice_->addItem(QStringLiteral("Manual proxy"));

    MakeLabel(this, "Server:", units_.Rect(12, 166, 34, 8));
    proxyScheme_ = new QComboBox(this);
    proxyScheme_->setObjectName(QStringLiteral("proxyScheme"));
    proxyScheme_->setGeometry(units_.Rect(48, 163, 45, 14));
    for (const ProxyKind& kind : kProxyKinds) {
        proxyScheme_->addItem(QString::fromLatin1(kind.label));
    }
    proxyHost_ = MakeEdit(this, "proxyHost", units_.Rect(97, 163, 106, 14));
    proxyHost_->setPlaceholderText(QStringLiteral("host name or address"));
    MakeLabel(this, "Port:", units_.Rect(207, 166, 26, 8));
    proxyPort_ = MakeEdit(this, "proxyPort", units_.Rect(234, 163, 31, 14));
    proxyPort_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));

    MakeLabel(this, "User:", units_.Rect(12, 184, 34, 8));
    proxyUser_ = MakeEdit(this, "proxyUser", units_.Rect(48, 181, 80, 14));
    proxyUser_->setPlaceholderText(QStringLiteral("optional"));
    MakeLabel(this, "Password:", units_.Rect(133, 184, 40, 8));
    proxyPassword_ = MakeEdit(this, "proxyPassword", units_.Rect(175, 181, 90, 14));
    proxyPassword_->setEchoMode(QLineEdit::Password);

    const SettingsRecord::Proxy& proxy = record_.proxy;
    proxyChoice_->setCurrentIndex(static_cast<int>(proxy.mode));
    proxyScheme_->setCurrentIndex(ProxyKindIndex(proxy.scheme));
    proxyHost_->setText(ToQString(proxy.host));
    proxyPort_->setText(proxy.port != 0 ? QString::number(proxy.port) : QString());
    proxyUser_->setText(ToQString(proxy.user));
    proxyPassword_->setText(ToQString(proxy.password));
    ShowProxyMode();
    connect(proxyChoice_, &QComboBox::currentIndexChanged, this, [this] { ShowProxyMode(); });
}

void CSettingsDlg::ShowProxyMode() {
    const bool manual = proxyChoice_->currentIndex() == static_cast<int>(ProxyMode::Manual);
    for (QWidget* field : std::initializer_list<QWidget*>{proxyScheme_, proxyHost_, proxyPort_,
                                                          proxyUser_, proxyPassword_}) {
        field->setEnabled(manual);
    }
    if (problem_ != nullptr) {
        problem_->clear();
    }
}

int32_t CSettingsDlg::ParseConnections(const QString& text) {
    const QString head = text.left(kConnectionsCharactersRead);
    // Like the C library's reading of a decimal: leading blanks, an optional sign, then digits up
    // to the first other character; nothing readable is 0. Nine characters cannot overflow.
    qsizetype i = 0;
    while (i < head.size() && head[i].isSpace()) {
        ++i;
    }
    int64_t sign = 1;
    if (i < head.size() && (head[i] == u'-' || head[i] == u'+')) {
        sign = head[i] == u'-' ? -1 : 1;
        ++i;
    }
    int64_t value = 0;
    while (i < head.size() && head[i] >= u'0' && head[i] <= u'9') {
        value = value * 10 + (head[i].unicode() - u'0');
        ++i;
    }
    value *= sign;
    return static_cast<int32_t>(std::clamp<int64_t>(value, kMinConnections, kMaxConnections));
}

uint32_t CSettingsDlg::ParseSpeedLimit(const QString& text) {
    // Nine digits can't overflow: at most 999,999,999 KB/s, far above any link.
    uint32_t value = 0;
    const QString trimmed = text.trimmed();
    for (qsizetype i = 0; i < trimmed.size() && i < kSpeedLimitDigitsRead; ++i) {
        if (trimmed[i] < u'0' || trimmed[i] > u'9') {
            break;
        }
        value = value * 10 + static_cast<uint32_t>(trimmed[i].unicode() - u'0');
    }
    return value;
}

std::optional<ProxyServer> CSettingsDlg::ManualServer() const {
    QString host = proxyHost_->text().trimmed();
    // An IPv6 address may be typed with or without its brackets.
    if (host.contains(u':') && !host.startsWith(u'[')) {
        host = u'[' + host + u']';
    }
    const QString port = proxyPort_->text().trimmed();
    const std::string address =
        std::string(kProxyKinds[std::clamp(proxyScheme_->currentIndex(), 0,
                                           static_cast<int>(std::size(kProxyKinds)) - 1)]
                        .scheme) +
        "://" + host.toStdString() + ":" + port.toStdString();
    return ParseProxyServer(address);
}

QString CSettingsDlg::ProblemText() const {
    return problem_->text();
}

void CSettingsDlg::ChangeFolder() {
    if (!chooseFolder_) {
        return;
    }
    // The chooser opens at the folder the record holds now, the one chosen last if any.
    const std::optional<QString> chosen = chooseFolder_(
        this, QStringLiteral("Select new downloads directory"), ToQString(record_.downloadFolder));
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    record_.downloadFolder = FromQString(*chosen);
    folder_->setText(*chosen);
}

void CSettingsDlg::Accept() {
    const auto mode = static_cast<ProxyMode>(proxyChoice_->currentIndex());
    const std::optional<ProxyServer> server = ManualServer();
    // A manual proxy that can't be reached by its own words would fail every connection: the
    // dialog stays open and says what is missing rather than store it.
    if (mode == ProxyMode::Manual && !server) {
        problem_->setText(QStringLiteral("Enter the proxy's host and a port from 1 to 65535."));
        proxyHost_->setFocus();
        return;
    }
    record_.maxDownloadRate = ParseSpeedLimit(speedLimit_->text());
    SettingsRecord::Proxy& proxy = record_.proxy;
    proxy.mode = mode;
    // The server of a proxy not chosen now is kept only when it makes an address.
    if (server) {
        proxy.scheme = server->scheme;
        proxy.host = FromQString(QString::fromStdString(server->host));
        proxy.port = server->port;
    }
    proxy.user = FromQString(proxyUser_->text());
    proxy.password = FromQString(proxyPassword_->text());
    record_.downloadFolder = FromQString(folder_->text());
    record_.startWithSession = startWithSession_->isChecked();
    record_.automaticInstall = automaticInstall_->isChecked();
    record_.concurrentConnections = ParseConnections(connections_->text());
    done(kResultOk);
}

void CSettingsDlg::reject() {
    done(kResultClosed);
}
