// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A dictation status of plain values, with no coordinator behind it: the
// views under test show whatever state and transcript the test sets.

#include "dictation/TolkaState.h"
#include "ui/DictationStatus.h"

#include <QObject>
#include <QString>

namespace tolka::test {

class PlainStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString liveTranscript READ liveTranscript NOTIFY changed)

public:
    TolkaState state = TolkaState::idle();
    QString transcript;

    QString liveTranscript() const { return transcript; }
    void set(const TolkaState &newState, const QString &newTranscript = {})
    {
        state = newState;
        transcript = newTranscript;
        Q_EMIT changed();
    }
    DictationStatus status()
    {
        return {this, [this] { return state; }, [this] { return transcript; }};
    }

Q_SIGNALS:
    void changed();
};

} // namespace tolka::test
