// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "settings/TolkaSettings.h"

#include "core/CharacterClasses.h"
#include "core/ThreadAffinity.h"

#include <QJsonArray>

namespace tolka {

namespace {

// A boolean stored as a JSON boolean, or as the numbers 0 and 1 that other
// tools write for booleans.
std::optional<bool> storedBool(const SettingsStore &defaults, const QString &key)
{
    const auto value = defaults.object(key);
    if (!value)
        return std::nullopt;
    if (value->isBool())
        return value->toBool();
    if (value->isDouble()) {
        const double number = value->toDouble();
        // Any other number, such as 2 or 0.5, is no boolean and gives nothing.
        if (number == 0.0 || number == 1.0)
            return number == 1.0;
    }
    return std::nullopt;
}

} // namespace

TolkaSettings::TolkaSettings(std::unique_ptr<SettingsStore> defaults, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    const Stored stored = readStore();
    // The fields are set directly, without signals, as nothing can be connected during
    // construction.
    m_aiCleanupEnabled = stored.aiCleanupEnabled;
    m_conciseTextEnabled = stored.conciseTextEnabled;
    m_textTone = stored.textTone;
    m_autostart = stored.autostart;
    m_dictionaryWords = stored.dictionaryWords;
    m_hotkeyDisplayName = stored.hotkeyDisplayName;
    m_keepHistory = stored.keepHistory;
    m_speechModel = stored.speechModel;
}

// Collects a complete set of values without touching the properties, so the constructor can take
// them silently and reload() can compare them first.
TolkaSettings::Stored TolkaSettings::readStore()
{
    // A key that is there but does not read as its type falls back to the
    // default; the store hears of it so the value survives the next write.
    auto unreadableUnless = [this](const QString &key, bool readable) {
        // object() tells a value of the wrong type from an absent key. Only the former is
        // reported, since an absent key holds nothing to preserve.
        if (!readable && m_defaults->object(key))
            m_defaults->noteUnreadable(key);
    };
    Stored stored;

    const auto ai = storedBool(*m_defaults, settingsKeys::aiCleanupEnabled);
    unreadableUnless(settingsKeys::aiCleanupEnabled, ai.has_value());
    stored.aiCleanupEnabled = ai.value_or(true);

    const auto concise = storedBool(*m_defaults, settingsKeys::conciseTextEnabled);
    unreadableUnless(settingsKeys::conciseTextEnabled, concise.has_value());
    stored.conciseTextEnabled = concise.value_or(false);

    const auto toneName = m_defaults->string(settingsKeys::textTone);
    // A string that names no tone is treated like a value of the wrong type: "Polite" with a
    // capital loads as Standard and is reported to the store.
    const auto tone = toneName ? textToneFromRawValue(*toneName) : std::nullopt;
    unreadableUnless(settingsKeys::textTone, tone.has_value());
    stored.textTone = tone.value_or(TextTone::Standard);

    const auto launch = storedBool(*m_defaults, settingsKeys::autostart);
    unreadableUnless(settingsKeys::autostart, launch.has_value());
    stored.autostart = launch.value_or(false);

    const auto words = m_defaults->stringArray(settingsKeys::dictionaryWords);
    unreadableUnless(settingsKeys::dictionaryWords, words.has_value());
    // An empty stored array is readable and stays empty, so a user who removed every word does not
    // get the default ones back.
    stored.dictionaryWords = words.value_or(defaultDictionaryWords());

    const auto hotkey = m_defaults->string(settingsKeys::hotkeyDisplayName);
    unreadableUnless(settingsKeys::hotkeyDisplayName, hotkey.has_value());
    stored.hotkeyDisplayName = hotkey.value_or(QStringLiteral("fn"));

    const auto keep = storedBool(*m_defaults, settingsKeys::keepHistory);
    unreadableUnless(settingsKeys::keepHistory, keep.has_value());
    stored.keepHistory = keep.value_or(false);

    const auto model = m_defaults->string(settingsKeys::speechModel);
    // A string of whitespace alone names no model, so it is reported and replaced by the default.
    // Whitespace around a name is dropped here, on loading.
    unreadableUnless(settingsKeys::speechModel, model.has_value() && !model->trimmed().isEmpty());
    stored.speechModel = model && !model->trimmed().isEmpty() ? model->trimmed() : defaultSpeechModel();
    return stored;
}

void TolkaSettings::reload()
{
    assertOnOwnThread(this);
    // readStore() takes its values from the store, so the store has to be brought up to date
    // first.
    m_defaults->reload();
    const Stored stored = readStore();
    // Only what differs is announced: our own writes come back here too.
    auto update = [this](auto &field, const auto &value, void (TolkaSettings::*changed)()) {
        // assignAndNotify announces equal values too, so the comparison has to be made here.
        if (field != value)
            assignAndNotify(*this, field, value, changed);
    };
    update(m_aiCleanupEnabled, stored.aiCleanupEnabled, &TolkaSettings::aiCleanupEnabledChanged);
    update(m_conciseTextEnabled, stored.conciseTextEnabled, &TolkaSettings::conciseTextEnabledChanged);
    update(m_textTone, stored.textTone, &TolkaSettings::textToneChanged);
    update(m_autostart, stored.autostart, &TolkaSettings::autostartChanged);
    update(m_dictionaryWords, stored.dictionaryWords, &TolkaSettings::dictionaryWordsChanged);
    update(m_hotkeyDisplayName, stored.hotkeyDisplayName, &TolkaSettings::hotkeyDisplayNameChanged);
    update(m_keepHistory, stored.keepHistory, &TolkaSettings::keepHistoryChanged);
    update(m_speechModel, stored.speechModel, &TolkaSettings::speechModelChanged);
}

TolkaSettings::~TolkaSettings() = default;

QStringList TolkaSettings::defaultDictionaryWords()
{
    return {QStringLiteral("Tolka"), QStringLiteral("Terraform"), QStringLiteral("CloudFormation"),
            QStringLiteral("Kubernetes")};
}

// The common path of the setters: change the property, write it through, and undo the change if
// the write fails. T is deduced from both the field and the value, so the two must have the same
// type; stored is the same value in its JSON form.
template <typename T>
WriteFailure TolkaSettings::assign(T &field, T value, void (TolkaSettings::*changed)(), const QString &key,
                                   const QJsonValue &stored)
{
    assertOnOwnThread(this);
    // Copied before the field is overwritten, as it is the only source for going back.
    T previous = field;
    // The property changes and is announced before the write, so a slot sees the new value while
    // the store still holds the old one. If turning a setting from false to true fails to write,
    // views hear of true and then of false again.
    assignAndNotify(*this, field, std::move(value), changed);
    WriteFailure failure = m_defaults->set(key, stored);
    if (failure)
        assignAndNotify(*this, field, std::move(previous), changed);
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
    // The store gets the tone's name, not its number, so reordering the enum leaves stored
    // preferences valid. The name must be one that textToneFromRawValue accepts, or the next load
    // falls back to Standard.
    return assign(m_textTone, value, &TolkaSettings::textToneChanged, settingsKeys::textTone, rawValue(value));
}

WriteFailure TolkaSettings::setAutostart(bool value)
{
    // Changes only the stored key; the desktop's login entry is not touched from here.
    return assign(m_autostart, value, &TolkaSettings::autostartChanged, settingsKeys::autostart, value);
}

WriteFailure TolkaSettings::setDictionaryWords(const QStringList &value)
{
    // Written as an array of strings, the form that stringArray() accepts on the next load.
    return assign(m_dictionaryWords, value, &TolkaSettings::dictionaryWordsChanged, settingsKeys::dictionaryWords,
                  QJsonArray::fromStringList(value));
}

WriteFailure TolkaSettings::setHotkeyDisplayName(const QString &value)
{
    return assign(m_hotkeyDisplayName, value, &TolkaSettings::hotkeyDisplayNameChanged, settingsKeys::hotkeyDisplayName,
                  value);
}

WriteFailure TolkaSettings::setKeepHistory(bool value)
{
    return assign(m_keepHistory, value, &TolkaSettings::keepHistoryChanged, settingsKeys::keepHistory, value);
}

WriteFailure TolkaSettings::setSpeechModel(const QString &value)
{
    return assign(m_speechModel, value, &TolkaSettings::speechModelChanged, settingsKeys::speechModel, value);
}

WriteFailure TolkaSettings::addDictionaryWord(const QString &word)
{
    assertOnOwnThread(this);
    const QString trimmed = trimmedWhitespaceAndNewlines(word);
    // An empty word and a duplicate are no failures: both return the same empty result as a
    // successful write, but nothing is stored or announced.
    if (trimmed.isEmpty())
        return std::nullopt;
    // Decomposing both sides makes the two encodings of an accented letter compare equal: é as one
    // code point, and e followed by a combining accent. The form serves only the comparison; the
    // word is stored as it was typed, apart from the trimming.
    const QString canonical = trimmed.normalized(QString::NormalizationForm_D);
    for (const QString &existing : std::as_const(m_dictionaryWords)) {
        if (existing.normalized(QString::NormalizationForm_D) == canonical)
            return std::nullopt;
    }
    // Going through the setter gives the longer list the same announcement, write and return to
    // the old value on failure as any other assignment. The new word goes last and the others keep
    // their order.
    return setDictionaryWords(m_dictionaryWords + QStringList{trimmed});
}

} // namespace tolka
