#pragma once

// The on-device text generator that the AI cleanup rewrites segments with.
//
// availability() is the generator's last known state and never blocks; the
// settings window reads it on every redraw. refreshAvailability() asks the
// generator again in the background and announces a change through
// availabilityChanged(). A session carries the instructions; it answers one
// request with greedy decoding and a response-token limit, and blocks the
// calling thread until the reply or an error arrives, so it is meant for a
// pool thread.
//
// Every member may be called from any thread.

#include "core/Failure.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace tolka {

enum class LanguageModelAvailability {
    Available,
    // The machine cannot run the generator at all.
    DeviceNotEligible,
    // The user has not turned the generator on (no local server configured).
    AppleIntelligenceNotEnabled,
    // The generator is still loading its model.
    ModelNotReady,
    // Any other reason: unreachable, refused, misconfigured, failing.
    Other,
};

struct GenerationOptions {
    // Greedy decoding always; the reply must not vary from run to run.
    int maximumResponseTokens = 0;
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

    virtual LanguageModelAvailability availability() const = 0;
    // Starts a background check unless one is running; the future finishes
    // when the check (the new one or the running one) has stored its answer.
    virtual QFuture<void> refreshAvailability() = 0;
    virtual std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) = 0;

Q_SIGNALS:
    // Emitted after a check changed availability(), from the thread that ran
    // the check; connect with the receiver's context to get it queued.
    void availabilityChanged();
};

} // namespace tolka
