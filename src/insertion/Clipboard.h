// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The clipboard the insertion pastes through. A main-thread object: the
// desktop's clipboard is served from the event loop of the thread that owns
// it, so none of its operations may block that loop.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

namespace tolka {

// One target the clipboard's owner offered, by its name ("text/plain",
// "UTF8_STRING", "image/png"), with the bytes it answered.
struct ClipboardTarget {
    QString name;
    QByteArray data;
    friend bool operator==(const ClipboardTarget &, const ClipboardTarget &) = default;
};

// Every target that could be read, in the owner's order; empty when nobody
// owned the clipboard (or the owner answered nothing).
using ClipboardSnapshot = QList<ClipboardTarget>;

class Clipboard : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Reads what the clipboard holds now. Completes on the calling thread;
    // the thread's event loop keeps running while the owner answers.
    virtual QCoro::Task<ClipboardSnapshot> snapshot() = 0;
    // The text as the only contents, marked as not to be kept in clipboard
    // histories.
    virtual void offerText(const QString &text) = 0;
    // Puts a snapshot back as the contents; an empty one leaves the
    // clipboard empty.
    virtual void restore(const ClipboardSnapshot &snapshot) = 0;
    // True while the contents are still the ones this process put on last:
    // nobody else has copied anything since.
    virtual bool ownsContents() = 0;
    // True when the contents another program now offers are exactly this
    // text. Reads only the text, bounded like a snapshot's target.
    virtual QCoro::Task<bool> holdsExactly(QString text) = 0;

Q_SIGNALS:
    // Another program has fetched the contents this process offers.
    void contentsFetched();
    // Another program has taken over the contents.
    void contentsReplaced();
};

} // namespace tolka
