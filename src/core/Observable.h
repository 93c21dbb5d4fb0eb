#pragma once

// Observable objects: every assignment to a published property first emits
// objectWillChange() synchronously, then stores the value, then emits the
// property's own NOTIFY signal so Qt Quick bindings re-read it. This happens
// on every assignment, equal value or not.
//
// subscribe() returns a handle; the callback runs for each will-change signal
// until the handle is dropped.

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

namespace tolka {

class ObservableObject : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Tells subscribers and views of a change, as an assignment would.
    void sendObjectWillChange() { Q_EMIT objectWillChange(); }

Q_SIGNALS:
    void objectWillChange();

protected:
    template <typename T, typename U, typename Owner>
    void publish(T &field, U &&value, void (Owner::*changed)())
    {
        Q_EMIT objectWillChange();
        field = std::forward<U>(value);
        Q_EMIT(static_cast<Owner *>(this)->*changed)();
    }
};

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(QMetaObject::Connection connection) : m_connection(std::move(connection)) {}
    Subscription(Subscription &&other) noexcept : m_connection(std::exchange(other.m_connection, {})) {}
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
[[nodiscard]] Subscription subscribe(ObservableObject &object, std::function<void()> callback);

} // namespace tolka
