// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Collects the messages of one logging category, or of a few, while it
// lives, with debug lines of those categories switched on. Other messages go
// on to the previous handler. One capture at a time.

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tolka::test {

class LogCapture {
public:
    explicit LogCapture(const char *category);
    explicit LogCapture(const QByteArrayList &categories);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Messages in order; filtered to one message type when asked.
    QStringList lines() const { return m_lines; }
    QStringList lines(QtMsgType type) const;
    // Lines that start with the prefix.
    QStringList linesStartingWith(const QString &prefix) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QByteArrayList m_categories;
    QStringList m_lines;
    QList<QtMsgType> m_types;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tolka::test
