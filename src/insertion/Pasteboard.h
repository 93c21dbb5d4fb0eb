#pragma once

// The clipboard the insertion pastes through, and the paste keystroke. Both
// are main-thread objects: the desktop's clipboard is served from the event
// loop of the thread that owns it.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

namespace tolka {

// One item of a clipboard: every (type, data) pair that could be read, in
// the owner's order.
struct PasteboardItem {
    QList<QPair<QString, QByteArray>> entries;
    friend bool operator==(const PasteboardItem &, const PasteboardItem &) = default;
};

// The items that were on the clipboard, in order; empty when it was empty.
using PasteboardSnapshot = QList<PasteboardItem>;

// Becomes served once the application receiving the paste has fetched the
// contents put on the clipboard. Created just before the paste keystroke; a
// QObject so the clipboard can mark it through the event loop and notice
// when it is gone.
class PasteServedWatch : public QObject {
public:
    using QObject::QObject;
    bool isServed() const { return m_served; }
    void markServed() { m_served = true; }

private:
    bool m_served = false;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual PasteboardSnapshot snapshotItems() = 0;
    virtual void clearContents() = 0;
    // The text as the only contents, marked as not to be kept in clipboard
    // histories.
    virtual void setString(const QString &text) = 0;
    virtual void writeItems(const PasteboardSnapshot &items) = 0;
    // True while the contents are still the ones this process put on last:
    // nobody else has copied anything since.
    virtual bool ownsContents() = 0;
    // Starts watching for the contents being fetched.
    virtual std::unique_ptr<PasteServedWatch> watchPasteServed() = 0;
};

class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;

    // The process may post synthetic key presses to other applications.
    virtual bool isTrusted() = 0;
    // The user still holds a modifier key down.
    virtual bool modifiersHeld() = 0;
    // Presses and releases the paste shortcut in the focused window.
    virtual void postCommandV() = 0;
};

} // namespace tolka
