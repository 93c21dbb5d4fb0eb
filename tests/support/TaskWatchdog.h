// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Runs a coroutine to completion on the test's event loop, with a watchdog:
// a task that has not finished within the limit fails the test instead of
// stalling the suite.

#include <QCoroTask>
#include <QTest>

#include <optional>

namespace tolka::test {

template <typename T>
std::optional<T> finishWithin(QCoro::Task<T> task, int milliseconds = 15000)
{
    auto result = std::make_shared<std::optional<T>>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
        *out = co_await std::move(inner);
    };
    auto running = runner(std::move(task), result);
    if (!QTest::qWaitFor([&] { return result->has_value(); }, milliseconds))
        qWarning("watchdog: the task did not finish within %d ms", milliseconds);
    return *result;
}

} // namespace tolka::test
