#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes tokenizer_fixture.json: the ids the reference tokenizer gives a few
texts, for test_whisper_tokenizer. Run it once, in a throwaway venv:

    python3 -m venv /tmp/venv && /tmp/venv/bin/pip install tokenizers
    /tmp/venv/bin/python make_tokenizer_fixture.py > tokenizer_fixture.json

The reference is the Rust `tokenizers` library reading openai/whisper-tiny's
tokenizer.json from the hub: another implementation over another file than
the vocab.json and merges.txt that Tolka reads, so the two agree only if both
follow the model.
"""

import json
import sys

import tokenizers
from tokenizers import Tokenizer

TEXTS = {
    "a word": "Hello",
    "two words": "Hello world",
    "a leading space": " Hello world",
    "a sentence with punctuation": "The quick brown fox jumps over the lazy dog.",
    "contractions": "don't you're we'll I'm they've she'd it's",
    "digits and symbols": "Tolka 2024: 3.14 is about pi, 100% sure!",
    "accented letters": " naïve café Zürich",
    "Japanese": "東京で会いましょう",
    "an emoji outside the BMP": "mic 🎙️ check",
    "runs of spaces": "  two  spaces   between  ",
    "newlines and tabs": "line one\nline two\tcolumn",
    "dictionary words": " Kubernetes PostgreSQL QCoro Tolka",
    "a rare word split into many pieces": " antidisestablishmentarianism",
}


def main():
    tokenizer = Tokenizer.from_pretrained("openai/whisper-tiny")
    cases = []
    for name, text in TEXTS.items():
        ids = tokenizer.encode(text, add_special_tokens=False).ids
        cases.append({"name": name, "text": text, "ids": ids})
    json.dump({"generator": f"tokenizers {tokenizers.__version__}", "cases": cases}, sys.stdout,
              ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
