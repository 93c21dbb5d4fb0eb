// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11Clipboard.h"

#include "platform/x11/X11Log.h"
#include "core/ThreadAffinity.h"
#include "platform/x11/X11Display.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <climits>
#include <coroutine>
#include <deque>
#include <optional>

namespace tolka {

namespace {

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

// Qt stamps a change of ownership with the time of the last X event it
// handled. When another client has taken the selection since, and Qt has not
// handled that news yet, the other owner's time is later and the server
// ignores Qt's request: the old contents would stay on. The server's time
// now, one round trip away, is always late enough.
void stampWithServerTimeNow()
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    using SetTime = void (*)(QScreen *, xcb_timestamp_t);
    const auto setTime =
        reinterpret_cast<SetTime>(reinterpret_cast<void *>(native->nativeResourceFunctionForScreen("setapptime")));
    const auto now = xcb_timestamp_t(quintptr(native->nativeResourceForScreen("gettimestamp", screen)));
    if (setTime && now != XCB_CURRENT_TIME)
        setTime(screen, now);
}

QClipboard::Mode modeOf(X11Selection selection)
{
    return selection == X11Selection::Primary ? QClipboard::Selection : QClipboard::Clipboard;
}

const char *atomNameOf(X11Selection selection)
{
    return selection == X11Selection::Primary ? "PRIMARY" : "CLIPBOARD";
}

// Targets that describe the selection or act on it rather than hold its
// contents, and targets whose data is an X resource of the owner (a pixmap),
// which means nothing once another program serves it.
bool isContentTarget(const QByteArray &name)
{
    static const QByteArray skipped[] = {"TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                         "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "PIXMAP",
                                         "BITMAP",  "DRAWABLE",         "COLORMAP"};
    for (const QByteArray &skip : skipped) {
        if (name == skip)
            return false;
    }
    return !name.isEmpty();
}

// The text targets Qt serves, each converted, from the one "text/plain"
// format; on the way back they become that format again.
bool isLegacyTextTarget(const QString &name)
{
    return name == QLatin1String("UTF8_STRING") || name == QLatin1String("STRING") || name == QLatin1String("TEXT")
        || name == QLatin1String("COMPOUND_TEXT");
}

struct XFreeDeleter {
    void operator()(void *data) const
    {
        if (data)
            XFree(data);
    }
};

struct PropertyValue {
    Atom type = None;
    int format = 8;
    QByteArray bytes;
};

} // namespace

// The requesting side of the selection protocol, on a connection and a
// window of its own. Events for the window are gathered from the socket as
// they come, and handed to the one read in progress.
struct X11Clipboard::Reader {
    X11DisplayHandle display;
    Window window = None;
    Atom clipboard = None;
    Atom targets = None;
    Atom incr = None;
    Atom property = None;
    int properties = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer bound;
    std::deque<XEvent> inbox;
    std::coroutine_handle<> waiting;

    explicit Reader(const char *selection) : display(openX11Display())
    {
        if (!display)
            return;
        Display *dpy = display.get();
        window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy, window, PropertyChangeMask);
        clipboard = XInternAtom(dpy, selection, False);
        targets = XInternAtom(dpy, "TARGETS", False);
        incr = XInternAtom(dpy, "INCR", False);
        freshProperty();
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [this] { resumeWaiting(); });
        notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
            // Reads what the socket holds into Xlib's queue.
            XPending(display.get());
            deliver();
        });
        XFlush(dpy);
    }

    ~Reader()
    {
        if (window != None)
            XDestroyWindow(display.get(), window);
    }

    // An owner that answers late may still write into the property it was
    // given; the next read uses another one.
    void freshProperty()
    {
        property =
            XInternAtom(display.get(),
                        QByteArray("_TOLKA_CLIPBOARD_READ_" + QByteArray::number(properties++)).constData(), False);
    }

    // Events Xlib read during a reply wait never wake the socket notifier.
    void collectQueued()
    {
        Display *dpy = display.get();
        while (XEventsQueued(dpy, QueuedAlready) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if ((event.type == SelectionNotify && event.xselection.requestor == window)
                || (event.type == PropertyNotify && event.xproperty.window == window))
                inbox.push_back(event);
        }
    }

    void deliver()
    {
        collectQueued();
        while (waiting && !inbox.empty())
            resumeWaiting();
    }

    // After a request made outside a read, whose reply wait may have queued
    // events of one.
    void deliverLater()
    {
        QTimer::singleShot(0, notifier.get(), [this] { deliver(); });
    }

    void resumeWaiting()
    {
        bound.stop();
        if (waiting)
            std::exchange(waiting, {}).resume();
    }

    // The next event for the window, or nullopt once the deadline passed.
    auto nextEvent(QDeadlineTimer deadline)
    {
        struct Awaiter {
            Reader &reader;
            QDeadlineTimer deadline;
            bool await_ready()
            {
                reader.collectQueued();
                return !reader.inbox.empty() || deadline.hasExpired();
            }
            void await_suspend(std::coroutine_handle<> handle)
            {
                reader.waiting = handle;
                reader.bound.start(int(deadline.remainingTime()));
            }
            std::optional<XEvent> await_resume()
            {
                if (reader.inbox.empty())
                    return std::nullopt;
                XEvent event = reader.inbox.front();
                reader.inbox.pop_front();
                return event;
            }
        };
        return Awaiter{*this, deadline};
    }

    // The whole property, deleted once read; 16- and 32-bit items as they
    // are on the wire, not as Xlib widens them.
    std::optional<PropertyValue> takeProperty()
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display.get(), window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &data)
            != Success)
            return std::nullopt;
        std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
        if (type == None)
            return std::nullopt;
        PropertyValue value{type, format, {}};
        if (format == 32) {
            const long *items = reinterpret_cast<const long *>(data);
            value.bytes.resize(qsizetype(count * 4));
            auto *out = reinterpret_cast<quint32 *>(value.bytes.data());
            for (unsigned long i = 0; i < count; ++i)
                out[i] = quint32(items[i]);
        } else if (format == 16) {
            const short *items = reinterpret_cast<const short *>(data);
            value.bytes.resize(qsizetype(count * 2));
            auto *out = reinterpret_cast<quint16 *>(value.bytes.data());
            for (unsigned long i = 0; i < count; ++i)
                out[i] = quint16(items[i]);
        } else {
            value.bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count));
        }
        return value;
    }

    // Asks the owner for one target and waits, within the bound, for its
    // answer: the data, or nullopt when it refused or did not answer.
    QCoro::Task<std::optional<PropertyValue>> convert(Atom target, std::chrono::milliseconds limit)
    {
        Display *dpy = display.get();
        // Nothing from before the request answers it.
        collectQueued();
        inbox.clear();
        XConvertSelection(dpy, clipboard, target, property, window, CurrentTime);
        XFlush(dpy);
        QDeadlineTimer deadline(limit);
        for (;;) {
            const std::optional<XEvent> event = co_await nextEvent(deadline);
            if (!event) {
                freshProperty();
                co_return std::nullopt;
            }
            // A late answer to an earlier read names a property since
            // retired.
            if (event->type != SelectionNotify || event->xselection.target != target
                || (event->xselection.property != None && event->xselection.property != property))
                continue;
            if (event->xselection.property == None)
                co_return std::nullopt;
            break;
        }
        std::optional<PropertyValue> value = takeProperty();
        XFlush(dpy);
        if (!value || value->type != incr)
            co_return value;

        // Too large for one property: deleting it asked for the first
        // increment, and each one read and deleted asks for the next, until
        // an empty one ends the transfer.
        PropertyValue whole;
        for (;;) {
            deadline = QDeadlineTimer(limit);
            const std::optional<XEvent> event = co_await nextEvent(deadline);
            if (!event) {
                freshProperty();
                co_return std::nullopt;
            }
            if (event->type != PropertyNotify || event->xproperty.atom != property
                || event->xproperty.state != PropertyNewValue)
                continue;
            std::optional<PropertyValue> part = takeProperty();
            XFlush(dpy);
            if (!part)
                continue;
            if (part->bytes.isEmpty())
                co_return whole;
            whole.type = part->type;
            whole.format = part->format;
            whole.bytes += part->bytes;
        }
    }
};

X11Clipboard::X11Clipboard(X11Selection selection, std::chrono::milliseconds targetBound, QObject *parent)
    : Clipboard(parent),
      m_selection(selection),
      m_reader(std::make_unique<Reader>(atomNameOf(selection))),
      m_targetBound(targetBound)
{
    if (Display *dpy = m_reader->display.get()) {
        m_clipboardAtom = m_reader->clipboard;
        m_protocolAtoms[0] = m_reader->targets;
        m_protocolAtoms[1] = XInternAtom(dpy, "TIMESTAMP", False);
        m_protocolAtoms[2] = XInternAtom(dpy, "SAVE_TARGETS", False);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Qt learns of other owners through XFixes, and of its own loss through
    // SelectionClear.
    QObject::connect(clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == modeOf(m_selection) && !ownsContents())
            Q_EMIT contentsReplaced();
    });
}

X11Clipboard::~X11Clipboard()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

unsigned long X11Clipboard::currentOwner()
{
    if (!m_reader->display)
        return 0;
    const Window owner = XGetSelectionOwner(m_reader->display.get(), m_clipboardAtom);
    m_reader->deliverLater();
    return owner;
}

QCoro::Task<ClipboardSnapshot> X11Clipboard::snapshot()
{
    assertOnOwnThread(this);
    Reader &reader = *m_reader;
    if (!reader.display || currentOwner() == None)
        co_return ClipboardSnapshot();
    // Our own contents, as they are: asking Qt for them would bring back
    // the names it adds for them.
    if (ownsContents())
        // A copy: QCoro moves from a named value co_returned to it.
        co_return ClipboardSnapshot(m_oursAsTargets);

    const std::chrono::milliseconds bound = m_targetBound;
    const std::optional<PropertyValue> offered = co_await reader.convert(reader.targets, bound);
    if (!offered || offered->format != 32) {
        qCWarning(x11Log, "the clipboard owner does not list its targets; nothing of it is kept");
        co_return ClipboardSnapshot();
    }
    std::vector<Atom> atoms;
    const auto *items = reinterpret_cast<const quint32 *>(offered->bytes.constData());
    for (qsizetype i = 0; i < offered->bytes.size() / 4; ++i) {
        if (items[i] != None && std::find(atoms.begin(), atoms.end(), Atom(items[i])) == atoms.end())
            atoms.push_back(items[i]);
    }
    QList<QByteArray> names;
    {
        // A target list naming atoms that do not exist is the owner's error,
        // and not a reason for this process to end.
        X11ErrorTrap trap(reader.display.get());
        std::vector<char *> raw(atoms.size(), nullptr);
        if (!atoms.empty() && !XGetAtomNames(reader.display.get(), atoms.data(), int(atoms.size()), raw.data()))
            std::fill(raw.begin(), raw.end(), nullptr);
        for (char *name : raw) {
            names.append(name ? QByteArray(name) : QByteArray());
            if (name)
                XFree(name);
        }
    }

    ClipboardSnapshot contents;
    int unanswered = 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (!isContentTarget(names[qsizetype(i)]))
            continue;
        const std::optional<PropertyValue> value = co_await reader.convert(atoms[i], bound);
        if (!value) {
            ++unanswered;
            continue;
        }
        contents.append({QString::fromLatin1(names[qsizetype(i)]), value->bytes});
    }
    if (unanswered > 0)
        qCWarning(x11Log, "the clipboard owner refused or did not answer %d of its targets; they are not kept",
                  unanswered);
    co_return contents;
}

void X11Clipboard::take(QMimeData *data, ClipboardSnapshot contents)
{
    m_ours = data;
    m_oursAsTargets = std::move(contents);
    stampWithServerTimeNow();
    clipboard()->setMimeData(data, modeOf(m_selection));
    // Qt has made the server process the ownership change before returning.
    m_ownerWindow = currentOwner();
}

void X11Clipboard::offerText(const QString &text)
{
    assertOnOwnThread(this);
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(passwordManagerHint), QByteArrayLiteral("secret"));
    take(data,
         {{QStringLiteral("text/plain"), text.toUtf8()},
          {QString::fromLatin1(passwordManagerHint), QByteArrayLiteral("secret")}});
}

void X11Clipboard::restore(const ClipboardSnapshot &snapshot)
{
    assertOnOwnThread(this);
    if (snapshot.isEmpty()) {
        clipboard()->clear(modeOf(m_selection));
        m_ours = nullptr;
        m_ownerWindow = 0;
        m_oursAsTargets.clear();
        return;
    }
    // Qt serves the legacy text targets from "text/plain", so they go back
    // as that one format, in the place of the first of them. UTF-8 is
    // preferred: Qt serves UTF8_STRING with these bytes unchanged.
    QByteArray text;
    bool haveText = false;
    for (const QLatin1String name : {QLatin1String("UTF8_STRING"), QLatin1String("text/plain")}) {
        for (const ClipboardTarget &target : snapshot) {
            if (!haveText && target.name == name) {
                text = target.data;
                haveText = true;
            }
        }
    }
    for (const ClipboardTarget &target : snapshot) {
        if (!haveText && (target.name == QLatin1String("STRING") || target.name == QLatin1String("TEXT"))) {
            text = QString::fromLatin1(target.data).toUtf8();
            haveText = true;
        }
    }

    auto *data = new QMimeData;
    for (const ClipboardTarget &target : snapshot) {
        if (isLegacyTextTarget(target.name) || target.name == QLatin1String("text/plain")) {
            if (haveText && !data->hasFormat(QStringLiteral("text/plain")))
                data->setData(QStringLiteral("text/plain"), text);
            continue;
        }
        // Qt's second name for an image, which it adds again by itself.
        if (target.name == QLatin1String("application/x-qt-image"))
            continue;
        if (!data->hasFormat(target.name))
            data->setData(target.name, target.data);
    }
    take(data, snapshot);
}

bool X11Clipboard::ownsContents()
{
    assertOnOwnThread(this);
    if (!m_ours || clipboard()->mimeData(modeOf(m_selection)) != m_ours)
        return false;
    // Qt learns of a new owner only when it handles the SelectionClear; the
    // server knows now.
    return !m_reader->display || currentOwner() == m_ownerWindow;
}

QCoro::Task<bool> X11Clipboard::holdsExactly(QString text)
{
    assertOnOwnThread(this);
    if (ownsContents())
        co_return false;
    const auto reader = std::make_unique<Reader>(atomNameOf(m_selection));
    if (!reader->display || XGetSelectionOwner(reader->display.get(), reader->clipboard) == None)
        co_return false;
    // Another Tolka pasting the same text is not the application's copy.
    const std::optional<PropertyValue> offered = co_await reader->convert(reader->targets, m_targetBound);
    const Atom hint = XInternAtom(reader->display.get(), passwordManagerHint, False);
    if (offered && offered->format == 32) {
        const auto *items = reinterpret_cast<const quint32 *>(offered->bytes.constData());
        for (qsizetype i = 0; i < offered->bytes.size() / 4; ++i) {
            if (items[i] == hint)
                co_return false;
        }
    }
    const Atom utf8 = XInternAtom(reader->display.get(), "UTF8_STRING", False);
    const std::optional<PropertyValue> value = co_await reader->convert(utf8, m_targetBound);
    co_return value && value->bytes == text.toUtf8();
}

bool X11Clipboard::clipboardManagerRunning()
{
    if (!m_reader->display)
        return false;
    const Atom manager = XInternAtom(m_reader->display.get(), "CLIPBOARD_MANAGER", False);
    const bool running = XGetSelectionOwner(m_reader->display.get(), manager) != None;
    m_reader->deliverLater();
    return running;
}

bool X11Clipboard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_ours || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    if (request->selection != m_clipboardAtom || request->requestor == m_reader->window)
        return false;
    for (const unsigned long protocol : m_protocolAtoms) {
        if (request->target == protocol)
            return false;
    }
    // Queued, so whoever waits for the fetch cannot act before Qt has
    // answered this request. An answer too large for one property goes out
    // in increments from a copy Qt keeps, so a restore during that transfer
    // does not disturb it.
    QMetaObject::invokeMethod(this, &Clipboard::contentsFetched, Qt::QueuedConnection);
    return false;
}

} // namespace tolka
