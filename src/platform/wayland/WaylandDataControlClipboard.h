// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The regular clipboard (not PRIMARY) through wlr data-control, which lets
// a client without a focused surface read and set the selection. The
// desktop's own protocol (wl_data_device) does neither: the compositor
// refuses a selection set without a keyboard-focus serial and sends offers
// only to the focused client, which Tolka never is while the user dictates.
// Qt's QClipboard speaks only that protocol, so it cannot be used here.
//
// A snapshot asks for every MIME type of the current selection at once and
// reads each through its own pipe with its own bound: an owner that never
// answers one type costs that bound, the other types are still kept, and
// the thread never waits. The text offered is marked for clipboard managers
// as a secret (x-kde-passwordManagerHint), so they keep no copy. Restoring
// puts the snapshot back as our own selection, served from memory for as
// long as nobody copies anything else, since Wayland selections live only
// while their owner serves them.

#include "platform/wayland/WaylandProxy.h"
#include "platform/wayland/protocols/wlr-data-control-unstable-v1-client-protocol.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

TOLKA_WAYLAND_PROXY(zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy)
TOLKA_WAYLAND_PROXY(zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy)
TOLKA_WAYLAND_PROXY(zwlr_data_control_offer_v1, zwlr_data_control_offer_v1_destroy)
TOLKA_WAYLAND_PROXY(zwlr_data_control_source_v1, zwlr_data_control_source_v1_destroy)

namespace tolka::wayland {

class WaylandConnection;

struct ClipboardTarget {
    QByteArray mimeType;
    QByteArray data;
    friend bool operator==(const ClipboardTarget &, const ClipboardTarget &) = default;
};

struct WaylandClipboardSnapshot {
    // False when there was no selection at all.
    bool hadSelection = false;
    // Every type that could be read in time, in the owner's order.
    QList<ClipboardTarget> targets;
    // Types the owner offered but did not deliver within the bound.
    QList<QByteArray> unread;
};

class WaylandDataControlClipboard : public QObject {
    Q_OBJECT
public:
    explicit WaylandDataControlClipboard(WaylandConnection &connection, QObject *parent = nullptr);
    ~WaylandDataControlClipboard() override;

    // The types the dictated text is offered as.
    static QList<QByteArray> textMimeTypes();
    static QByteArray passwordManagerHint() { return QByteArrayLiteral("x-kde-passwordManagerHint"); }

    // The compositor offers data-control for our seat. False until the
    // connection has its globals, and after the seat went away.
    bool isAvailable() const { return bool(m_device); }
    bool hasSelection() const { return m_selection != nullptr; }
    // The types of the current selection; empty when there is none.
    QList<QByteArray> selectionMimeTypes() const;

    // Reads the current selection, every type bounded by perTarget, as the
    // compositor has it once a round trip (bounded the same) has brought
    // every earlier change in.
    QCoro::Task<WaylandClipboardSnapshot> snapshot(
        std::chrono::milliseconds perTarget = std::chrono::milliseconds(300));

    // Makes the text the selection, replacing ours or anybody's.
    void offerText(const QString &text);
    // True while the last selection we set is still the selection: no
    // other client has set one since.
    bool ownsSelection() const { return bool(m_source); }
    // Puts the snapshot back (an empty one clears the selection), unless
    // another client set a selection after ours, which is then kept. False
    // when nothing was done for that reason.
    bool restore(const WaylandClipboardSnapshot &snapshot);
    // Completes true once a paste target has been sent the whole dictated
    // text after the call; false at the bound, when another client took the
    // selection, or when the clipboard went away. Call it before posting
    // the paste keystroke, so a quick target is not missed.
    QCoro::Task<bool> textFetched(std::chrono::milliseconds bound);

Q_SIGNALS:
    // A paste target has been sent the whole dictated text as this type.
    void textSent(const QByteArray &mimeType);
    // Another client replaced the selection we had set.
    void selectionTakenByOther();
    // A new selection (anybody's, ours included) or none.
    void selectionChanged();
    void availableChanged(bool available);

private:
    struct Offer;
    struct Source;
    void setUp();
    // The device is gone (the seat, or the whole connection): every object
    // made on it is dead.
    void dropEverything();
    void setSource(std::unique_ptr<Source> source);

    static void handleDataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void handleSelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void handleFinished(void *data, zwlr_data_control_device_v1 *);
    static void handlePrimarySelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void handleOfferMimeType(void *data, zwlr_data_control_offer_v1 *offer, const char *mimeType);
    static void handleSend(void *data, zwlr_data_control_source_v1 *source, const char *mimeType, int32_t fd);
    static void handleCancelled(void *data, zwlr_data_control_source_v1 *source);

    WaylandConnection &m_connection;
    Proxy<zwlr_data_control_manager_v1> m_manager;
    Proxy<zwlr_data_control_device_v1> m_device;
    // Offers announced but not yet named as the selection.
    std::map<zwlr_data_control_offer_v1 *, std::unique_ptr<Offer>> m_announced;
    std::unique_ptr<Offer> m_selection;
    std::unique_ptr<Source> m_source;
};

} // namespace tolka::wayland
