#include "platform/x11/X11Clipboard.h"

#include "core/Logging.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/xproto.h>

namespace tolka {

namespace {

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

// Targets that describe the selection rather than hold its contents. Qt
// lists them among the formats, and offers them itself when it owns the
// clipboard. It also adds application/x-qt-image wherever an image target
// is offered, as a second name for the same image.
bool isProtocolFormat(const QString &format)
{
    return format == QLatin1String("TARGETS") || format == QLatin1String("MULTIPLE")
        || format == QLatin1String("TIMESTAMP") || format == QLatin1String("SAVE_TARGETS")
        || format == QLatin1String("application/x-qt-image");
}

} // namespace

X11Clipboard::X11Clipboard(std::chrono::milliseconds hungOwnerThreshold, QObject *parent)
    : QObject(parent), m_display(openX11Display()), m_hungOwnerThreshold(hungOwnerThreshold)
{
    if (m_display) {
        m_clipboardAtom = XInternAtom(m_display.get(), "CLIPBOARD", False);
        m_protocolAtoms[0] = XInternAtom(m_display.get(), "TARGETS", False);
        m_protocolAtoms[1] = XInternAtom(m_display.get(), "TIMESTAMP", False);
        m_protocolAtoms[2] = XInternAtom(m_display.get(), "SAVE_TARGETS", False);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Clipboard::~X11Clipboard()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

unsigned long X11Clipboard::currentOwner()
{
    return m_display ? XGetSelectionOwner(m_display.get(), m_clipboardAtom) : 0;
}

PasteboardSnapshot X11Clipboard::snapshotItems()
{
    if (m_display && currentOwner() == None)
        return {};
    const QMimeData *data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return {};

    PasteboardItem item;
    for (const QString &format : data->formats()) {
        if (isProtocolFormat(format))
            continue;
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes = data->data(format);
        if (!bytes.isEmpty()) {
            item.entries.append({format, std::move(bytes)});
            continue;
        }
        if (std::chrono::milliseconds(timer.elapsed()) >= m_hungOwnerThreshold) {
            qCWarning(textLog, "the clipboard owner does not answer; its other types are not kept");
            break;
        }
    }
    return {item};
}

void X11Clipboard::take(QMimeData *data)
{
    m_ours = data;
    clipboard()->setMimeData(data, QClipboard::Clipboard);
    // Qt has made the server process the ownership change before returning.
    m_ownerWindow = currentOwner();
}

void X11Clipboard::clearContents()
{
    clipboard()->clear(QClipboard::Clipboard);
    m_ours = nullptr;
    m_ownerWindow = 0;
}

void X11Clipboard::setString(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(passwordManagerHint), QByteArrayLiteral("secret"));
    take(data);
}

void X11Clipboard::writeItems(const PasteboardSnapshot &items)
{
    // An X selection has a single owner offering one set of targets; later
    // items can only add targets the first lacks.
    auto *data = new QMimeData;
    for (const PasteboardItem &item : items) {
        for (const auto &[format, bytes] : item.entries) {
            if (!data->hasFormat(format))
                data->setData(format, bytes);
        }
    }
    take(data);
}

bool X11Clipboard::ownsContents()
{
    if (!m_ours || clipboard()->mimeData(QClipboard::Clipboard) != m_ours)
        return false;
    // Qt learns of a new owner only when it handles the SelectionClear; the
    // server knows now.
    return !m_display || currentOwner() == m_ownerWindow;
}

bool X11Clipboard::clipboardManagerRunning()
{
    if (!m_display)
        return false;
    const Atom manager = XInternAtom(m_display.get(), "CLIPBOARD_MANAGER", False);
    return XGetSelectionOwner(m_display.get(), manager) != None;
}

std::unique_ptr<PasteServedWatch> X11Clipboard::watchPasteServed()
{
    auto watch = std::make_unique<PasteServedWatch>();
    m_watch = watch.get();
    return watch;
}

bool X11Clipboard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_watch || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    if (request->selection != m_clipboardAtom)
        return false;
    for (const unsigned long protocol : m_protocolAtoms) {
        if (request->target == protocol)
            return false;
    }
    // Queued, so the restore cannot run before Qt has answered this request.
    // An answer too large for one property goes out in increments from a
    // copy Qt keeps, so a restore during that transfer does not disturb it.
    QMetaObject::invokeMethod(m_watch.data(), &PasteServedWatch::markServed, Qt::QueuedConnection);
    return false;
}

} // namespace tolka
