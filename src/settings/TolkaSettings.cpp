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
    m_aiCleanupEnabled = storedBool(*m_defaults, settingsKeys::aiCleanupEnabled).value_or(true);
    m_conciseTextEnabled = storedBool(*m_defaults, settingsKeys::conciseTextEnabled).value_or(false);
    const auto tone = m_defaults->string(settingsKeys::textTone);
    m_textTone = tone ? textToneFromRawValue(*tone).value_or(TextTone::Standard) : TextTone::Standard;
    m_launchAtLogin = storedBool(*m_defaults, settingsKeys::launchAtLogin).value_or(false);
    m_dictionaryWords = m_defaults->stringArray(settingsKeys::dictionaryWords).value_or(defaultDictionaryWords());
    m_hotkeyDisplayName = m_defaults->string(settingsKeys::hotkeyDisplayName).value_or(QStringLiteral("fn"));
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

void TolkaSettings::setAiCleanupEnabled(bool value)
{
    publish(m_aiCleanupEnabled, value, &TolkaSettings::aiCleanupEnabledChanged);
    m_defaults->set(settingsKeys::aiCleanupEnabled, value);
}

void TolkaSettings::setConciseTextEnabled(bool value)
{
    publish(m_conciseTextEnabled, value, &TolkaSettings::conciseTextEnabledChanged);
    m_defaults->set(settingsKeys::conciseTextEnabled, value);
}

void TolkaSettings::setTextTone(TextTone value)
{
    publish(m_textTone, value, &TolkaSettings::textToneChanged);
    m_defaults->set(settingsKeys::textTone, rawValue(value));
}

void TolkaSettings::setLaunchAtLogin(bool value)
{
    publish(m_launchAtLogin, value, &TolkaSettings::launchAtLoginChanged);
    m_defaults->set(settingsKeys::launchAtLogin, value);
}

void TolkaSettings::setDictionaryWords(const QStringList &value)
{
    publish(m_dictionaryWords, value, &TolkaSettings::dictionaryWordsChanged);
    m_defaults->set(settingsKeys::dictionaryWords, QJsonArray::fromStringList(value));
}

void TolkaSettings::setHotkeyDisplayName(const QString &value)
{
    publish(m_hotkeyDisplayName, value, &TolkaSettings::hotkeyDisplayNameChanged);
    m_defaults->set(settingsKeys::hotkeyDisplayName, value);
}

void TolkaSettings::addDictionaryWord(const QString &word)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(word);
    if (trimmed.isEmpty())
        return;
    const QString canonical = trimmed.normalized(QString::NormalizationForm_D);
    for (const QString &existing : std::as_const(m_dictionaryWords)) {
        if (existing.normalized(QString::NormalizationForm_D) == canonical)
            return;
    }
    setDictionaryWords(m_dictionaryWords + QStringList{trimmed});
}

} // namespace tolka
