// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/DictationStatus.h"

#include "dictation/TolkaCoordinator.h"

namespace tolka {

DictationStatus DictationStatus::of(TolkaCoordinator &coordinator)
{
    return {&coordinator, [&coordinator] { return coordinator.state(); },
            [&coordinator] { return coordinator.liveTranscript(); }};
}

} // namespace tolka
