// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11KeySource.h"

#include "core/Logging.h"
#include "platform/x11/X11Log.h"
#include "platform/x11/X11SyntheticKeys.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>
#include <set>

namespace tolka {

namespace {

// X11 keycodes are one byte: a key whose code is above 255 never reaches a
// client.
constexpr int keycodeCount = 256;
using KeySet = std::bitset<keycodeCount>;

// A unique_ptr calls its deleter only for a non-null pointer, so a failed XOpenDisplay never
// reaches XCloseDisplay.
struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

// Memory that Xlib allocated has to go back through XFree, not delete. Taking void * lets one
// deleter serve a table of any element type.
struct XFreeDeleter {
    void operator()(void *data) const { XFree(data); }
};

// The payload of one generic event, released when dropped.
class EventData {
public:
    // XGetEventData fills cookie.data only when it succeeds, so the result is kept and decides
    // whether the destructor has anything to free. The cookie is held by reference and must
    // outlive this object.
    EventData(Display *display, XGenericEventCookie &cookie)
        : m_display(display), m_cookie(cookie), m_loaded(XGetEventData(display, &cookie))
    { }
    ~EventData()
    {
        if (m_loaded)
            XFreeEventData(m_display, &m_cookie);
    }
    // A copy would free the same payload twice.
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
    // Looked up once, on the first call. NoSymbol if Xlib's table lacks the name.
    static const KeySym keysym = XStringToKeysym("XF86Fn");
    return keysym;
}

// Trims the name and takes "fn" in any case, so " Fn " gives the keysym of XF86Fn. Other names go
// to Xlib as they are, where case counts: "Control_R" is found, "control_r" is not. NoSymbol
// stands for an empty or unknown name, and callers test for it.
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
    // Not every keysym has a name; the fallback is its number in hexadecimal, without a 0x prefix.
    const char *name = XKeysymToString(keysym);
    return name ? QString::fromLatin1(name) : QString::number(keysym, 16);
}

} // namespace

// What exists only while the hotkey is watched. drain() takes events off the connection and
// updates hotkeyKeys, down and xtestDevices from them; reportChange() then compares the outcome
// with the last edge reported and calls the handler if it differs. Members are destroyed in
// reverse order, so the notifier goes first, then the reader handle, and the display they both
// read from is closed last. Keep that order when adding members.
struct X11KeySource::Connection {
    std::unique_ptr<Display, DisplayCloser> display;
    int xiOpcode = 0;
    // -1 equals no event type, so without XKB no event is taken for an XKB one.
    int xkbEventBase = -1;
    KeySym hotkey = NoSymbol;
    // Every keycode that sends the hotkey; several keys may, and any of them counts.
    KeySet hotkeyKeys;
    // The keys each slave device holds down, by device id.
    std::map<int, KeySet> down;
    std::set<int> xtestDevices;
    // Whether the last edge reported was a press.
    bool reportedDown = false;
    EdgeHandler handler;
    // May be null; then no key event is treated as our own.
    std::shared_ptr<X11SyntheticKeys> syntheticKeys;
    std::shared_ptr<void> readerHandle;
    std::unique_ptr<QSocketNotifier> notifier;

    void readKeymap();
    void readDevices();
    void drain();
    bool isKeymapChange(XEvent &event) const;
    void handleRawKey(const XIRawEvent &event);
    bool hotkeyHeld() const;
    void reportChange();
};

// Rebuilds hotkeyKeys from the server's current keymap. It leaves the down state alone and reports
// nothing, so once watching has begun a caller follows it with reportChange().
void X11KeySource::Connection::readKeymap()
{
    Display *dpy = display.get();
    hotkeyKeys.reset();

    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(dpy, &minKeycode, &maxKeycode);
    int symbolsPerKeycode = 0;
    const std::unique_ptr<KeySym, XFreeDeleter> symbols(
        XGetKeyboardMapping(dpy, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &symbolsPerKeycode));
    // Unused slots in the table hold NoSymbol, so searching for a NoSymbol hotkey would match
    // nearly every key. Such a hotkey keeps the set empty instead.
    if (symbols && hotkey != NoSymbol) {
        for (int keycode = minKeycode; keycode <= maxKeycode && keycode < keycodeCount; ++keycode) {
            // The table has one row per keycode, starting at minKeycode. With a minimum of 8 and 7
            // symbols per keycode, the row of keycode 10 starts at index (10 - 8) * 7 = 14.
            const KeySym *row = symbols.get() + (keycode - minKeycode) * symbolsPerKeycode;
            for (int i = 0; i < symbolsPerKeycode; ++i) {
                if (row[i] == hotkey)
                    hotkeyKeys.set(keycode);
            }
        }
    }
}

// The server keeps one XTest slave per master keyboard; synthetic keys come
// from it. The server marks these devices with the "XTEST Device" property;
// their names end in "XTEST keyboard" as well.
void X11KeySource::Connection::readDevices()
{
    Display *dpy = display.get();
    xtestDevices.clear();
    // True asks for the atom only if it already exists. None means no device can carry the
    // property, and the name alone decides.
    const Atom xtestProperty = XInternAtom(dpy, "XTEST Device", True);
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(dpy, XIAllDevices, &count);
    std::set<int> present;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo &device = devices[i];
        // Recorded before the check of the device's use, so that the clean-up below drops the keys
        // of devices that are gone and of no others.
        present.insert(device.deviceid);
        if (device.use != XISlaveKeyboard)
            continue;
        bool xtest = device.name && std::strstr(device.name, "XTEST") != nullptr;
        // The property costs a round trip per device, so it is asked for only when the name did
        // not settle the matter.
        if (!xtest && xtestProperty != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            // A device without the property still answers Success, but with type None, hence both
            // checks.
            if (XIGetProperty(dpy, device.deviceid, xtestProperty, 0, 1, False, AnyPropertyType, &type, &format, &items,
                              &after, &data)
                    == Success
                && type != None) {
                xtest = items > 0 && data && data[0] != 0;
            }
            if (data)
                XFree(data);
        }
        if (xtest)
            xtestDevices.insert(device.deviceid);
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    // A keyboard unplugged while it held the hotkey holds it no longer.
    for (auto it = down.begin(); it != down.end();) {
        if (present.count(it->first))
            ++it;
        else
            it = down.erase(it);
    }
}

// Handles events until none is left. Stopping after one would strand the rest in Xlib's own queue,
// where the socket shows nothing to read and the notifier stays quiet.
void X11KeySource::Connection::drain()
{
    Display *dpy = display.get();
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (isKeymapChange(event)) {
            readKeymap();
            qCDebug(x11Log, "keymap changed: %d keys send the hotkey", int(hotkeyKeys.count()));
            // A new keymap can start or end a hold without any key event: if the held key no
            // longer sends the hotkey, Released is reported here.
            reportChange();
            continue;
        }
        // Other extensions may send GenericEvent too; the opcode tells XInput's apart.
        if (event.type != GenericEvent || event.xcookie.extension != xiOpcode)
            continue;
        // The payload lives until the end of this loop iteration, so the handlers below must not
        // keep pointers into it.
        const EventData data(dpy, event.xcookie);
        if (!data)
            continue;
        if (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease) {
            handleRawKey(*static_cast<const XIRawEvent *>(event.xcookie.data));
        } else if (event.xcookie.evtype == XI_HierarchyChanged) {
            readDevices();
            // Unplugging a keyboard may have removed the last held hotkey key, which is a release.
            reportChange();
        }
    }
}

// XKB keymap changes (selected in start) come as XKB events; a server
// without XKB sends the core MappingNotify.
bool X11KeySource::Connection::isKeymapChange(XEvent &event) const
{
    if (event.type == MappingNotify) {
        // Xlib caches the keymap on the client side and does not renew it by itself.
        XRefreshKeyboardMapping(&event.xmapping);
        return true;
    }
    // All XKB events share one event type; xkb_type tells which kind arrived.
    if (event.type != xkbEventBase)
        return false;
    const int kind = reinterpret_cast<const XkbAnyEvent &>(event).xkb_type;
    return kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
}

// Records every key, not just the hotkey's, so that hotkeyHeld() can answer from the state after a
// keymap change gives keys a new meaning.
void X11KeySource::Connection::handleRawKey(const XIRawEvent &event)
{
    const int keycode = event.detail;
    if (keycode < 0 || keycode >= keycodeCount)
        return;
    const bool pressed = event.evtype == XI_RawKeyPress;
    // sourceid is the slave device the event came from. With the hotkey held on keyboards 10 and
    // 12, a release from 10 clears only that device's bit and the hotkey stays held.
    KeySet &keys = down[event.sourceid];
    // Auto-repeat reports a key that is already down again.
    if (keys.test(keycode) == pressed)
        return;
    keys.set(keycode, pressed);
    if (!hotkeyKeys.test(keycode))
        return;
    const bool fromXTest = xtestDevices.count(event.sourceid) > 0;
    // The down state is already updated at this point; only the report is withheld. The next
    // reportChange() therefore sees what our own key did.
    if (syntheticKeys && syntheticKeys->isOwn(fromXTest, keycode)) {
        qCDebug(x11Log, "own synthetic key ignored: keycode=%s pressed=%s", qUtf8Printable(logArg(keycode)),
                qUtf8Printable(logArg(pressed)));
        return;
    }
    reportChange();
}

bool X11KeySource::Connection::hotkeyHeld() const
{
    for (const auto &[device, keys] : down) {
        if ((keys & hotkeyKeys).any())
            return true;
    }
    return false;
}

// Edges are measured against the last edge reported, not the last event:
// after Tolka's own key released a held hotkey without an edge, the next
// press is no change and the user's release of it is.
void X11KeySource::Connection::reportChange()
{
    const bool held = hotkeyHeld();
    if (held == reportedDown)
        return;
    // Set before the handler runs, so a handler that calls back into this class compares against
    // the new state. Since it starts out false, edges strictly alternate, beginning with Pressed.
    reportedDown = held;
    handler(held ? HotkeyEdge::Pressed : HotkeyEdge::Released);
}

X11KeySource::X11KeySource(QString hotkeyName, QString settingsFile, std::shared_ptr<X11SyntheticKeys> syntheticKeys)
    : m_syntheticKeys(std::move(syntheticKeys)),
      m_hotkeyName(std::move(hotkeyName)),
      m_settingsFile(std::move(settingsFile))
{ }

// Connection is complete only in this source, so its destruction has to be compiled here.
X11KeySource::~X11KeySource() = default;

// Builds the connection in a local and stores it in m_connection only once everything is set up. A
// failed start thus closes the display, leaves the object as it was and may be tried again.
KeySource::StartResult X11KeySource::start(EdgeHandler handler)
{
    // Already watching: the first call's handler stays in place and the new one is dropped.
    if (m_connection)
        return {true, {}};

    auto connection = std::make_unique<Connection>();
    connection->display.reset(XOpenDisplay(nullptr));
    if (!connection->display) {
        const QString reason = QStringLiteral("no X display could be opened (DISPLAY=\"%1\")")
                                   .arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
        qCWarning(x11Log, "Tolka cannot watch the hotkey: %s.", qUtf8Printable(reason));
        return {false, reason};
    }
    Display *dpy = connection->display.get();

    int firstEvent = 0;
    int firstError = 0;
    int major = 2;
    int minor = 2;
    // The server may answer with less than the 2.2 asked for: 2.1 passes, 2.0 does not. From 2.1
    // on, raw events arrive even while another client has grabbed the keyboard.
    if (!XQueryExtension(dpy, "XInputExtension", &connection->xiOpcode, &firstEvent, &firstError)
        || XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        const QString reason = QStringLiteral("the X server lacks XInput 2.1");
        qCWarning(x11Log, "Tolka cannot watch the hotkey: %s.", qUtf8Printable(reason));
        return {false, reason};
    }

    unsigned char rawBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(rawBits, XI_RawKeyPress);
    XISetMask(rawBits, XI_RawKeyRelease);
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    // Key events are selected on the masters, through which the attached slaves report. Hierarchy
    // changes can only be selected for XIAllDevices.
    XIEventMask masks[] = {
        {XIAllMasterDevices, int(sizeof rawBits), rawBits},
        {XIAllDevices, int(sizeof hierarchyBits), hierarchyBits},
    };
    // Selected before the keymap and the devices are read. A change during the reading then still
    // arrives as an event and causes another read; the other way round it could be missed.
    XISelectEvents(dpy, DefaultRootWindow(dpy), masks, 2);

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
    connection->readDevices();
    // Only a warning, not a failure: a later keymap change or setHotkeyName() may bring in a key
    // that sends the hotkey.
    if (connection->hotkeyKeys.none())
        qCWarning(x11Log, "%s", qUtf8Printable(unusableHotkeyMessage(m_hotkeyName, m_settingsFile)));

    connection->handler = std::move(handler);
    // Moving the unique_ptr into m_connection does not move the object, so this pointer stays
    // valid for the callbacks below.
    Connection *raw = connection.get();
    connection->syntheticKeys = m_syntheticKeys;
    if (m_syntheticKeys) {
        // The posting's events are made by the time the poster has synced;
        // a round trip on this connection puts them in its queue.
        connection->readerHandle = m_syntheticKeys->addReader([raw] {
            XSync(raw->display.get(), False);
            raw->drain();
        });
    }
    connection->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, connection->notifier.get(),
                     [raw] { raw->drain(); });
    XFlush(dpy);
    // Events read during the set-up round trips wait in Xlib's queue, where
    // the socket notifier cannot see them.
    QTimer::singleShot(0, connection->notifier.get(), [raw] { raw->drain(); });
    m_connection = std::move(connection);
    return {true, {}};
}

// Before start() this only stores the name, which start() then reads. Afterwards it takes effect
// on the open connection, without a restart.
void X11KeySource::setHotkeyName(const QString &hotkeyName)
{
    m_hotkeyName = hotkeyName;
    if (!m_connection)
        return;
    Connection &connection = *m_connection;
    connection.hotkey = hotkeyKeysym(hotkeyName);
    connection.readKeymap();
    // Forgetting that the new keys are down makes their release no change.
    for (auto &[device, keys] : connection.down)
        keys &= ~connection.hotkeyKeys;
    qCDebug(x11Log, "hotkey changed: %d keys send it", int(connection.hotkeyKeys.count()));
    if (connection.hotkeyKeys.none())
        qCWarning(x11Log, "%s", qUtf8Printable(unusableHotkeyMessage(m_hotkeyName, m_settingsFile)));
    // If the old hotkey was held, its keys no longer count, so Released is reported now rather
    // than when the user lets go.
    connection.reportChange();
}

// The search of readKeymap() on a connection the caller supplies, which must not be null; no key
// source has to be running. Keycodes come in ascending order, and the list is empty for an unknown
// name.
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

// In ascending order; empty before start() and when no key sends the hotkey.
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

QList<int> X11KeySource::xtestDevices() const
{
    QList<int> devices;
    if (m_connection) {
        for (int device : m_connection->xtestDevices)
            devices.append(device);
    }
    return devices;
}

// Words the warning but does not check that the hotkey is unusable; callers find hotkeyKeys empty
// first. The name's keysym then picks between a name X does not know and a key this keyboard
// lacks.
QString X11KeySource::unusableHotkeyMessage(const QString &hotkeyName, const QString &settingsFile)
{
    const KeySym keysym = hotkeyKeysym(hotkeyName);
    QString problem;
    if (keysym == NoSymbol) {
        problem = QStringLiteral("Tolka: the hotkey \"%1\" is not an X keysym name, so the hotkey cannot work.")
                      .arg(hotkeyName);
    } else {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the hotkey name
        // is left as it is.
        problem = QStringLiteral(
                      "Tolka: no key on this keyboard sends the hotkey \"%1\" (X keysym %2), so the "
                      "hotkey cannot work.")
                      .arg(hotkeyName, keysymName(keysym));
        if (keysym == functionKeysym())
            problem += QStringLiteral(
                " Most PC keyboards handle Fn inside the keyboard and never send it to the "
                "computer.");
        problem += QStringLiteral(" X11 cannot deliver keys whose codes are above 255.");
    }
    const QString where =
        settingsFile.isEmpty() ? QStringLiteral("in Tolka's settings") : QStringLiteral("in %1").arg(settingsFile);
    // arg() binds to the last literal alone, so percent signs in the problem text are not taken
    // for places to fill.
    return problem
        + QStringLiteral(
              " To choose another key, press Change\u2026 next to Shortcut in Tolka's Settings, or set "
              "\"tolka.hotkeyDisplayName\" %1 to an X keysym name such as \"Control_R\", \"Super_R\" or "
              "\"F13\" (xev shows a key's name); Tolka watches the new key at once.")
              .arg(where);
}

} // namespace tolka
