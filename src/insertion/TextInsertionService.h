#pragma once

// Inserts text into the focused application.

#include "core/Failure.h"

#include <QCoroTask>
#include <QString>

namespace tolka {

class TextInsertionError : public Failure {
public:
    enum class Code { AccessibilityNotGranted, EmptyText };

    explicit TextInsertionError(Code code) : Failure(messageFor(code)), m_code(code) {}
    Code code() const { return m_code; }

    static QString messageFor(Code code)
    {
        switch (code) {
        case Code::AccessibilityNotGranted:
            return QStringLiteral("Tolka needs an X display with the XTest extension to insert text into other "
                                  "apps.");
        case Code::EmptyText:
            return QStringLiteral("Nothing to insert.");
        }
        Q_UNREACHABLE();
    }

private:
    Code m_code;
};

class TextInsertionService {
public:
    virtual ~TextInsertionService() = default;
    // Returns after the paste; throws TextInsertionError.
    virtual QCoro::Task<> insert(QString text) = 0;
};

} // namespace tolka
