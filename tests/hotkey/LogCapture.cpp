// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LogCapture.h"

#include <QLoggingCategory>

namespace tolka::test {

namespace {
// Collects log messages through the process-wide Qt message handler. The handler is a static
// function with no object argument, so this pointer leads it to the live capture: the constructor
// sets it before installing the handler, and the destructor puts the old handler back before
// clearing it. Stored messages go into two parallel lists, which the query methods filter.
LogCapture *current = nullptr;
} // namespace

LogCapture::LogCapture(const char *category) : LogCapture(QByteArrayList{category})
{ }

LogCapture::LogCapture(const QByteArrayList &categories) : m_categories(categories)
{
    Q_ASSERT(!current);
    QStringList rules;
    for (const QByteArray &category : m_categories)
        rules.append(QString::fromLatin1(category) + QStringLiteral(".debug=true"));
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));
    current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
    QLoggingCategory::setFilterRules(QString());
}

QStringList LogCapture::lines(QtMsgType type) const
{
    QStringList result;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (m_types[i] == type)
            result.append(m_lines[i]);
    }
    return result;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList result;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A captured message ends here and is not passed on. Both lists grow together, so index i
    // means the same message in each.
    if (current && context.category && current->m_categories.contains(QByteArray(context.category))) {
        current->m_lines.append(message);
        current->m_types.append(type);
        return;
    }
    if (current && current->m_previous)
        current->m_previous(type, context, message);
}

} // namespace tolka::test
