// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The folder of openai/whisper-tiny that the fetch_whisper_tiny fixture
// fills; ctest passes it in TOLKA_TEST_WHISPER_TINY.

#include <QString>
#include <QtGlobal>

namespace tolka::test {

// Empty when the test was not started by ctest with the fixture.
inline QString whisperTinyFolder()
{
    return qEnvironmentVariable("TOLKA_TEST_WHISPER_TINY");
}

} // namespace tolka::test

// Fails (never skips) without the folder: under ctest it is always there, so
// its absence is a broken setup, not a reason to pass.
#define TOLKA_REQUIRE_WHISPER_TINY(folder) \
    const QString folder = ::tolka::test::whisperTinyFolder(); \
    QVERIFY2(!folder.isEmpty(), \
             "TOLKA_TEST_WHISPER_TINY is not set: run this test through ctest, " \
             "whose fetch_whisper_tiny fixture downloads the model")
