#include "ui/SettingsRules.h"

#include "core/CharacterClasses.h"

#include <QSet>

namespace tolka {

QString toneLabel(TextTone tone)
{
    switch (tone) {
    case TextTone::Standard:
        return QStringLiteral("Standard");
    case TextTone::Professional:
        return QStringLiteral("Professional");
    case TextTone::Friendly:
        return QStringLiteral("Friendly");
    case TextTone::Polite:
        return QStringLiteral("Polite");
    }
    return QString();
}

bool canAddWord(const QString &newWord)
{
    return !trimmedWhitespace(newWord).isEmpty();
}

QStringList removingPositions(const QStringList &words, const QList<int> &positions)
{
    const QSet<int> removed(positions.begin(), positions.end());
    QStringList kept;
    for (int i = 0; i < words.size(); ++i) {
        if (!removed.contains(i))
            kept << words[i];
    }
    return kept;
}

QList<PermissionRow> permissionRows(const PermissionSnapshot &permissions)
{
    return {
        {QStringLiteral("Microphone"), permissions.microphone == SimpleStatus::Granted, PermissionPane::Microphone},
        {QStringLiteral("Speech Recognition"), permissions.speechRecognition == SimpleStatus::Granted,
         PermissionPane::Microphone},
        {QStringLiteral("Accessibility"), permissions.accessibility, PermissionPane::Accessibility},
    };
}

} // namespace tolka
