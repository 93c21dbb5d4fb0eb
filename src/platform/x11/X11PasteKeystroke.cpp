// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11PasteKeystroke.h"

#include "platform/x11/X11Log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace tolka {

namespace {

struct XFreeDeleter {
    void operator()(void *data) const
    {
        if (data)
            XFree(data);
    }
};

struct ModifierMapDeleter {
    void operator()(XModifierKeymap *map) const
    {
        if (map)
            XFreeModifiermap(map);
    }
};

// The keycodes of modifier keys that are down now. Lock keys (Caps Lock)
// are latched states, not held keys, and are left alone.
std::vector<KeyCode> heldModifierKeys(Display *display)
{
    std::vector<KeyCode> held;
    std::unique_ptr<XModifierKeymap, ModifierMapDeleter> map(XGetModifierMapping(display));
    if (!map)
        return held;
    std::array<char, 32> keys{};
    XQueryKeymap(display, keys.data());
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
                held.push_back(code);
        }
    }
    return held;
}

} // namespace

X11PasteKeystroke::X11PasteKeystroke(std::shared_ptr<X11SyntheticKeys> syntheticKeys, QObject *parent)
    : PasteKeystroke(parent), m_syntheticKeys(std::move(syntheticKeys))
{ }

X11PasteKeystroke::~X11PasteKeystroke() = default;

Display *X11PasteKeystroke::display()
{
    if (!m_display) {
        m_display = openX11Display();
        if (m_display)
            watchModifiers();
    }
    return m_display.get();
}

void X11PasteKeystroke::watchModifiers()
{
    Display *dpy = m_display.get();
    int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy, &opcode, &eventBase, &errorBase, &major, &minor)) {
        qCWarning(x11Log, "the X server has no XKB; held modifiers are waited for to the bound");
        return;
    }
    m_xkbEventType = eventBase;
    XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, XkbModifierStateMask);
    XFlush(dpy);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(true); });
}

void X11PasteKeystroke::readEvents(bool announce)
{
    Display *dpy = m_display.get();
    if (!dpy)
        return;
    // Reads what the socket holds, then what earlier replies left queued.
    XPending(dpy);
    bool released = false;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != m_xkbEventType)
            continue;
        const auto *xkb = reinterpret_cast<const XkbEvent *>(&event);
        // The base modifiers are those of keys held down; Caps Lock's is a
        // latched state rather than a held key.
        if (xkb->any.xkb_type == XkbStateNotify)
            released = (xkb->state.base_mods & ~LockMask) == 0;
    }
    if (announce && released)
        Q_EMIT modifiersReleased();
}

bool X11PasteKeystroke::isTrusted()
{
    return hasXTest(display());
}

bool X11PasteKeystroke::modifiersHeld()
{
    Display *dpy = display();
    if (!dpy)
        return false;
    // Notifications from before the query are settled by its answer; those
    // that follow it announce a release.
    readEvents(false);
    const bool held = !heldModifierKeys(dpy).empty();
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XEvent stale;
        XNextEvent(dpy, &stale);
    }
    QTimer::singleShot(0, this, [this] { readEvents(true); });
    return held;
}

namespace {

// The WM_CLASS of the window or of the nearest ancestor that has one: the
// input focus often sits on a child of the toplevel that carries it.
QStringList classOf(Display *dpy, Window window)
{
    while (window != None && window != PointerRoot) {
        XClassHint hint{};
        if (XGetClassHint(dpy, window, &hint)) {
            std::unique_ptr<char, XFreeDeleter> instance(hint.res_name);
            std::unique_ptr<char, XFreeDeleter> className(hint.res_class);
            return {QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
        }
        Window root = None, parent = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, window, &root, &parent, &children, &count))
            break;
        std::unique_ptr<Window, XFreeDeleter> freeChildren(children);
        if (parent == root)
            break;
        window = parent;
    }
    return {};
}

Window activeWindow(Display *dpy)
{
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
    if (active == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data)
        != Success)
        return None;
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (type != XA_WINDOW || format != 32 || count != 1)
        return None;
    return Window(*reinterpret_cast<const unsigned long *>(data));
}

// The parent of a window; None at the root or on an error.
Window parentOf(Display *dpy, Window window)
{
    Window root = None, parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &count))
        return None;
    std::unique_ptr<Window, XFreeDeleter> freeChildren(children);
    return parent == root ? None : parent;
}

// The client runs on this machine: a _NET_WM_PID of another one's client
// (ssh -X) names some unrelated local process. A client that does not say
// where it runs is taken as local.
bool runsHere(Display *dpy, Window window)
{
    XTextProperty machine{};
    if (!XGetWMClientMachine(dpy, window, &machine) || !machine.value)
        return true;
    std::unique_ptr<unsigned char, XFreeDeleter> owned(machine.value);
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return true;
    return QByteArray(reinterpret_cast<const char *>(machine.value), int(machine.nitems)) == QByteArray(host);
}

// The _NET_WM_PID of the window or of the nearest ancestor that has one, as
// classOf() finds the WM_CLASS; 0 when none has, or the client is remote.
qint64 pidOf(Display *dpy, Window window)
{
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    for (; window != None && window != PointerRoot; window = parentOf(dpy, window)) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success)
            return 0;
        std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            const auto pid = qint64(*reinterpret_cast<const unsigned long *>(data));
            return runsHere(dpy, window) ? pid : 0;
        }
    }
    return 0;
}

// The window a paste reaches. A window manager's frame may hold the input
// focus itself; the active window it announces is the application's.
Window focusedWindow(Display *dpy)
{
    if (const Window active = activeWindow(dpy); active != None && !classOf(dpy, active).isEmpty())
        return active;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus;
}

} // namespace

QStringList X11PasteKeystroke::focusedApplication()
{
    Display *dpy = display();
    if (!dpy)
        return {};
    X11ErrorTrap trap(dpy);
    return classOf(dpy, focusedWindow(dpy));
}

FocusedWindow x11FocusedWindow(Display *dpy)
{
    if (!dpy)
        return {};
    X11ErrorTrap trap(dpy);
    const Window window = focusedWindow(dpy);
    return {classOf(dpy, window), pidOf(dpy, window)};
}

QCoro::Task<FocusedWindow> X11PasteKeystroke::findFocusedWindow()
{
    co_return x11FocusedWindow(display());
}

void X11PasteKeystroke::postPaste(PasteChord chord)
{
    Display *dpy = display();
    if (!hasXTest(dpy))
        return;
    const auto key = [dpy](KeySym sym) { return XKeysymToKeycode(dpy, sym); };
    std::vector<KeyCode> modifiers;
    KeyCode main = 0;
    switch (chord) {
    case PasteChord::ControlV:
        modifiers = {key(XK_Control_L)};
        main = key(XK_v);
        break;
    case PasteChord::ControlShiftV:
        modifiers = {key(XK_Control_L), key(XK_Shift_L)};
        main = key(XK_v);
        break;
    case PasteChord::ShiftInsert:
        modifiers = {key(XK_Shift_L)};
        main = key(XK_Insert);
        break;
    case PasteChord::ControlAltV:
        modifiers = {key(XK_Control_L), key(XK_Alt_L)};
        main = key(XK_v);
        break;
    }
    if (main == 0 || std::find(modifiers.begin(), modifiers.end(), KeyCode(0)) != modifiers.end()) {
        qCWarning(x11Log, "the keymap lacks a key of %s; cannot paste", qUtf8Printable(describeChord(chord)));
        return;
    }

    // Marks these keys as Tolka's own until the key sources have read them,
    // so that a hotkey such as Control_L does not see the paste's Ctrl.
    X11SyntheticKeys::Posting posting(m_syntheticKeys.get(), dpy);

    // Pressing a released key again here could leave it stuck down if the
    // user let go of it meanwhile, so released modifiers stay released.
    for (const KeyCode held : heldModifierKeys(dpy))
        posting.post(held, false);

    for (const KeyCode modifier : modifiers)
        posting.post(modifier, true);
    posting.post(main, true);
    posting.post(main, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        posting.post(*it, false);
    XSync(dpy, False);
}

} // namespace tolka
