// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A language model whose availability and replies the test sets, and which
// records every session's instructions, prompt and options. Sessions answer
// on the pool thread that asks, through the reply function.

#include "cleanup/LanguageModel.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <functional>

namespace tolka::test {

class FakeLanguageModel final : public LanguageModel {
public:
    // One entry per respond() call, holding the session's instructions next to the prompt and the
    // two options copied from that call.
    struct Request {
        QString instructions;
        QString prompt;
        int maximumResponseTokens = 0;
        std::chrono::steady_clock::time_point deadline;
    };
    // Returns the reply, or throws to fail the request.
    using Reply = std::function<QString(const QString &prompt)>;

    // Without a reply function sessions can still be made, but each respond() records its request
    // and then throws.
    explicit FakeLanguageModel(Reply reply = {}) : m_reply(std::move(reply)) { }

    LanguageModelState state() const override { return m_state; }
    void setState(LanguageModelState state) { m_state = state; }
    std::chrono::milliseconds replyTimeout() const override { return m_replyTimeout; }
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }
    QString configurationFile() const override { return QStringLiteral("~/.config/tolka/language-model.json"); }
    QString displayEndpoint() const override { return QStringLiteral("http://127.0.0.1:8080/v1"); }

    QFuture<void> refreshAvailability() override
    {
        // Only counts the call: the state stays what setState() last gave, and the returned future
        // is already finished.
        ++m_refreshes;
        return QtFuture::makeReadyFuture();
    }
    int refreshes() const { return m_refreshes; }

    std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) override
    {
        // The session keeps a reference to this model, so the model must outlive every session it
        // makes.
        return std::make_unique<Session>(*this, instructions);
    }

    // Returns a copy taken under the lock, so a test can walk the list while pool threads append
    // to it.
    QList<Request> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    class Session final : public LanguageModelSession {
    public:
        Session(FakeLanguageModel &model, QString instructions)
            : m_model(model), m_instructions(std::move(instructions))
        { }

        QString respond(const QString &prompt, const GenerationOptions &options) override
        {
            {
                // The lock covers only the append. It is released before the reply function runs,
                // so a reply may call requests() without deadlocking on the non-recursive mutex,
                // and a slow reply does not hold up other sessions. A request whose reply throws
                // is recorded all the same.
                QMutexLocker lock(&m_model.m_mutex);
                m_model.m_requests.append({m_instructions, prompt, options.maximumResponseTokens, options.deadline});
            }
            if (!m_model.m_reply)
                throw LanguageModelError(QStringLiteral("no reply configured"));
            return m_model.m_reply(prompt);
        }

    private:
        FakeLanguageModel &m_model;
        QString m_instructions;
    };

    // Set once in the constructor and read without the lock; sessions on several threads may run
    // it at the same time.
    Reply m_reply;
    // Atomic because the test may change it while a pool thread reads it.
    std::atomic<LanguageModelState> m_state{LanguageModelState::Ready};
    std::atomic<std::chrono::milliseconds> m_replyTimeout{std::chrono::milliseconds(20000)};
    std::atomic<int> m_refreshes{0};
    mutable QMutex m_mutex;
    QList<Request> m_requests;
};

} // namespace tolka::test
