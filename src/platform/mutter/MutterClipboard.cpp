// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/mutter/MutterClipboard.h"

#include "platform/mutter/MutterLog.h"
#include "core/ThreadAffinity.h"
#include "platform/mutter/MutterRemoteDesktop.h"
#include "platform/wayland/WaylandDataControlClipboard.h"

#include <QPointer>

namespace tolka::mutter {

MutterClipboard::MutterClipboard(std::shared_ptr<MutterRemoteDesktop> desktop, std::chrono::milliseconds perTarget,
                                 QObject *parent)
    : Clipboard(parent), m_desktop(std::move(desktop)), m_perTarget(perTarget)
{
    connect(m_desktop.get(), &MutterRemoteDesktop::selectionServed, this,
            [this](const QString &mimeType, bool afterPaste) {
                // Mutter's clipboard manager reads the text as soon as it is
                // offered, and a manager reading the hint is no paste either.
                if (m_offeringText && afterPaste
                    && wayland::WaylandDataControlClipboard::textMimeTypes().contains(mimeType.toUtf8()))
                    Q_EMIT contentsFetched();
            });
    connect(m_desktop.get(), &MutterRemoteDesktop::selectionChanged, this, [this] {
        if (!m_desktop->ownsSelection())
            Q_EMIT contentsReplaced();
    });
}

MutterClipboard::~MutterClipboard() = default;

QCoro::Task<ClipboardSnapshot> MutterClipboard::snapshot()
{
    assertOnOwnThread(this);
    if (m_desktop->ownsSelection())
        // A copy: QCoro moves from a named value co_returned to it.
        co_return ClipboardSnapshot(m_contents);
    const QStringList types = m_desktop->selectionMimeTypes();
    // One after another: Mutter refuses a session's second read while its
    // first is running ("Tried to read in parallel").
    ClipboardSnapshot snapshot;
    int unread = 0;
    for (const QString &type : types) {
        if (std::optional<QByteArray> data = co_await m_desktop->readSelection(type, m_perTarget))
            snapshot.append({type, *data});
        else
            ++unread;
    }
    if (unread > 0)
        qCWarning(mutterLog, "the clipboard owner did not answer %d of its types in time; they are not kept", unread);
    co_return snapshot;
}

void MutterClipboard::offerText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    ClipboardSnapshot contents;
    for (const QByteArray &type : wayland::WaylandDataControlClipboard::textMimeTypes())
        contents.append({QString::fromUtf8(type), bytes});
    contents.append(
        {QString::fromUtf8(wayland::WaylandDataControlClipboard::passwordManagerHint()), QByteArrayLiteral("secret")});
    m_contents = contents;
    m_offeringText = true;
    m_desktop->setSelection(std::move(contents));
}

void MutterClipboard::restore(const ClipboardSnapshot &snapshot)
{
    // Cleared before the old contents go back, so an application pasting them is not reported as
    // fetching the dictation.
    m_offeringText = false;
    m_contents = snapshot;
    m_desktop->setSelection(snapshot);
}

bool MutterClipboard::ownsContents()
{
    return m_desktop->ownsSelection();
}

QCoro::Task<bool> MutterClipboard::holdsExactly(QString text)
{
    if (m_desktop->ownsSelection())
        co_return false;
    const QStringList types = m_desktop->selectionMimeTypes();
    // Another Tolka pasting the same text is not the application's copy.
    if (types.contains(QString::fromUtf8(wayland::WaylandDataControlClipboard::passwordManagerHint())))
        co_return false;
    for (const QByteArray &type : wayland::WaylandDataControlClipboard::textMimeTypes()) {
        if (!types.contains(QString::fromUtf8(type)))
            continue;
        const std::optional<QByteArray> data = co_await m_desktop->readSelection(QString::fromUtf8(type), m_perTarget);
        co_return data &&*data == text.toUtf8();
    }
    co_return false;
}

} // namespace tolka::mutter
