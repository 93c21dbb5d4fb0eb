// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The cepstral mean a decoder adapted to, kept across restarts. The decoder
// subtracts a running mean of the cepstra from every frame and updates it at
// the end of each utterance; a fresh decoder starts from the model's initial
// guess, so the first dictation after a start is the least accurate. Saving
// the mean after each dictation and starting the next decoder from it keeps
// what the last dictations learned about this microphone and voice.
//
// The file is one line of decimal numbers, one per cepstral coefficient,
// written atomically and readable by its owner only.

#include <QString>

#include <optional>
#include <vector>

namespace tolka {

// The file in `directory` for the acoustic model in `acousticModel`: one
// per model directory, since a mean means nothing to another model.
QString cepstralMeanFile(const QString &directory, const QString &acousticModel);

// The saved mean, or nothing when the file is missing, malformed, of another
// length than `length`, or holds a value that is not finite. Returns at once
// whatever is in the file's place (a FIFO, a device); `problem` says why a
// file that is there was not used.
std::optional<std::vector<float>> readCepstralMean(const QString &path, int length, QString *problem = nullptr);

// Writes `mean` to `path`, creating its directory (mode 0700). False, with
// the reason in `error`, when it cannot be written; the old file then stays.
// Something other than a regular file in its place is never replaced.
bool writeCepstralMean(const QString &path, const std::vector<float> &mean, QString *error = nullptr);

} // namespace tolka
