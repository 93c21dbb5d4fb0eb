// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Feeds arbitrary text to the whole cleanup with AI off: the spoken-command
// split, bullet requests, and basic formatting of every segment.

#include "core/CharacterClasses.h"
#include "cleanup/TextCleanupService.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_clean_transcript";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static tolka::TextCleanupService service;

    const QString raw = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    tolka::CleanupSettings settings;
    settings.aiCleanupEnabled = false;
    const QString cleaned = QCoro::waitFor(service.cleanTranscript(raw, settings));

    // An input of only whitespace cleans to nothing.
    if (tolka::trimmedWhitespaceAndNewlines(raw).isEmpty() && !cleaned.isEmpty())
        __builtin_trap();
    return 0;
}
