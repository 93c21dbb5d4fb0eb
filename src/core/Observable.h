// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Change notification for the objects the views watch (the coordinator, the
// settings, the readiness manager). Each declares its properties' NOTIFY
// signals and one changed() signal. assignAndNotify() stores the value, then
// emits the property's own signal, then changed(), on every assignment,
// equal value or not, so a refresh that finds nothing new is still heard.
//
// subscribe() returns a handle; the callback runs synchronously, on the
// emitting thread, for each changed() until the handle is dropped.

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

namespace tolka {

template <typename Owner, typename T, typename U>
void assignAndNotify(Owner &owner, T &field, U &&value, void (Owner::*propertyChanged)())
{
    field = std::forward<U>(value);
    Q_EMIT(owner.*propertyChanged)();
    Q_EMIT owner.changed();
}

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(QMetaObject::Connection connection) : m_connection(std::move(connection)) { }
    Subscription(Subscription &&other) noexcept : m_connection(std::exchange(other.m_connection, {})) { }
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_connection = std::exchange(other.m_connection, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel() { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};

// The callback runs synchronously on the thread that caused the change.
template <typename Object>
[[nodiscard]] Subscription subscribe(Object &object, std::function<void()> callback)
{
    return Subscription(
        QObject::connect(&object, &Object::changed, &object, std::move(callback), Qt::DirectConnection));
}

} // namespace tolka
