// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/Failure.h"

namespace tolka {

// Pairs a readable message with a code for each way a recording can fail. The constructor is
// private, so new errors come from the static factories, which keeps each code tied to its
// wording. The message goes to Failure; only the code is stored here.
class RecorderError : public Failure {
public:
    enum class Code { TapInstallationFailed, EngineStartFailed, NoInputAvailable, CaptureInterrupted };

    // detail follows the fixed prefix unchanged, so an empty one leaves the message ending in a
    // colon and a space.
    static RecorderError tapInstallationFailed(const QString &detail)
    {
        return RecorderError(Code::TapInstallationFailed,
                             QStringLiteral("Couldn't set up microphone capture: ") + detail);
    }
    static RecorderError engineStartFailed(const QString &detail)
    {
        return RecorderError(Code::EngineStartFailed, QStringLiteral("Couldn't start audio capture: ") + detail);
    }
    static RecorderError noInputAvailable()
    {
        return RecorderError(Code::NoInputAvailable, QStringLiteral("No microphone input is available."));
    }

    // A started capture that ended by itself: the sound server or the input
    // went away mid-recording.
    static RecorderError captureInterrupted(const QString &detail)
    {
        return RecorderError(Code::CaptureInterrupted, QStringLiteral("Audio capture stopped: ") + detail);
    }

    // Lets a handler tell failures apart without comparing message text.
    Code code() const { return m_code; }

private:
    RecorderError(Code code, QString message) : Failure(std::move(message)), m_code(code) { }
    Code m_code;
};

} // namespace tolka
