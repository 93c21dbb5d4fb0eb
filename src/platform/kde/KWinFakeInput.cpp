#include "platform/kde/KWinFakeInput.h"

#include "platform/kde/KdeLog.h"
#include "platform/wayland/WaylandConnection.h"

namespace tolka::kde {

KWinFakeInput::KWinFakeInput(wayland::WaylandConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    connect(&m_connection, &wayland::WaylandConnection::disconnected, this, [this] {
        m_fakeInput.reset();
        setState(State::Disconnected);
    });
    if (m_connection.hasGlobals())
        setUp();
    else
        connect(&m_connection, &wayland::WaylandConnection::globalsReady, this, &KWinFakeInput::setUp,
                Qt::SingleShotConnection);
}

KWinFakeInput::~KWinFakeInput()
{
    m_fakeInput.reset();
    if (m_connection.isAlive())
        m_connection.flush();
}

QString KWinFakeInput::reason() const
{
    switch (m_state) {
    case State::Ready:
        return {};
    case State::Pending:
        return QStringLiteral("the compositor has not answered yet");
    case State::NotOffered:
        return QStringLiteral("KWin does not offer fake input to Tolka: it does so only to a program whose "
                              "installed desktop entry (app.tolka.Tolka.desktop) lists "
                              "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input and whose Exec is the program");
    case State::TooOld:
        return QStringLiteral("KWin's fake input has no keyboard keys before Plasma 5.19");
    case State::Disconnected:
        return QStringLiteral("the connection to the compositor was lost");
    }
    return {};
}

void KWinFakeInput::setUp()
{
    const uint32_t offered = m_connection.offeredVersion(fakeInputInterfaceName);
    if (offered == 0) {
        setState(State::NotOffered);
        return;
    }
    if (offered < 4) {
        setState(State::TooOld);
        return;
    }
    m_fakeInput.reset(m_connection.bind<org_kde_kwin_fake_input>(&org_kde_kwin_fake_input_interface, 4));
    if (!m_fakeInput) {
        setState(State::NotOffered);
        return;
    }
    // KWin 5.27 grants the interface from the desktop entry; the reason is
    // what older ones showed the user when asking.
    org_kde_kwin_fake_input_authenticate(m_fakeInput.get(), "Tolka", "Paste dictated text into the focused window");
    m_connection.flush();
    setState(State::Ready);
}

void KWinFakeInput::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    qCDebug(kdeLog, "kwin fake input: %s", qUtf8Printable(reason().isEmpty() ? QStringLiteral("ready") : reason()));
    Q_EMIT stateChanged(state);
}

bool KWinFakeInput::sendKey(uint32_t evdevCode, bool pressed)
{
    if (!isReady())
        return false;
    // WL_KEYBOARD_KEY_STATE_PRESSED and _RELEASED.
    org_kde_kwin_fake_input_keyboard_key(m_fakeInput.get(), evdevCode, pressed ? 1 : 0);
    m_connection.flush();
    return true;
}

} // namespace tolka::kde
