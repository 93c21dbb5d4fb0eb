// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "speech/TranscriptionService.h"

namespace tolka {

// Turns an error code into the message the TranscriptionError constructor hands to its Failure
// base, which is built before m_code is set, so the code comes in as an argument.
QString TranscriptionError::messageFor(Code code)
{
    switch (code) {
    case Code::LocaleNotSupported:
        return QStringLiteral("The current language isn't supported for on-device transcription.");
    case Code::ModelAssetsNotInstalled:
        return QStringLiteral(
            "The on-device speech model for this language isn't installed yet. Installing it once "
            "requires an internet connection; after that, transcription works fully offline.");
    case Code::NoCompatibleAudioFormat:
        return QStringLiteral("Couldn't find a compatible audio format for the microphone and speech recognizer.");
    case Code::NotRecording:
        return QStringLiteral("Not currently recording.");
    }
    // All four codes return above; a new one needs its own case, since reaching this line is
    // undefined behaviour.
    Q_UNREACHABLE();
}

} // namespace tolka
