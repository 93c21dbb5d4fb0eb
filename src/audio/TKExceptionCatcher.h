#pragma once

// Runs the tap installation and turns an exception it raises into an error
// text, because a sound backend may report that failure by throwing (an
// allocation for its buffers, a system error) rather than by returning it.
// Only standard exceptions are caught; anything else keeps unwinding.

#include <QString>

#include <exception>
#include <utility>

namespace tolka {

class TKExceptionCatcher {
public:
    // True when block returned normally (error is left untouched); false when
    // it threw, with the exception's text, or "Unknown audio engine exception"
    // when it has none, in *error.
    template <typename Block>
    static bool run(Block &&block, QString *error)
    {
        try {
            std::forward<Block>(block)();
            return true;
        } catch (const std::exception &exception) {
            if (error) {
                const QString reason = QString::fromUtf8(exception.what());
                *error = reason.isEmpty() ? QStringLiteral("Unknown audio engine exception") : reason;
            }
            return false;
        }
    }
};

} // namespace tolka
