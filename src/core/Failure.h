// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A failure that reaches the user. Every error type of the program derives
// from Failure and carries its user-facing message, so the one place that
// shows errors (the coordinator's error state) needs no knowledge of where a
// failure came from.

#include <QByteArray>
#include <QString>

#include <exception>

namespace tolka {

class Failure : public std::exception {
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) { }

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The user-facing description of any thrown value: a Failure's message, a
// standard exception's what(), or a generic text for anything else.
QString userMessage(const std::exception_ptr &error);

} // namespace tolka
