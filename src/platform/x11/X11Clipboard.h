// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// An X11 selection, CLIPBOARD or PRIMARY, as a clipboard the insertion
// pastes through. Main thread only.
//
// A snapshot reads the owner's targets over an X connection of our own:
// TARGETS first, then each content target in turn, each with its own bound
// on the owner's answer, so a target the owner never answers costs that
// bound and the snapshot goes on with the next. Answers arrive through a
// socket notifier on the event loop, which keeps serving the GUI meanwhile;
// large answers come in increments (INCR). What this process offers is
// served by Qt's clipboard; whether the paste was fetched is learnt from the
// SelectionRequest events for the selection that reach Qt, which still
// answers them itself. One snapshot at a time: the insertion never overlaps
// its own calls. holdsExactly() reads over a connection of its own, so it may
// run alongside a snapshot.

#include "insertion/Clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QMimeData>

#include <chrono>
#include <memory>

namespace tolka {

enum class X11Selection { Clipboard, Primary };

class X11Clipboard final : public Clipboard, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // How long one target may go unanswered. A local owner answers within
    // milliseconds, and a busy one within a frame or two; 300 ms covers a
    // loaded desktop while a hung owner offering a handful of targets still
    // costs the dictation only a second or two. An answer sent in increments
    // is bounded per increment, so a large image that keeps arriving is not
    // cut off. Needs a QGuiApplication on the xcb platform.
    explicit X11Clipboard(X11Selection selection = X11Selection::Clipboard,
                          std::chrono::milliseconds targetBound = std::chrono::milliseconds(300),
                          QObject *parent = nullptr);
    ~X11Clipboard() override;

    QCoro::Task<ClipboardSnapshot> snapshot() override;
    void offerText(const QString &text) override;
    void restore(const ClipboardSnapshot &snapshot) override;
    bool ownsContents() override;
    QCoro::Task<bool> holdsExactly(QString text) override;

    // A clipboard manager has claimed CLIPBOARD_MANAGER: on exit, Qt hands
    // the contents this process owns to it.
    bool clipboardManagerRunning();

    // The target that asks clipboard histories (Klipper, CopyQ) not to keep
    // the contents.
    static constexpr char passwordManagerHint[] = "x-kde-passwordManagerHint";

private:
    struct Reader;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void take(QMimeData *data, ClipboardSnapshot contents);
    unsigned long currentOwner();

    X11Selection m_selection;
    std::unique_ptr<Reader> m_reader;
    std::chrono::milliseconds m_targetBound;
    unsigned long m_clipboardAtom = 0;
    unsigned long m_protocolAtoms[3] = {};
    // What this process last put on, the X window Qt owns it with, and the
    // same contents as targets, which a snapshot taken while they are still
    // ours returns as they are.
    const QMimeData *m_ours = nullptr;
    unsigned long m_ownerWindow = 0;
    ClipboardSnapshot m_oursAsTargets;
};

} // namespace tolka
