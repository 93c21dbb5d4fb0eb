// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/RecentDictationsViewModel.h"

#include <algorithm>

namespace tolka {

// Presents one shared list of dictations to the views in two ways. The row model keeps its own
// copy of the entries, so that on each change it can compare old with new and report the smallest
// difference. The view model reads the shared list directly and hands a row's text to the copy and
// paste actions.
RecentDictationRows::RecentDictationRows(RecentDictations &recent, QObject *parent)
    : QAbstractListModel(parent), m_recent(recent), m_rows(recent.entries())
{
    connect(&m_recent, &RecentDictations::changed, this, &RecentDictationRows::follow);
}

int RecentDictationRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RecentDictationRows::data(const QModelIndex &index, int role) const
{
    // An index that is out of range or belongs to another model gives an empty value instead of
    // reaching at().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RecentDictation &entry = m_rows.at(index.row());
    switch (role) {
    case TextRole:
        return entry.text;
    case PreviewRole:
        return entry.text.section(QLatin1Char('\n'), 0, 0);
    case TimeRole:
        return entry.time.toLocalTime().toString(QStringLiteral("HH:mm"));
    case LandedRole:
        return entry.landed;
    case StatusRole:
        return entry.landed ? tr("Pasted") : tr("Not pasted");
    }
    return {};
}

QHash<int, QByteArray> RecentDictationRows::roleNames() const
{
    return {{TextRole, "text"},
            {PreviewRole, "preview"},
            {TimeRole, "time"},
            {LandedRole, "landed"},
            {StatusRole, "status"}};
}

void RecentDictationRows::follow()
{
    const QList<RecentDictation> &now = m_recent.entries();
    if (now == m_rows)
        return;
    // A dictation added: the rows below the new one are the old ones, less
    // the oldest when the list was full.
    const bool added =
        !now.isEmpty() && now.size() <= m_rows.size() + 1 && std::equal(now.cbegin() + 1, now.cend(), m_rows.cbegin());
    // The size test above comes first because std::equal takes its length from the new list and
    // would otherwise read past the old rows. An emptied list is no addition and resets the model.
    if (!added) {
        beginResetModel();
        m_rows = now;
        endResetModel();
        return;
    }
    const qsizetype kept = now.size() - 1;
    // With a full list of three, C B A becomes D C B: two rows are kept, row 2 (A) is removed,
    // then D goes in at row 0. Each change to m_rows must sit between its begin and end calls, or
    // views lose track of the rows.
    if (m_rows.size() > kept) {
        beginRemoveRows({}, int(kept), int(m_rows.size() - 1));
        m_rows.resize(kept);
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_rows.prepend(now.first());
    endInsertRows();
}

RecentDictationsViewModel::RecentDictationsViewModel(RecentDictations &recent, Actions actions, QObject *parent)
    : QObject(parent), m_recent(recent), m_actions(std::move(actions)), m_rows(recent)
{
    // The row model connected to the same signal when it was constructed, so its rows are up to
    // date before changed() reaches a view.
    connect(&m_recent, &RecentDictations::changed, this, &RecentDictationsViewModel::changed);
}

bool RecentDictationsViewModel::hasRows() const
{
    return !m_recent.entries().isEmpty();
}

QString RecentDictationsViewModel::textAt(int row) const
{
    // A row outside the list gives an empty text, which copy() and paste() take as nothing to do.
    return row >= 0 && row < m_recent.entries().size() ? m_recent.entries().at(row).text : QString();
}

void RecentDictationsViewModel::copy(int row)
{
    const QString text = textAt(row);
    // Calling an action that was not set would throw, so it is tested first.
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
    // The rows are not touched here; they follow the list's own signal.
    m_recent.clear();
}

} // namespace tolka
