// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The user's preferences, each kept in the user-defaults store under a fixed
// key. Loading writes nothing; every assignment is written through at once,
// equal value or not. A stored value of the wrong type loads as the default
// and stays in the store until the property is next assigned; the store is
// told, so it keeps a copy before that assignment replaces it.
//
// A write can fail (a read-only or full disk). The setter then returns why,
// and the property goes back to the value it had, which is what the store
// still holds, announcing that as a change too so views show it again.
//
// reload() reads the store again after another program changed it (the
// user editing the file while Tolka runs) and announces each property whose
// value differs, as an assignment would, writing nothing.
//
// autostart only reads the key older versions wrote; whether Tolka starts
// at login is the autostart entry's own state (AutostartService.h), which the
// settings window asks directly.

#include "core/Observable.h"
#include "settings/TextTone.h"
#include "settings/SettingsStore.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tolka {

namespace settingsKeys {
inline const QString aiCleanupEnabled = QStringLiteral("tolka.aiCleanupEnabled");
inline const QString conciseTextEnabled = QStringLiteral("tolka.conciseTextEnabled");
inline const QString textTone = QStringLiteral("tolka.textTone");
inline const QString autostart = QStringLiteral("tolka.launchAtLogin");
inline const QString dictionaryWords = QStringLiteral("tolka.dictionaryWords");
inline const QString hotkeyDisplayName = QStringLiteral("tolka.hotkeyDisplayName");
inline const QString keepHistory = QStringLiteral("tolka.keepHistory");
inline const QString speechModel = QStringLiteral("tolka.speechModel");
} // namespace settingsKeys

class TolkaSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool aiCleanupEnabled READ aiCleanupEnabled WRITE setAiCleanupEnabled NOTIFY aiCleanupEnabledChanged)
    Q_PROPERTY(
        bool conciseTextEnabled READ conciseTextEnabled WRITE setConciseTextEnabled NOTIFY conciseTextEnabledChanged)
    Q_PROPERTY(tolka::TextTone textTone READ textTone WRITE setTextTone NOTIFY textToneChanged)
    Q_PROPERTY(bool autostart READ autostart WRITE setAutostart NOTIFY autostartChanged)
    Q_PROPERTY(QStringList dictionaryWords READ dictionaryWords WRITE setDictionaryWords NOTIFY dictionaryWordsChanged)
    Q_PROPERTY(
        QString hotkeyDisplayName READ hotkeyDisplayName WRITE setHotkeyDisplayName NOTIFY hotkeyDisplayNameChanged)
    Q_PROPERTY(bool keepHistory READ keepHistory WRITE setKeepHistory NOTIFY keepHistoryChanged)
    Q_PROPERTY(QString speechModel READ speechModel WRITE setSpeechModel NOTIFY speechModelChanged)

public:
    explicit TolkaSettings(std::unique_ptr<SettingsStore> defaults, QObject *parent = nullptr);
    ~TolkaSettings() override;

    static QStringList defaultDictionaryWords();

    bool aiCleanupEnabled() const { return m_aiCleanupEnabled; }
    bool conciseTextEnabled() const { return m_conciseTextEnabled; }
    TextTone textTone() const { return m_textTone; }
    bool autostart() const { return m_autostart; }
    QStringList dictionaryWords() const { return m_dictionaryWords; }
    QString hotkeyDisplayName() const { return m_hotkeyDisplayName; }
    // Recent dictations are kept in a file across restarts, not only in
    // memory.
    bool keepHistory() const { return m_keepHistory; }
    // The recognizer: "pocketsphinx", a model of the hub ("openai/whisper-base")
    // or a folder holding one. Read when the app starts.
    QString speechModel() const { return m_speechModel; }
    static QString defaultSpeechModel() { return QStringLiteral("pocketsphinx"); }

    WriteFailure setAiCleanupEnabled(bool value);
    WriteFailure setConciseTextEnabled(bool value);
    WriteFailure setTextTone(TextTone value);
    WriteFailure setAutostart(bool value);
    WriteFailure setDictionaryWords(const QStringList &value);
    WriteFailure setHotkeyDisplayName(const QString &value);
    WriteFailure setKeepHistory(bool value);
    WriteFailure setSpeechModel(const QString &value);

    // Adds the word trimmed of whitespace and newlines, unless it is empty or
    // already present (case-sensitive, canonically equivalent). Returns why
    // the longer list could not be stored.
    WriteFailure addDictionaryWord(const QString &word);

    void reload();

Q_SIGNALS:
    // After every assignment of any property, its own signal first.
    void changed();
    void aiCleanupEnabledChanged();
    void conciseTextEnabledChanged();
    void textToneChanged();
    void autostartChanged();
    void dictionaryWordsChanged();
    void hotkeyDisplayNameChanged();
    void keepHistoryChanged();
    void speechModelChanged();

private:
    struct Stored {
        bool aiCleanupEnabled;
        bool conciseTextEnabled;
        TextTone textTone;
        bool autostart;
        QStringList dictionaryWords;
        QString hotkeyDisplayName;
        bool keepHistory;
        QString speechModel;
    };
    Stored readStore();

    template <typename T>
    WriteFailure assign(T &field, T value, void (TolkaSettings::*changed)(), const QString &key,
                        const QJsonValue &stored);

    std::unique_ptr<SettingsStore> m_defaults;
    bool m_aiCleanupEnabled = true;
    bool m_conciseTextEnabled = false;
    TextTone m_textTone = TextTone::Standard;
    bool m_autostart = false;
    QStringList m_dictionaryWords;
    QString m_hotkeyDisplayName;
    bool m_keepHistory = false;
    QString m_speechModel;
};

} // namespace tolka
