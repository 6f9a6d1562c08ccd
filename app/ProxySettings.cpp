#include "app/ProxySettings.h"

#include "core/DebugPrintf.h"
#include "core/TextUtil.h"

namespace {

// Longer texts are not settings anyone typed; they are cut, as the sign-in token is.
constexpr size_t kMaxCharacters = 511;

std::u16string ReadText(const RegistryKey& key, std::u16string_view name) {
    std::u16string text = key.QueryString(name).value_or(std::u16string());
    if (const size_t zero = text.find(u'\0'); zero != std::u16string::npos) {
        text.resize(zero);
    }
    if (text.size() > kMaxCharacters) {
        text.resize(kMaxCharacters);
    }
    return text;
}

RegistryValue TextValue(std::u16string name, std::u16string_view text) {
    RegistryValue value{std::move(name), REG_SZ, {}};
    for (const char16_t unit : text) {
        value.data.push_back(static_cast<uint8_t>(unit & 0xff));
        value.data.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return value;
}

}  // namespace

bool ProxySettingsUsable(const ProxySettings& settings) {
    return settings.mode != ProxyMode::Manual || ParseProxyServer(settings.server).has_value();
}

ProxySettings ReadProxySettings(const RegistryKey* key) {
    ProxySettings settings;
    if (!key) {
        return settings;
    }
    settings.mode = ProxyModeFromNumber(key->QueryDword(u"ProxyMode"));
    settings.server = WideToUtf8(ReadText(*key, u"ProxyServer"));
    settings.user = ReadText(*key, u"ProxyUser");
    settings.password = ReadText(*key, u"ProxyPassword");
    if (!ProxySettingsUsable(settings)) {
        // The stored text is not repeated: a server typed with its login would put the password
        // in the log.
        Logger().Warning(
            u"The stored proxy server is not scheme://host:port; the environment's "
            u"proxy settings are used instead.");
        settings.mode = ProxyMode::Environment;
    }
    return settings;
}

bool WriteProxySettings(RegistryKey& key, const ProxySettings& settings) {
    if (!ProxySettingsUsable(settings)) {
        return false;
    }
    std::string server = settings.server;
    if (const std::optional<ProxyServer> parsed = ParseProxyServer(server)) {
        server = ComposeProxyServer(*parsed);
    }
    const auto mode = static_cast<uint32_t>(settings.mode);
    const RegistryValue values[] = {
        {u"ProxyMode",
         REG_DWORD,
         {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8),
          static_cast<uint8_t>(mode >> 16), static_cast<uint8_t>(mode >> 24)}},
        TextValue(u"ProxyServer", Utf8ToWide(server)),
        TextValue(u"ProxyUser", settings.user),
        TextValue(u"ProxyPassword", settings.password),
    };
    // Together or not at all: a half-written change could pair a new server with an old login.
    return key.SetValues(values);
}

CurlProxyChoice ToCurlProxy(const ProxySettings& settings) {
    CurlProxyChoice choice;
    choice.mode = ProxySettingsUsable(settings) ? settings.mode : ProxyMode::Environment;
    if (choice.mode == ProxyMode::Manual) {
        choice.server = ComposeProxyServer(*ParseProxyServer(settings.server));
        choice.user = WideToUtf8(settings.user);
        choice.password = WideToUtf8(settings.password);
    }
    return choice;
}
