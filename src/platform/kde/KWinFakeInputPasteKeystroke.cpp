// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/kde/KWinFakeInputPasteKeystroke.h"

#include "platform/kde/KdeLog.h"
#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/PlasmaWindowTracker.h"

#include <linux/input-event-codes.h>

#include <vector>

namespace tolka::kde {

// Plays a paste chord as synthetic key events through the fake input, and reports the focused
// application from the window tracker. Nothing is cached here: readiness and focus are asked for
// on each call. The tracker may be null, and the focus queries then give an empty list and pid 0.
KWinFakeInputPasteKeystroke::KWinFakeInputPasteKeystroke(KWinFakeInput &fakeInput, const PlasmaWindowTracker *windows,
                                                         QObject *parent)
    : PasteKeystroke(parent), m_fakeInput(fakeInput), m_windows(windows)
{ }

KWinFakeInputPasteKeystroke::~KWinFakeInputPasteKeystroke() = default;

bool KWinFakeInputPasteKeystroke::isTrusted()
{
    return m_fakeInput.isReady();
}

QStringList KWinFakeInputPasteKeystroke::focusedApplication()
{
    const QString appId = m_windows ? m_windows->focusedAppId() : QString();
    return appId.isEmpty() ? QStringList() : QStringList{appId};
}

QCoro::Task<FocusedWindow> KWinFakeInputPasteKeystroke::findFocusedWindow()
{
    co_return FocusedWindow{focusedApplication(), m_windows ? m_windows->focusedPid() : 0};
}

void KWinFakeInputPasteKeystroke::postPaste(PasteChord chord)
{
    // sendKey() returns false when not ready and its result is ignored below, so this check is
    // what turns an unusable global into a logged reason.
    if (!m_fakeInput.isReady()) {
        qCWarning(kdeLog, "cannot paste: %s", qUtf8Printable(m_fakeInput.reason()));
        return;
    }
    std::vector<uint32_t> modifiers{KEY_LEFTCTRL};
    uint32_t key = KEY_V;
    switch (chord) {
    case PasteChord::ControlV:
        break;
    case PasteChord::ControlShiftV:
        modifiers.push_back(KEY_LEFTSHIFT);
        break;
    case PasteChord::ShiftInsert:
        // Assigned, not appended, since Control must not be part of this chord.
        modifiers = {KEY_LEFTSHIFT};
        key = KEY_INSERT;
        break;
    case PasteChord::ControlAltV:
        modifiers.push_back(KEY_LEFTALT);
        break;
    }
    for (uint32_t modifier : modifiers)
        m_fakeInput.sendKey(modifier, true);
    m_fakeInput.sendKey(key, true);
    m_fakeInput.sendKey(key, false);
    // Released in reverse, so ControlShiftV gives Ctrl down, Shift down, V down, V up, Shift up,
    // Ctrl up and leaves no modifier held.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        m_fakeInput.sendKey(*it, false);
    qCDebug(kdeLog, "pasted with %s", qUtf8Printable(describeChord(chord)));
}

} // namespace tolka::kde
