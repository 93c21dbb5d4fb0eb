#include "settings/TolkaSettings.h"

#include "core/CharacterClasses.h"

#include <QJsonArray>

#include <mutex>

namespace tolka {

namespace {

// A boolean stored as a JSON boolean, or as the numbers 0 and 1 that other
// tools write for booleans.
std::optional<bool> storedBool(const UserDefaults &defaults, const QString &key)
{
    const auto value = defaults.object(key);
    if (!value)
        return std::nullopt;
    if (value->isBool())
        return value->toBool();
    if (value->isDouble()) {
        const double number = value->toDouble();
        if (number == 0.0 || number == 1.0)
            return number == 1.0;
    }
    return std::nullopt;
}

std::function<std::unique_ptr<UserDefaults>()> &sharedStoreFactory()
{
    static std::function<std::unique_ptr<UserDefaults>()> factory;
    return factory;
}

} // namespace

TolkaSettings::TolkaSettings(std::unique_ptr<UserDefaults> defaults, QObject *parent)
    : ObservableObject(parent), m_defaults(std::move(defaults))
{
    // A key that is there but does not read as its type falls back to the
    // default; the store hears of it so the value survives the next write.
    auto unreadableUnless = [this](const QString &key, bool readable) {
        if (!readable && m_defaults->object(key))
            m_defaults->noteUnreadable(key);
    };

    const auto ai = storedBool(*m_defaults, settingsKeys::aiCleanupEnabled);
    unreadableUnless(settingsKeys::aiCleanupEnabled, ai.has_value());
    m_aiCleanupEnabled = ai.value_or(true);

    const auto concise = storedBool(*m_defaults, settingsKeys::conciseTextEnabled);
    unreadableUnless(settingsKeys::conciseTextEnabled, concise.has_value());
    m_conciseTextEnabled = concise.value_or(false);

    const auto toneName = m_defaults->string(settingsKeys::textTone);
    const auto tone = toneName ? textToneFromRawValue(*toneName) : std::nullopt;
    unreadableUnless(settingsKeys::textTone, tone.has_value());
    m_textTone = tone.value_or(TextTone::Standard);

    const auto launch = storedBool(*m_defaults, settingsKeys::launchAtLogin);
    unreadableUnless(settingsKeys::launchAtLogin, launch.has_value());
    m_launchAtLogin = launch.value_or(false);

    const auto words = m_defaults->stringArray(settingsKeys::dictionaryWords);
    unreadableUnless(settingsKeys::dictionaryWords, words.has_value());
    m_dictionaryWords = words.value_or(defaultDictionaryWords());

    const auto hotkey = m_defaults->string(settingsKeys::hotkeyDisplayName);
    unreadableUnless(settingsKeys::hotkeyDisplayName, hotkey.has_value());
    m_hotkeyDisplayName = hotkey.value_or(QStringLiteral("fn"));

    const auto keep = storedBool(*m_defaults, settingsKeys::keepHistory);
    unreadableUnless(settingsKeys::keepHistory, keep.has_value());
    m_keepHistory = keep.value_or(false);
}

TolkaSettings::~TolkaSettings() = default;

TolkaSettings &TolkaSettings::shared()
{
    static TolkaSettings *instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        auto &factory = sharedStoreFactory();
        Q_ASSERT_X(factory, "TolkaSettings::shared", "no store factory installed");
        instance = new TolkaSettings(factory());
    });
    return *instance;
}

void TolkaSettings::setSharedStoreFactory(std::function<std::unique_ptr<UserDefaults>()> factory)
{
    sharedStoreFactory() = std::move(factory);
}

QStringList TolkaSettings::defaultDictionaryWords()
{
    return {QStringLiteral("Tolka"), QStringLiteral("Terraform"), QStringLiteral("CloudFormation"),
            QStringLiteral("Kubernetes")};
}

template <typename T>
WriteFailure TolkaSettings::assign(T &field, T value, void (TolkaSettings::*changed)(), const QString &key,
                                   const QJsonValue &stored)
{
    T previous = field;
    publish(field, std::move(value), changed);
    WriteFailure failure = m_defaults->set(key, stored);
    if (failure)
        publish(field, std::move(previous), changed);
    return failure;
}

WriteFailure TolkaSettings::setAiCleanupEnabled(bool value)
{
    return assign(m_aiCleanupEnabled, value, &TolkaSettings::aiCleanupEnabledChanged, settingsKeys::aiCleanupEnabled,
                  value);
}

WriteFailure TolkaSettings::setConciseTextEnabled(bool value)
{
    return assign(m_conciseTextEnabled, value, &TolkaSettings::conciseTextEnabledChanged,
                  settingsKeys::conciseTextEnabled, value);
}

WriteFailure TolkaSettings::setTextTone(TextTone value)
{
    return assign(m_textTone, value, &TolkaSettings::textToneChanged, settingsKeys::textTone, rawValue(value));
}

WriteFailure TolkaSettings::setLaunchAtLogin(bool value)
{
    return assign(m_launchAtLogin, value, &TolkaSettings::launchAtLoginChanged, settingsKeys::launchAtLogin, value);
}

WriteFailure TolkaSettings::setDictionaryWords(const QStringList &value)
{
    return assign(m_dictionaryWords, value, &TolkaSettings::dictionaryWordsChanged, settingsKeys::dictionaryWords,
                  QJsonArray::fromStringList(value));
}

WriteFailure TolkaSettings::setHotkeyDisplayName(const QString &value)
{
    return assign(m_hotkeyDisplayName, value, &TolkaSettings::hotkeyDisplayNameChanged,
                  settingsKeys::hotkeyDisplayName, value);
}

WriteFailure TolkaSettings::setKeepHistory(bool value)
{
    return assign(m_keepHistory, value, &TolkaSettings::keepHistoryChanged, settingsKeys::keepHistory, value);
}

WriteFailure TolkaSettings::addDictionaryWord(const QString &word)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(word);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString canonical = trimmed.normalized(QString::NormalizationForm_D);
    for (const QString &existing : std::as_const(m_dictionaryWords)) {
        if (existing.normalized(QString::NormalizationForm_D) == canonical)
            return std::nullopt;
    }
    return setDictionaryWords(m_dictionaryWords + QStringList{trimmed});
}

} // namespace tolka
