#include "platform/x11/X11KeySource.h"

#include "core/Logging.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <bitset>

namespace tolka {

namespace {

// X11 keycodes are one byte: a key whose code is above 255 never reaches a
// client.
constexpr int keycodeCount = 256;
using KeySet = std::bitset<keycodeCount>;

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

struct XFreeDeleter {
    void operator()(void *data) const { XFree(data); }
};

struct ModifierMapDeleter {
    void operator()(XModifierKeymap *map) const { XFreeModifiermap(map); }
};

// The payload of one generic event, released when dropped.
class EventData {
public:
    EventData(Display *display, XGenericEventCookie &cookie)
        : m_display(display), m_cookie(cookie), m_loaded(XGetEventData(display, &cookie))
    {
    }
    ~EventData()
    {
        if (m_loaded)
            XFreeEventData(m_display, &m_cookie);
    }
    EventData(const EventData &) = delete;
    EventData &operator=(const EventData &) = delete;

    explicit operator bool() const { return m_loaded; }

private:
    Display *m_display;
    XGenericEventCookie &m_cookie;
    bool m_loaded;
};

// XF86keysym.h builds XF86XK_Fn from a macro it undefines again, so the
// value is not usable from C++; the keysym table knows the name.
KeySym functionKeysym()
{
    static const KeySym keysym = XStringToKeysym("XF86Fn");
    return keysym;
}

KeySym hotkeyKeysym(const QString &hotkeyName)
{
    const QString name = hotkeyName.trimmed();
    if (name.compare(QLatin1String("fn"), Qt::CaseInsensitive) == 0)
        return functionKeysym();
    if (name.isEmpty())
        return NoSymbol;
    return XStringToKeysym(name.toLatin1().constData());
}

QString keysymName(KeySym keysym)
{
    const char *name = XKeysymToString(keysym);
    return name ? QString::fromLatin1(name) : QString::number(keysym, 16);
}

} // namespace

struct X11KeySource::Connection {
    std::unique_ptr<Display, DisplayCloser> display;
    int xiOpcode = 0;
    int xkbEventBase = -1;
    KeySym hotkey = NoSymbol;
    KeySet hotkeyKeys;
    KeySet modifierKeys;
    KeySet down;
    Handler handler;
    std::unique_ptr<QSocketNotifier> notifier;

    void readKeymap();
    void drain();
    bool isKeymapChange(XEvent &event) const;
    void handleRawKey(const XIRawEvent &event);
    quint64 modifierMask();
};

void X11KeySource::Connection::readKeymap()
{
    Display *dpy = display.get();
    hotkeyKeys.reset();
    modifierKeys.reset();

    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(dpy, &minKeycode, &maxKeycode);
    int symbolsPerKeycode = 0;
    const std::unique_ptr<KeySym, XFreeDeleter> symbols(
        XGetKeyboardMapping(dpy, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &symbolsPerKeycode));
    if (symbols && hotkey != NoSymbol) {
        for (int keycode = minKeycode; keycode <= maxKeycode && keycode < keycodeCount; ++keycode) {
            const KeySym *row = symbols.get() + (keycode - minKeycode) * symbolsPerKeycode;
            for (int i = 0; i < symbolsPerKeycode; ++i) {
                if (row[i] == hotkey)
                    hotkeyKeys.set(keycode);
            }
        }
    }

    const std::unique_ptr<XModifierKeymap, ModifierMapDeleter> modifiers(XGetModifierMapping(dpy));
    if (modifiers) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            if (const KeyCode keycode = modifiers->modifiermap[i])
                modifierKeys.set(keycode);
        }
    }
}

void X11KeySource::Connection::drain()
{
    Display *dpy = display.get();
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (isKeymapChange(event)) {
            readKeymap();
            qCDebug(hotkeyLog, "keymap changed: %d keys send the hotkey", int(hotkeyKeys.count()));
            continue;
        }
        if (event.type != GenericEvent || event.xcookie.extension != xiOpcode)
            continue;
        const EventData data(dpy, event.xcookie);
        if (data && (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease))
            handleRawKey(*static_cast<const XIRawEvent *>(event.xcookie.data));
    }
}

// Once Xlib speaks XKB to the server (XkbGetState does), keymap changes come
// as XKB events and the core MappingNotify no longer does.
bool X11KeySource::Connection::isKeymapChange(XEvent &event) const
{
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return true;
    }
    if (event.type != xkbEventBase)
        return false;
    const int kind = reinterpret_cast<const XkbAnyEvent &>(event).xkb_type;
    return kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
}

void X11KeySource::Connection::handleRawKey(const XIRawEvent &event)
{
    const int keycode = event.detail;
    if (keycode < 0 || keycode >= keycodeCount)
        return;
    const bool pressed = event.evtype == XI_RawKeyPress;
    // Auto-repeat reports a key that is already down again.
    if (down.test(keycode) == pressed)
        return;
    down.set(keycode, pressed);
    if (!hotkeyKeys.test(keycode) && !modifierKeys.test(keycode))
        return;
    handler(ModifierFlagsEvent{modifierMask()});
}

// The modifier state in the platform's layout. Raw events carry no state, so
// it is asked of the server, which has applied this key by then; a key
// pressed since and still queued may show in it too.
quint64 X11KeySource::Connection::modifierMask()
{
    quint64 flags = 0;
    XkbStateRec state{};
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) == Success) {
        const unsigned mods = state.mods;
        if (mods & LockMask)
            flags |= modifierFlags::capsLock;
        if (mods & ShiftMask)
            flags |= modifierFlags::shift;
        if (mods & ControlMask)
            flags |= modifierFlags::control;
        if (mods & Mod1Mask)
            flags |= modifierFlags::option;
        if (mods & Mod4Mask)
            flags |= modifierFlags::command;
    }
    if ((down & hotkeyKeys).any())
        flags |= functionKeyFlag;
    return flags;
}

X11KeySource::X11KeySource(QString hotkeyName, QString settingsFile)
    : m_hotkeyName(std::move(hotkeyName)), m_settingsFile(std::move(settingsFile))
{
}

X11KeySource::~X11KeySource() = default;

ModifierEventSource::Monitors X11KeySource::install(Handler handler)
{
    if (m_connection)
        return {true, true};

    auto connection = std::make_unique<Connection>();
    connection->display.reset(XOpenDisplay(nullptr));
    if (!connection->display) {
        qCWarning(hotkeyLog, "Tolka cannot watch the hotkey: no X display could be opened (DISPLAY=\"%s\").",
                  qgetenv("DISPLAY").constData());
        return {};
    }
    Display *dpy = connection->display.get();

    int firstEvent = 0;
    int firstError = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &connection->xiOpcode, &firstEvent, &firstError)
        || XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        qCWarning(hotkeyLog, "Tolka cannot watch the hotkey: the X server lacks XInput 2.1.");
        return {};
    }

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);

    int xkbOpcode = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &xkbOpcode, &connection->xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
        constexpr unsigned long keymapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(dpy, XkbUseCoreKbd, keymapEvents, keymapEvents);
    } else {
        connection->xkbEventBase = -1;
    }

    connection->hotkey = hotkeyKeysym(m_hotkeyName);
    connection->readKeymap();
    if (connection->hotkeyKeys.none())
        qCWarning(hotkeyLog, "%s", qUtf8Printable(unusableHotkeyMessage(m_hotkeyName, m_settingsFile)));

    connection->handler = std::move(handler);
    connection->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
    Connection *raw = connection.get();
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, connection->notifier.get(),
                     [raw] { raw->drain(); });
    XFlush(dpy);
    // Events read during the set-up round trips wait in Xlib's queue, where
    // the socket notifier cannot see them.
    QTimer::singleShot(0, connection->notifier.get(), [raw] { raw->drain(); });
    m_connection = std::move(connection);
    return {true, true};
}

QList<int> x11HotkeyKeycodes(Display *display, const QString &hotkeyName)
{
    QList<int> keycodes;
    const KeySym hotkey = hotkeyKeysym(hotkeyName);
    if (hotkey == NoSymbol)
        return keycodes;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    int symbolsPerKeycode = 0;
    const std::unique_ptr<KeySym, XFreeDeleter> symbols(
        XGetKeyboardMapping(display, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &symbolsPerKeycode));
    if (!symbols)
        return keycodes;
    for (int keycode = minKeycode; keycode <= maxKeycode && keycode < keycodeCount; ++keycode) {
        const KeySym *row = symbols.get() + (keycode - minKeycode) * symbolsPerKeycode;
        if (std::find(row, row + symbolsPerKeycode, hotkey) != row + symbolsPerKeycode)
            keycodes.append(keycode);
    }
    return keycodes;
}

QList<int> X11KeySource::hotkeyKeycodes() const
{
    QList<int> keycodes;
    if (!m_connection)
        return keycodes;
    for (int keycode = 0; keycode < keycodeCount; ++keycode) {
        if (m_connection->hotkeyKeys.test(keycode))
            keycodes.append(keycode);
    }
    return keycodes;
}

QString X11KeySource::unusableHotkeyMessage(const QString &hotkeyName, const QString &settingsFile)
{
    const KeySym keysym = hotkeyKeysym(hotkeyName);
    QString problem;
    if (keysym == NoSymbol) {
        problem = QStringLiteral("Tolka: the hotkey \"%1\" is not an X keysym name, so the hotkey cannot work.")
                      .arg(hotkeyName);
    } else {
        problem = QStringLiteral("Tolka: no key on this keyboard sends the hotkey \"%1\" (X keysym %2), so the "
                                 "hotkey cannot work.")
                      .arg(hotkeyName, keysymName(keysym));
        if (keysym == functionKeysym())
            problem += QStringLiteral(" Most PC keyboards handle Fn inside the keyboard and never send it to the "
                                      "computer.");
        problem += QStringLiteral(" X11 cannot deliver keys whose codes are above 255.");
    }
    const QString where = settingsFile.isEmpty() ? QStringLiteral("in Tolka's settings")
                                                 : QStringLiteral("in %1").arg(settingsFile);
    return problem
        + QStringLiteral(" To choose another key, quit Tolka, set \"tolka.hotkeyDisplayName\" %1 to an X keysym "
                         "name such as \"Control_R\", \"Super_R\" or \"F13\" (xev shows a key's name), and start "
                         "Tolka again.")
              .arg(where);
}

} // namespace tolka
