// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the views show of the dictation under way: its state and its live
// transcript, read when asked, and the object whose property signals tell
// that either changed. The composition root makes one from the coordinator;
// nothing else of the coordinator reaches a view model.

#include "dictation/TolkaState.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tolka {

class TolkaCoordinator;

struct DictationStatus {
    QObject *announcer = nullptr;
    std::function<TolkaState()> state;
    std::function<QString()> liveTranscript;

    static DictationStatus of(TolkaCoordinator &coordinator);
};

} // namespace tolka
