// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pulse/PulseProbe.h"

#include <QDeadlineTimer>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

#include <memory>
#include <string>

namespace tolka {

namespace {

// Asks the sound server for its default source by running a private PulseAudio mainloop on the
// calling thread. The probe advances through callbacks: the context becoming ready starts the
// server query, and its answer starts the source query. The callbacks share one Probe on the stack
// of probeSoundServerFacts(), which turns the loop until finish() sets done or the deadline
// passes. They run inside the loop's dispatch, so the Probe needs no lock.
struct MainloopDeleter {
    void operator()(pa_mainloop *loop) const { pa_mainloop_free(loop); }
};

struct ContextDeleter {
    void operator()(pa_context *context) const
    {
        // The callback is cleared first because disconnecting moves a live context to TERMINATED.
        // That would call onContextState() with a Probe that is already destroyed.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

struct ProplistDeleter {
    void operator()(pa_proplist *list) const { pa_proplist_free(list); }
};

// An operation is cancelled if the probe ends before it completes, so its
// callback never sees a dead Probe.
struct OperationDeleter {
    void operator()(pa_operation *operation) const
    {
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
};

struct Probe {
    bool done = false;
    SoundServerState state = SoundServerState::NotAnswering;
    // Set by the call that carries the source and read by the later call that ends the list.
    bool sourceFound = false;
    AudioFormat format;
    // One per step: an operation is never cancelled from its own callback.
    std::unique_ptr<pa_operation, OperationDeleter> serverInfo;
    std::unique_ptr<pa_operation, OperationDeleter> sourceInfo;

    void finish(SoundServerState result)
    {
        done = true;
        state = result;
    }
};

// A lookup by name calls this with the source and eol 0, then again with a null info and a nonzero
// eol. A microphone sets sourceFound in the first call and finishes as HasInput in the second.
void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *probe = static_cast<Probe *>(userdata);
    if (info) {
        // A monitor carries the index of its sink here, so it leaves sourceFound false and ends as
        // NoInput.
        probe->sourceFound = info->monitor_of_sink == PA_INVALID_INDEX;
        // As the capture engine takes it: 16- and 32-bit integers as they
        // are, anything else as float.
        const pa_sample_spec &source = info->sample_spec;
        const SampleType type = source.format == PA_SAMPLE_S16NE ? SampleType::Int16
            : source.format == PA_SAMPLE_S32NE                   ? SampleType::Int32
                                                                 : SampleType::Float32;
        probe->format = AudioFormat{double(source.rate), int(source.channels), type, true};
        return;
    }
    // eol < 0: the default names a source that does not exist.
    if (eol != 0)
        probe->finish(probe->sourceFound ? SoundServerState::HasInput : SoundServerState::NoInput);
}

void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata)
{
    auto *probe = static_cast<Probe *>(userdata);
    // A null info means the query itself failed, hence NotAnswering; a server that replies without
    // naming a default source gives NoInput.
    if (!info || !info->default_source_name || !*info->default_source_name) {
        probe->finish(info ? SoundServerState::NoInput : SoundServerState::NotAnswering);
        return;
    }
    probe->sourceInfo.reset(
        pa_context_get_source_info_by_name(context, info->default_source_name, onSourceInfo, probe));
    if (!probe->sourceInfo)
        probe->finish(SoundServerState::NoInput);
}

void onContextState(pa_context *context, void *userdata)
{
    auto *probe = static_cast<Probe *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        probe->serverInfo.reset(pa_context_get_server_info(context, onServerInfo, probe));
        if (!probe->serverInfo)
            probe->finish(SoundServerState::NotAnswering);
        break;
    // A refused connection arrives here and ends the probe at once instead of using up the bound.
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        probe->finish(SoundServerState::NotAnswering);
        break;
    default:
        break;
    }
}

} // namespace

SoundServerState probeSoundServer(std::chrono::milliseconds bound)
{
    return probeSoundServerFacts(bound).state;
}

SoundServerFacts probeSoundServerFacts(std::chrono::milliseconds bound)
{
    // Declared first so it is freed last: the context works through this loop's API until it is
    // released.
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop)
        return {};
    std::unique_ptr<pa_proplist, ProplistDeleter> properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Tolka");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "app.tolka.Tolka");
    std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new_with_proplist(pa_mainloop_get_api(loop.get()), "Tolka", properties.get()));
    if (!context)
        return {};

    // Declared after the context, so its operations end first.
    Probe probe;
    pa_context_set_state_callback(context.get(), onContextState, &probe);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return {};

    // One deadline covers the connection and both queries. With a bound of 500 ms and 120 ms gone,
    // the next poll may wait 380 ms, passed as 380000 microseconds.
    QDeadlineTimer deadline(bound);
    while (!probe.done) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            break;
        if (pa_mainloop_prepare(loop.get(), int(remaining * 1000)) < 0 || pa_mainloop_poll(loop.get()) < 0
            || pa_mainloop_dispatch(loop.get()) < 0)
            break;
    }
    if (!probe.done)
        return {};
    SoundServerFacts facts;
    facts.state = probe.state;
    // A monitor fills in probe.format too, so the state decides whether the format is handed on.
    if (facts.state == SoundServerState::HasInput)
        facts.inputFormat = probe.format;
    return facts;
}

} // namespace tolka
