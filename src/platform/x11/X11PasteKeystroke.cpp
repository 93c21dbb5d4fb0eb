#include "platform/x11/X11PasteKeystroke.h"

#include "core/Logging.h"

#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

namespace tolka {

namespace {

// The terminal emulators known to paste with Ctrl+Shift+V, by the WM_CLASS
// names they set.
const QStringList &terminalClassNames()
{
    static const QStringList names = {
        QStringLiteral("xterm"),          QStringLiteral("gnome-terminal"), QStringLiteral("konsole"),
        QStringLiteral("alacritty"),      QStringLiteral("kitty"),          QStringLiteral("xfce4-terminal"),
        QStringLiteral("tilix"),          QStringLiteral("terminator"),     QStringLiteral("urxvt"),
        QStringLiteral("foot"),           QStringLiteral("wezterm"),
    };
    return names;
}

bool matchesTerminal(const QString &name)
{
    const QString lower = name.toLower();
    for (const QString &terminal : terminalClassNames()) {
        // gnome-terminal-server, rxvt-unicode's urxvt-256color; and
        // reverse-DNS names such as org.wezfurlong.wezterm.
        if (lower == terminal || lower.startsWith(terminal + QLatin1Char('-'))
            || lower.endsWith(QLatin1Char('.') + terminal))
            return true;
    }
    return false;
}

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

bool isTerminalWindowClass(const QString &instanceName, const QString &className)
{
    return matchesTerminal(instanceName) || matchesTerminal(className);
}

X11PasteKeystroke::X11PasteKeystroke(std::shared_ptr<X11SyntheticKeys> syntheticKeys, QObject *parent)
    : PasteKeystroke(parent), m_syntheticKeys(std::move(syntheticKeys))
{
}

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
        qCWarning(textLog, "the X server has no XKB; held modifiers are waited for to the bound");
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

bool X11PasteKeystroke::focusedWindowIsTerminal()
{
    Display *dpy = display();
    if (!dpy)
        return false;
    X11ErrorTrap trap(dpy);
    Window window = None;
    int revert = 0;
    XGetInputFocus(dpy, &window, &revert);
    // The focus often sits on a child of the toplevel that carries WM_CLASS.
    while (window != None && window != PointerRoot) {
        XClassHint hint{};
        if (XGetClassHint(dpy, window, &hint)) {
            std::unique_ptr<char, XFreeDeleter> instance(hint.res_name);
            std::unique_ptr<char, XFreeDeleter> className(hint.res_class);
            return isTerminalWindowClass(QString::fromLocal8Bit(hint.res_name),
                                         QString::fromLocal8Bit(hint.res_class));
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
    return false;
}

void X11PasteKeystroke::postCommandV()
{
    Display *dpy = display();
    if (!hasXTest(dpy))
        return;
    const KeyCode v = XKeysymToKeycode(dpy, XK_v);
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (v == 0 || control == 0) {
        qCWarning(textLog, "the keymap has no V or Control key; cannot paste");
        return;
    }
    const bool terminal = focusedWindowIsTerminal();

    // Marks these keys as Tolka's own until the key sources have read them,
    // so that a hotkey such as Control_L does not see the paste's Ctrl.
    X11SyntheticKeys::Posting posting(m_syntheticKeys.get(), dpy);

    // Pressing a released key again here could leave it stuck down if the
    // user let go of it meanwhile, so released modifiers stay released.
    for (const KeyCode held : heldModifierKeys(dpy))
        posting.post(held, false);

    posting.post(control, true);
    if (terminal && shift != 0)
        posting.post(shift, true);
    posting.post(v, true);
    posting.post(v, false);
    if (terminal && shift != 0)
        posting.post(shift, false);
    posting.post(control, false);
    XSync(dpy, False);
}

} // namespace tolka
