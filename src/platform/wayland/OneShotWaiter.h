// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Something a coroutine awaits that ends once, by whichever comes first:
// the event it waits for, a bound, or its source going away. A QObject
// owned by the awaiting coroutine, so a signal that fires after the wait
// ended finds no receiver. (Awaiting a signal with a timeout through QCoro
// 0.8 instead leaves a connection behind that crashes when the signal fires
// after the timeout.)

#include <QObject>
#include <QTimer>

#include <chrono>

namespace tolka::wayland {

class OneShotWaiter : public QObject {
    Q_OBJECT
public:
    explicit OneShotWaiter(std::chrono::milliseconds bound)
    {
        QTimer::singleShot(bound, Qt::PreciseTimer, this, [this] { finish(false); });
    }

    bool result() const { return m_result; }
    bool isFinished() const { return m_finished; }
    void finish(bool happened)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_result = happened;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    bool m_finished = false;
    bool m_result = false;
};

} // namespace tolka::wayland
