// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/kde/KWinFakeInput.h"

#include "platform/wayland/WaylandConnection.h"

namespace tolka::kde {

namespace {

// keyboard_key, which this client uses, came with version 4.
constexpr uint32_t keyboardKeysVersion = 4;

} // namespace

KWinFakeInput::KWinFakeInput(wayland::WaylandConnection &connection, QObject *parent)
    : KWinRestrictedGlobal(connection,
                           {.interfaceName = fakeInputInterfaceName,
                            .minimumVersion = keyboardKeysVersion,
                            .logName = "kwin fake input",
                            .notOffered = QStringLiteral(
                                "KWin does not offer fake input to Tolka: it does so only to a program whose "
                                "installed desktop entry (app.tolka.Tolka.desktop) lists "
                                "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input and whose Exec is the program"),
                            .tooOld = QStringLiteral("KWin's fake input has no keyboard keys before Plasma 5.19")},
                           parent)
{
    start();
}

KWinFakeInput::~KWinFakeInput()
{
    m_fakeInput.reset();
}

bool KWinFakeInput::bind(uint32_t)
{
    m_fakeInput.reset(
        connection().bind<org_kde_kwin_fake_input>(&org_kde_kwin_fake_input_interface, keyboardKeysVersion));
    if (!m_fakeInput)
        return false;
    // KWin 5.27 grants the interface from the desktop entry; the reason is
    // what older ones showed the user when asking.
    org_kde_kwin_fake_input_authenticate(m_fakeInput.get(), "Tolka", "Paste dictated text into the focused window");
    return true;
}

void KWinFakeInput::release()
{
    m_fakeInput.reset();
}

bool KWinFakeInput::sendKey(uint32_t evdevCode, bool pressed)
{
    if (!isReady())
        return false;
    // WL_KEYBOARD_KEY_STATE_PRESSED and _RELEASED.
    org_kde_kwin_fake_input_keyboard_key(m_fakeInput.get(), evdevCode, pressed ? 1 : 0);
    connection().flush();
    return true;
}

} // namespace tolka::kde
