// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The popup's "Recent dictations" section: the recent dictations as rows
// (newest first, with their time and whether they landed), and what a row
// does: a click copies its text to the clipboard, its paste action pastes
// it into the focused window, and Clear empties the list.

#include "dictation/RecentDictations.h"

#include <QAbstractListModel>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tolka {

// The rows themselves, as a list model: a new dictation inserts one row on
// top (and removes the oldest when the list is full), so a view makes one
// delegate for it instead of making every row again.
class RecentDictationRows : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // text, preview (its first line), time ("14:05"), landed, and status
    // ("Pasted", "Not pasted").
    enum Role { TextRole = Qt::UserRole + 1, PreviewRole, TimeRole, LandedRole, StatusRole };

    explicit RecentDictationRows(RecentDictations &recent, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void follow();

    RecentDictations &m_recent;
    QList<RecentDictation> m_rows;
};

class RecentDictationsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop shell")
    Q_PROPERTY(tolka::RecentDictationRows *rows READ rows CONSTANT)
    Q_PROPERTY(bool hasRows READ hasRows NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString clearTitle READ clearTitle CONSTANT)
    Q_PROPERTY(QString pasteHint READ pasteHint CONSTANT)
    Q_PROPERTY(QString copyHint READ copyHint CONSTANT)

public:
    struct Actions {
        // Puts the text on the clipboard as the user's own copy.
        std::function<void(const QString &)> copy;
        // Pastes the text into the window that had the focus before the
        // popup.
        std::function<void(const QString &)> paste;
    };

    RecentDictationsViewModel(RecentDictations &recent, Actions actions, QObject *parent = nullptr);

    RecentDictationRows *rows() { return &m_rows; }
    bool hasRows() const;
    QString title() const { return tr("Recent dictations"); }
    QString clearTitle() const { return tr("Clear"); }
    QString pasteHint() const { return tr("Paste into the focused window"); }
    QString copyHint() const { return tr("Copy to the clipboard"); }

    Q_INVOKABLE void copy(int row);
    Q_INVOKABLE void paste(int row);
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void changed();

private:
    QString textAt(int row) const;

    RecentDictations &m_recent;
    Actions m_actions;
    RecentDictationRows m_rows;
};

} // namespace tolka
