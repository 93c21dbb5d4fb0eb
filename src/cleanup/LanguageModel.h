// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The on-device text generator that the AI cleanup rewrites segments with.
//
// state() is the generator's last known state and never blocks; the
// settings window reads it on every redraw. refreshAvailability() asks the
// generator again in the background and announces a change through
// availabilityChanged(). A session carries the instructions; it answers one
// request with greedy decoding and a response-token limit, and blocks the
// calling thread until the reply, an error or the request's deadline, so it
// is meant for a pool thread.
//
// Every member may be called from any thread.

#include "core/Failure.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace tolka {

enum class LanguageModelState {
    // No server is set up, or the configuration names none that may be used.
    NotConfigured,
    // The configured server does not answer, or not usefully.
    Unreachable,
    // The server answers but is still loading its model.
    Loading,
    Ready,
};

struct GenerationOptions {
    // Greedy decoding always; the reply must not vary from run to run.
    int maximumResponseTokens = 0;
    // The reply must have arrived by then; a request whose deadline has
    // passed fails without being sent.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// A request that produced no usable reply.
class LanguageModelError : public Failure {
public:
    using Failure::Failure;
};

class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;
    // The reply's text. Blocks until it arrives; throws LanguageModelError.
    virtual QString respond(const QString &prompt, const GenerationOptions &options) = 0;
};

class LanguageModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual LanguageModelState state() const = 0;
    // Starts a background check unless one is running; the future finishes
    // when the check (the new one or the running one) has stored its answer.
    virtual QFuture<void> refreshAvailability() = 0;
    virtual std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) = 0;

    // How long one reply may take. All the pieces of a dictation share one
    // such bound, counted from their first request.
    virtual std::chrono::milliseconds replyTimeout() const = 0;
    // For messages to the user: the file where the model is set up, and the
    // server it uses without any credentials in it (empty when none is).
    virtual QString configurationFile() const = 0;
    virtual QString displayEndpoint() const = 0;

Q_SIGNALS:
    // Emitted after a check changed state(), from the thread that ran the
    // check; connect with the receiver's context to get it queued.
    void availabilityChanged();
};

} // namespace tolka
