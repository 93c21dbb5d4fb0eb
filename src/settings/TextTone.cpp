// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "settings/TextTone.h"

namespace tolka {

// Maps the tones to their stored names and back. The way back walks allTextTones() and compares
// each rawValue(), so a new tone needs an entry in both: one missing from the list could be
// written but would not be recognized when read.
QList<TextTone> allTextTones()
{
    return {TextTone::Standard, TextTone::Professional, TextTone::Friendly, TextTone::Polite};
}

QString rawValue(TextTone tone)
{
    switch (tone) {
    case TextTone::Standard:
        return QStringLiteral("standard");
    case TextTone::Professional:
        return QStringLiteral("professional");
    case TextTone::Friendly:
        return QStringLiteral("friendly");
    case TextTone::Polite:
        return QStringLiteral("polite");
    }
    // Getting here with a value outside the enum is undefined behaviour.
    Q_UNREACHABLE();
}

std::optional<TextTone> textToneFromRawValue(const QString &raw)
{
    for (TextTone tone : allTextTones()) {
        if (rawValue(tone) == raw)
            return tone;
    }
    return std::nullopt;
}

} // namespace tolka
