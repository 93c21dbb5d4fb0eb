#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes logmel_fixture.json: the reference log-mel features of a short
deterministic signal, for test_log_mel. Run it once, in a throwaway venv:

    python3 -m venv /tmp/venv && /tmp/venv/bin/pip install numpy transformers
    /tmp/venv/bin/python make_logmel_fixture.py > logmel_fixture.json

The features come from transformers' WhisperFeatureExtractor (its numpy
path), the front end the hub's whisper models were converted with. The signal
is made here and in the test by the same integer generator and formula.
"""

import json
import math
import sys

import numpy as np
import transformers
from transformers import WhisperFeatureExtractor

SAMPLES = 16037  # not a whole number of hops, so the last frame is partial
SAMPLED_FRAMES = [0, 50, 99, 100, 101, 2999]
SUMMED_FRAMES = 110


def signal():
    """A 100 Hz to 4 kHz chirp over the first second, plus uniform noise
    from a 32-bit linear congruential generator (exact in float32)."""
    state = 12345
    out = np.empty(SAMPLES, dtype=np.float32)
    for n in range(SAMPLES):
        state = (1664525 * state + 1013904223) % 2**32
        noise = (state >> 8) / 16777216.0 * 2.0 - 1.0
        t = n / 16000.0
        chirp = math.sin(2.0 * math.pi * (100.0 * t + 0.5 * 3900.0 * t * t))
        out[n] = np.float32(0.4 * chirp + 0.05 * noise)
    return out


def main():
    extractor = WhisperFeatureExtractor()  # the defaults are whisper's: 80 mels, 16 kHz, 30 s
    features = extractor(signal(), sampling_rate=16000, return_tensors="np")["input_features"][0]
    assert features.shape == (80, 3000), features.shape
    filters = extractor.mel_filters.T  # [mel][frequency bin]
    bands = []
    for row in filters:
        nonzero = np.flatnonzero(row)
        first, last = int(nonzero[0]), int(nonzero[-1]) + 1
        bands.append({"first": first, "weights": [float(f"{w:.6e}") for w in row[first:last]]})
    json.dump(
        {
            "generator": f"transformers {transformers.__version__}, numpy {np.__version__}",
            "samples": SAMPLES,
            "filters": bands,
            "frames": {str(t): [round(float(v), 5) for v in features[:, t]] for t in SAMPLED_FRAMES},
            "frameSums": [round(float(features[:, t].sum()), 5) for t in range(SUMMED_FRAMES)],
            "max": round(float(features.max()), 6),
        },
        sys.stdout,
        separators=(",", ":"),
    )
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
