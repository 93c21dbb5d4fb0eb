/*
 * Presents the list kept by RecentDictations to QML without caching any rows: its changed signal
 * is passed on, and the rows are built afresh at each read. Row actions go the other way, by index
 * through textAt into the current list, and on to the injected callbacks.
 */
#include "ui/RecentDictationsViewModel.h"

#include "dictation/RecentDictations.h"


namespace tolka {

RecentDictationsViewModel::RecentDictationsViewModel(RecentDictations &recent, Actions actions, QObject *parent)
    : QObject(parent), m_recent(recent), m_actions(std::move(actions))
{
    connect(&m_recent, &RecentDictations::changed, this, &RecentDictationsViewModel::changed);
}

QVariantList RecentDictationsViewModel::rows() const
{
    QVariantList list;
    for (const RecentDictation &entry : m_recent.entries()) {
        // The preview stops at the first line break, so a text of two lines shows its first, while
        // "text" keeps the whole dictation.
        list << QVariantMap{
            {QStringLiteral("text"), entry.text},
            {QStringLiteral("preview"), entry.text.section(QLatin1Char('\n'), 0, 0)},
            {QStringLiteral("time"), entry.time.toLocalTime().toString(QStringLiteral("HH:mm"))},
            {QStringLiteral("landed"), entry.landed},
            {QStringLiteral("status"), entry.landed ? QStringLiteral("Pasted") : QStringLiteral("Not pasted")},
        };
    }
    return list;
}

bool RecentDictationsViewModel::hasRows() const
{
    return !m_recent.entries().isEmpty();
}

QString RecentDictationsViewModel::textAt(int row) const
{
    // A negative row, or one the list no longer has, gives an empty string, which copy and paste
    // take as nothing to do.
    return row >= 0 && row < m_recent.entries().size() ? m_recent.entries().at(row).text : QString();
}

void RecentDictationsViewModel::copy(int row)
{
    const QString text = textAt(row);
    if (!text.isEmpty() && m_actions.copy)
        m_actions.copy(text);
}

void RecentDictationsViewModel::paste(int row)
{
    const QString text = textAt(row);
    if (!text.isEmpty() && m_actions.paste)
        m_actions.paste(text);
}

void RecentDictationsViewModel::clear()
{
    m_recent.clear();
}

} // namespace tolka
