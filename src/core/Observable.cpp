/*
 * Connects a callback to an object's change signal and hands the connection to a Subscription.
 */
#include "core/Observable.h"

namespace tolka {

Subscription subscribe(ObservableObject &object, std::function<void()> callback)
{
    // With the object as context, the connection also ends when the object is destroyed.
    return Subscription(QObject::connect(&object, &ObservableObject::objectWillChange, &object,
                                         std::move(callback), Qt::DirectConnection));
}

} // namespace tolka
