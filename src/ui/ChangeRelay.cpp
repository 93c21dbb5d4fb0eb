// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/ChangeRelay.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>

namespace tolka {

// Looks up both ends at run time through their meta-objects, inherited properties included. The
// signature must be in normalized form, as in changed(), or indexOfSignal() finds nothing.
void relayPropertyChanges(QObject &source, QObject &viewModel, const char *signalSignature)
{
    const QMetaObject *target = viewModel.metaObject();
    const QMetaMethod relay = target->method(target->indexOfSignal(signalSignature));
    Q_ASSERT(relay.isValid());
    const QMetaObject *meta = source.metaObject();
    QSet<int> connected;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaMethod notify = meta->property(i).notifySignal();
        // Several properties may share one notify signal; without the set, a single emission would
        // fire the relay once for each of them.
        if (notify.isValid() && !connected.contains(notify.methodIndex())) {
            connected.insert(notify.methodIndex());
            QObject::connect(&source, notify, &viewModel, relay);
        }
    }
}

} // namespace tolka
