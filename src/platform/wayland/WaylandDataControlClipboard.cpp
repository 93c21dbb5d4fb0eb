// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/WaylandDataControlClipboard.h"

#include "platform/wayland/WaylandLog.h"
#include "core/ThreadAffinity.h"
#include "platform/wayland/OneShotWaiter.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandPipes.h"

#include <QCoroSignal>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace tolka::wayland {

namespace {

// A selection type larger than this is not kept: a snapshot lives in memory.
constexpr qsizetype targetSizeLimit = 64 * 1024 * 1024;
// A paste target that stops reading halfway is given up on after this.
constexpr std::chrono::milliseconds sendBound{5000};

} // namespace

// What another client, or this one, has put up for reading. It waits in m_announced from its
// data_offer event until a selection event moves it to m_selection or a primary selection event
// drops it. It lives on the heap because its address is the listener's user data, which must stay
// the same through that move.
struct WaylandDataControlClipboard::Offer {
    Proxy<zwlr_data_control_offer_v1> proxy;
    QList<QByteArray> mimeTypes;
};

// Content this program puts on the clipboard. The compositor asks for the bytes at each paste, so
// the entries must live as long as the source holds the selection. Its address is the listener's
// user data, so it must not be moved in memory.
struct WaylandDataControlClipboard::Source {
    WaylandDataControlClipboard *owner = nullptr;
    Proxy<zwlr_data_control_source_v1> proxy;
    QList<ClipboardTarget> entries;
    // The dictated text, whose delivery is announced by textSent().
    bool dictated = false;
};

QList<QByteArray> WaylandDataControlClipboard::textMimeTypes()
{
    return {QByteArrayLiteral("text/plain;charset=utf-8"), QByteArrayLiteral("text/plain"),
            QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("TEXT"), QByteArrayLiteral("STRING")};
}

WaylandDataControlClipboard::WaylandDataControlClipboard(WaylandConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    // Connected whether or not the globals have arrived, so a connection lost before setUp() is
    // covered too.
    connect(&m_connection, &WaylandConnection::disconnected, this, &WaylandDataControlClipboard::dropEverything);
    // The globals may have arrived before this object was made, and then globalsReady() will not
    // come again for it.
    if (m_connection.hasGlobals())
        setUp();
    else
        connect(&m_connection, &WaylandConnection::globalsReady, this, &WaylandDataControlClipboard::setUp,
                Qt::SingleShotConnection);
}

void WaylandDataControlClipboard::dropEverything()
{
    // Asked before the members are reset, so that a second call, such as a lost connection after
    // the device was ended, need not announce the same loss again.
    const bool wasAvailable = isAvailable();
    m_source.reset();
    m_selection.reset();
    m_announced.clear();
    m_device.reset();
    if (wasAvailable)
        Q_EMIT availableChanged(false);
}

// The connection is held by reference and flushed at the end, so it must outlive this object. The
// manager goes last, after what was made through it.
WaylandDataControlClipboard::~WaylandDataControlClipboard()
{
    m_source.reset();
    m_selection.reset();
    m_announced.clear();
    m_device.reset();
    m_manager.reset();
    m_connection.flush();
}

void WaylandDataControlClipboard::setUp()
{
    static const zwlr_data_control_device_v1_listener listener = {
        .data_offer = &WaylandDataControlClipboard::handleDataOffer,
        .selection = &WaylandDataControlClipboard::handleSelection,
        .finished = &WaylandDataControlClipboard::handleFinished,
        .primary_selection = &WaylandDataControlClipboard::handlePrimarySelection,
    };
    m_manager.reset(m_connection.bind<zwlr_data_control_manager_v1>(&zwlr_data_control_manager_v1_interface, 2));
    // The device belongs to a seat, so both are needed. On this return m_device stays null, which
    // offerText() and restore() take as having no clipboard.
    if (!m_manager || !m_connection.seat()) {
        qCInfo(waylandLog) << "The compositor offers no wlr data-control clipboard";
        return;
    }
    m_device.reset(zwlr_data_control_manager_v1_get_data_device(m_manager.get(), m_connection.seat()));
    // The listener is in place before any event is dispatched, so the announcement of the current
    // selection is not lost.
    zwlr_data_control_device_v1_add_listener(m_device.get(), &listener, this);
    m_connection.flush();
    Q_EMIT availableChanged(true);
}

QList<QByteArray> WaylandDataControlClipboard::selectionMimeTypes() const
{
    return m_selection ? m_selection->mimeTypes : QList<QByteArray>{};
}

// Reads the current selection into memory. Each announced type ends up either in targets or in
// unread, so the caller can tell a partial snapshot from a full one; without a selection the
// result keeps its initial state.
QCoro::Task<WaylandClipboardSnapshot> WaylandDataControlClipboard::snapshot(std::chrono::milliseconds perTarget)
{
    assertOnOwnThread(this);
    WaylandClipboardSnapshot result;
    // Another client's change reaches us as an event we may not have read
    // yet, and the compositor answers a read through the offer it replaced
    // with nothing: the types would come back empty in place of the
    // clipboard as it is. A round trip first brings every change made
    // before it.
    const QPointer<WaylandDataControlClipboard> self(this);
    // The result is not looked at: after a timeout the snapshot goes on with the selection known
    // so far, and after a lost connection dropEverything() has cleared it. This wait is given
    // perTarget of its own, ahead of the bound the reads share.
    co_await m_connection.roundTrip(perTarget);
    // Both may have changed during the wait: this object can be destroyed, and the selection can
    // be replaced or emptied.
    if (!self || !m_selection)
        co_return result;
    result.hadSelection = true;

    // Every type is asked for before any is read, so the bounds run side by
    // side and a snapshot takes at most one bound, however many types.
    struct Read {
        QByteArray mimeType;
        std::unique_ptr<PipeReader> reader;
    };
    std::vector<Read> reads;
    // There is no co_await inside this loop, so no event can replace m_selection while its types
    // are walked.
    for (const QByteArray &mimeType : std::as_const(m_selection->mimeTypes)) {
        UniqueFd readEnd;
        UniqueFd writeEnd;
        if (!makeReadPipe(&readEnd, &writeEnd)) {
            result.unread.append(mimeType);
            continue;
        }
        // libwayland sends a duplicate of the descriptor; ours closes now so
        // the reader sees the end once the owner closes its copy.
        zwlr_data_control_offer_v1_receive(m_selection->proxy.get(), mimeType.constData(), writeEnd.get());
        writeEnd.reset();
        reads.push_back({mimeType, std::make_unique<PipeReader>(std::move(readEnd), perTarget, targetSizeLimit)});
    }
    // The receive requests are only queued until now; left there, the readers' time would run
    // while the owner had not been asked.
    m_connection.flush();

    // Nothing below touches this object: it may be gone when a read ends.
    for (Read &read : reads) {
        // A reader can end while an earlier one is awaited. Its signal has passed by then, and
        // awaiting it here would miss it.
        if (!read.reader->isFinished())
            co_await qCoro(read.reader.get(), &PipeReader::finished);
        if (read.reader->outcome() == PipeReader::Outcome::Complete) {
            result.targets.append({read.mimeType, read.reader->data()});
        } else {
            qCWarning(waylandLog) << "Clipboard type" << read.mimeType << "was not read:"
                                  << (read.reader->outcome() == PipeReader::Outcome::TimedOut ? "no answer in time"
                                          : read.reader->outcome() == PipeReader::Outcome::TooLarge ? "too large"
                                                                                                    : "read failed");
            result.unread.append(read.mimeType);
        }
    }
    co_return result;
}

// Puts the text on the clipboard under each text type, with the same UTF-8 bytes for all of them.
// Without a device it does nothing.
void WaylandDataControlClipboard::offerText(const QString &text)
{
    assertOnOwnThread(this);
    if (!m_device)
        return;
    auto source = std::make_unique<Source>();
    source->dictated = true;
    const QByteArray utf8 = text.toUtf8();
    for (const QByteArray &mimeType : textMimeTypes())
        source->entries.append({mimeType, utf8});
    // A type of its own beside the text; handleSend() does not count its delivery as the text
    // being pasted.
    source->entries.append({passwordManagerHint(), QByteArrayLiteral("secret")});
    setSource(std::move(source));
}

// Puts a snapshot back in place of our own selection. Types listed as unread are not brought back:
// from three types with one unread, two return.
bool WaylandDataControlClipboard::restore(const WaylandClipboardSnapshot &snapshot)
{
    assertOnOwnThread(this);
    // m_source is null once another client has taken the selection, so a newer copy made by the
    // user is not overwritten.
    if (!m_device || !m_source)
        return false;
    if (snapshot.targets.isEmpty()) {
        // Nothing was there (or nothing could be read): the clipboard is
        // left empty rather than holding the dictated text.
        m_source.reset();
        zwlr_data_control_device_v1_set_selection(m_device.get(), nullptr);
        m_connection.flush();
        return true;
    }
    auto source = std::make_unique<Source>();
    // dictated stays false here, so reading the restored content does not emit textSent().
    source->entries = snapshot.targets;
    setSource(std::move(source));
    return true;
}

// Waits for a paste of the dictated text. A complete delivery gives true; losing the selection,
// losing the clipboard or reaching the bound gives false. Only deliveries reported after the call
// count.
QCoro::Task<bool> WaylandDataControlClipboard::textFetched(std::chrono::milliseconds bound)
{
    assertOnOwnThread(this);
    auto waiter = std::make_unique<OneShotWaiter>(bound);
    OneShotWaiter *w = waiter.get();
    if (!ownsSelection())
        w->finish(false);
    // The waiter is the receiver of these connections, so they end with it when the coroutine
    // does. Of several events the first decides, as finish() ignores later calls.
    connect(this, &WaylandDataControlClipboard::textSent, w, [w] { w->finish(true); });
    connect(this, &WaylandDataControlClipboard::selectionTakenByOther, w, [w] { w->finish(false); });
    connect(this, &WaylandDataControlClipboard::availableChanged, w, [w](bool available) {
        if (!available)
            w->finish(false);
    });
    // Without the selection the waiter has finished already, and its signal would not come a
    // second time.
    if (!w->isFinished())
        co_await qCoro(w, &OneShotWaiter::finished);
    co_return w->result();
}

// Needs a live device and manager; both callers check m_device, which setUp() creates only when
// there is a manager. A new source is made each time because the protocol lets one be set as the
// selection just once.
void WaylandDataControlClipboard::setSource(std::unique_ptr<Source> source)
{
    static const zwlr_data_control_source_v1_listener listener = {
        .send = &WaylandDataControlClipboard::handleSend,
        .cancelled = &WaylandDataControlClipboard::handleCancelled,
    };
    source->owner = this;
    source->proxy.reset(zwlr_data_control_manager_v1_create_data_source(m_manager.get()));
    zwlr_data_control_source_v1_add_listener(source->proxy.get(), &listener, source.get());
    // The types have to be listed before set_selection; adding one afterwards is a protocol error.
    for (const ClipboardTarget &entry : std::as_const(source->entries))
        zwlr_data_control_source_v1_offer(source->proxy.get(), entry.mimeType.constData());
    // Set before the assignment below destroys the old source, so the clipboard is not left empty
    // between the two.
    zwlr_data_control_device_v1_set_selection(m_device.get(), source->proxy.get());
    // Our previous source is destroyed without waiting for its cancel: the
    // replacement is ours, not another client's.
    m_source = std::move(source);
    m_connection.flush();
}

// First event of a new offer. Its types follow one by one through handleOfferMimeType(), and then
// a selection event names this same pointer, which is why m_announced is keyed by it.
void WaylandDataControlClipboard::handleDataOffer(void *data, zwlr_data_control_device_v1 *,
                                                  zwlr_data_control_offer_v1 *offer)
{
    static const zwlr_data_control_offer_v1_listener listener = {
        .offer = &WaylandDataControlClipboard::handleOfferMimeType,
    };
    auto *self = static_cast<WaylandDataControlClipboard *>(data);
    auto entry = std::make_unique<Offer>();
    entry->proxy.reset(offer);
    zwlr_data_control_offer_v1_add_listener(offer, &listener, entry.get());
    self->m_announced.emplace(offer, std::move(entry));
}

void WaylandDataControlClipboard::handleOfferMimeType(void *data, zwlr_data_control_offer_v1 *, const char *mimeType)
{
    static_cast<Offer *>(data)->mimeTypes.append(QByteArray(mimeType));
}

void WaylandDataControlClipboard::handleSelection(void *data, zwlr_data_control_device_v1 *,
                                                  zwlr_data_control_offer_v1 *offer)
{
    auto *self = static_cast<WaylandDataControlClipboard *>(data);
    // The event replaces the earlier selection even when offer is null, which means that the
    // clipboard is now empty.
    self->m_selection.reset();
    if (offer) {
        const auto found = self->m_announced.find(offer);
        if (found != self->m_announced.end()) {
            self->m_selection = std::move(found->second);
            self->m_announced.erase(found);
        }
    }
    Q_EMIT self->selectionChanged();
}

void WaylandDataControlClipboard::handlePrimarySelection(void *data, zwlr_data_control_device_v1 *,
                                                         zwlr_data_control_offer_v1 *offer)
{
    // PRIMARY is the user's own business: its offers are dropped unread.
    auto *self = static_cast<WaylandDataControlClipboard *>(data);
    if (offer)
        self->m_announced.erase(offer);
}

// The device is of no more use after this event. Nothing here asks for another, so the clipboard
// stays unavailable.
void WaylandDataControlClipboard::handleFinished(void *data, zwlr_data_control_device_v1 *)
{
    auto *self = static_cast<WaylandDataControlClipboard *>(data);
    qCWarning(waylandLog) << "The compositor ended the data-control device";
    self->dropEverything();
}

void WaylandDataControlClipboard::handleSend(void *data, zwlr_data_control_source_v1 *, const char *mimeType,
                                             int32_t fd)
{
    auto *source = static_cast<Source *>(data);
    // Takes over the descriptor at once, so the return for an unknown type closes it too and the
    // pasting client sees an end of data.
    UniqueFd target(fd);
    const QByteArray type(mimeType);
    const auto entry = std::find_if(source->entries.cbegin(), source->entries.cend(),
                                    [&](const ClipboardTarget &e) { return e.mimeType == type; });
    if (entry == source->entries.cend())
        return;
    WaylandDataControlClipboard *self = source->owner;
    // Worked out now and copied into the handler below, since the source may be replaced before
    // the write ends.
    const bool announce = source->dictated && type != passwordManagerHint();
    auto *writer = new PipeWriter(std::move(target), entry->data, sendBound, self);
    connect(writer, &PipeWriter::finished, self, [self, writer, type, announce](bool complete) {
        writer->deleteLater();
        // A broken or timed-out write is not announced, so textFetched() keeps waiting for another
        // delivery or its bound.
        if (complete && announce)
            Q_EMIT self->textSent(type);
    });
}

void WaylandDataControlClipboard::handleCancelled(void *data, zwlr_data_control_source_v1 *)
{
    auto *source = static_cast<Source *>(data);
    WaylandDataControlClipboard *self = source->owner;
    // A late cancel for a source that has been replaced must not drop the current one.
    if (self->m_source.get() != source)
        return;
    // Destroys the source, so it must not be used below. With m_source null, restore() leaves the
    // other client's content alone.
    self->m_source.reset();
    Q_EMIT self->selectionTakenByOther();
}

} // namespace tolka::wayland
