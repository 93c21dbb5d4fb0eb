#pragma once

// The X11 CLIPBOARD selection through Qt's clipboard, as the pasteboard the
// insertion pastes through. Main thread only, like QClipboard.
//
// A snapshot is one item holding every target the owner offers with its
// data, less the selection protocol's own targets and any whose data cannot
// be read. Reading stops at the first target that times out, so a hung owner
// costs one snapshot a single Qt clipboard timeout. Whether the paste was
// served is learnt from the SelectionRequest events for CLIPBOARD that reach
// Qt, which still answers them itself.

#include "platform/x11/X11Display.h"
#include "insertion/Pasteboard.h"

#include <QAbstractNativeEventFilter>
#include <QMimeData>
#include <QPointer>

#include <chrono>

namespace tolka {

class X11Clipboard final : public QObject, public Pasteboard, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // A read that yields nothing after this long is taken as a hung owner.
    // Needs a QGuiApplication on the xcb platform.
    explicit X11Clipboard(std::chrono::milliseconds hungOwnerThreshold = std::chrono::milliseconds(2000),
                          QObject *parent = nullptr);
    ~X11Clipboard() override;

    PasteboardSnapshot snapshotItems() override;
    void clearContents() override;
    void setString(const QString &text) override;
    void writeItems(const PasteboardSnapshot &items) override;
    bool ownsContents() override;
    std::unique_ptr<PasteServedWatch> watchPasteServed() override;

    // A clipboard manager has claimed CLIPBOARD_MANAGER: on exit, Qt hands
    // the contents this process owns to it.
    bool clipboardManagerRunning();

    // The target that asks clipboard histories (Klipper, CopyQ) not to keep
    // the contents.
    static constexpr char passwordManagerHint[] = "x-kde-passwordManagerHint";

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void take(QMimeData *data);
    unsigned long currentOwner();

    X11DisplayHandle m_display;
    std::chrono::milliseconds m_hungOwnerThreshold;
    unsigned long m_clipboardAtom = 0;
    unsigned long m_protocolAtoms[3] = {};
    // What this process last put on, and the X window Qt owns it with.
    const QMimeData *m_ours = nullptr;
    unsigned long m_ownerWindow = 0;
    QPointer<PasteServedWatch> m_watch;
};

} // namespace tolka
