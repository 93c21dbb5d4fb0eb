// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Runs a coroutine to its end under the event loop, or gives up after a
// time limit so a hung coroutine fails its test instead of stalling the
// suite.

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tolka::test {

template <typename T>
struct Outcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct Outcome<void> {
    bool finished = false;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<> recordOutcome(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome, std::shared_ptr<QEventLoop> loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    loop->quit();
}

template <typename T>
Outcome<T> awaitWithWatchdog(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // Shared, so a coroutine that ends after the watchdog fired writes
    // nowhere it should not.
    auto outcome = std::make_shared<Outcome<T>>();
    auto loop = std::make_shared<QEventLoop>();
    recordOutcome(std::move(task), outcome, loop);
    if (!outcome->finished) {
        QTimer::singleShot(limit, loop.get(), [loop] { loop->quit(); });
        loop->exec();
    }
    return std::move(*outcome);
}

} // namespace tolka::test
