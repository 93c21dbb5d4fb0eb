/*
 * Builds the errors that AudioRecorder::start() throws. The constructor taking a code and a
 * message is private, so new errors come from the static functions, which keep each code with its
 * own text; two of them append the engine's detail to it.
 */
#pragma once

#include "app/Failure.h"

namespace tolka {

class RecorderError : public Failure {
public:
    enum class Code { TapInstallationFailed, EngineStartFailed, NoInputAvailable };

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

    // Lets a caller tell the failures apart without parsing the message.
    Code code() const { return m_code; }

private:
    RecorderError(Code code, QString message) : Failure(std::move(message)), m_code(code) {}
    Code m_code;
};

} // namespace tolka
