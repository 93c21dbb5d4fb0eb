// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// cleanTranscript with AI cleanup on against a local server whose model list
// answers but whose chat completions never do (a busy one-slot server): 10
// and 60 pieces, with the reply timeout set to 500 ms, on a pool of 2 and of
// 16 threads. A dictation should cost about one reply timeout whatever its
// number of pieces. Prints the median and the spread over the runs, in
// milliseconds and in reply timeouts, and the chat requests sent per dictation.

#include "LocalChatServer.h"

#include "cleanup/TextCleanupService.h"
#include "platform/llm/LocalServerLanguageModel.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr std::chrono::milliseconds replyTimeout{500};

QCoro::Task<> refreshed(tolka::LanguageModel &model)
{
    co_await model.refreshAvailability();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    using Answer = tolka::test::LocalChatServer::Answer;
    tolka::test::LocalChatServer server([](const auto &) { return Answer::hold(); });

    tolka::LanguageModelConfig config;
    config.endpoint = server.endpoint();
    config.replyTimeout = replyTimeout;
    auto model = std::make_shared<tolka::LocalServerLanguageModel>(config);
    QCoro::waitFor(refreshed(*model));
    if (model->state() != tolka::LanguageModelState::Ready) {
        std::fputs("the test server's model list did not answer\n", stderr);
        return 1;
    }
    tolka::TextCleanupService service(model);

    constexpr int runs = 5;
    for (const int threads : {2, 16}) {
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
        for (const int pieces : {10, 60}) {
            QStringList words;
            for (int i = 0; i < pieces; ++i)
                words.append(QStringLiteral("piece %1").arg(i + 1));
            const QString raw = words.join(QStringLiteral(" new line "));
            std::vector<double> milliseconds;
            const qsizetype requestsBefore = server.requestsTo("/v1/chat/completions").size();
            for (int run = 0; run < runs; ++run) {
                const auto start = std::chrono::steady_clock::now();
                QCoro::waitFor(service.cleanTranscript(raw, tolka::CleanupSettings{}));
                milliseconds.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            const double requests = double(server.requestsTo("/v1/chat/completions").size() - requestsBefore) / runs;
            std::sort(milliseconds.begin(), milliseconds.end());
            const double median = milliseconds[milliseconds.size() / 2];
            std::printf("hung chat completions, %d pieces, %d pool threads, reply timeout %lld ms, %d runs\n", pieces,
                        threads, static_cast<long long>(replyTimeout.count()), runs);
            std::printf(
                "median %.1f ms (%.2f reply timeouts)  min %.1f ms  max %.1f ms  "
                "%.1f chat requests per dictation\n",
                median, median / double(replyTimeout.count()), milliseconds.front(), milliseconds.back(), requests);
        }
    }
    return 0;
}
