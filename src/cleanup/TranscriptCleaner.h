// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the coordinator needs of the cleanup: a raw transcript and the four
// settings of this dictation in, the cleaned text out. Never fails; runs off
// the main thread and resumes the caller on its own.

#include "settings/TextTone.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace tolka {

struct CleanupSettings {
    QStringList dictionaryWords;
    bool aiCleanupEnabled = true;
    bool conciseTextEnabled = false;
    TextTone textTone = TextTone::Standard;
};

class TranscriptCleaner {
public:
    virtual ~TranscriptCleaner() = default;
    virtual QCoro::Task<QString> cleanTranscript(QString rawTranscript, CleanupSettings settings) = 0;
};

} // namespace tolka
