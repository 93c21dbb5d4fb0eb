#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the reference output the whisper model test holds Tolka's engine to.

Run once by hand, in a throwaway virtual environment (torch, transformers,
numpy), never by the test suite:

    python3 -m venv /tmp/venv && /tmp/venv/bin/pip install torch transformers numpy
    /tmp/venv/bin/python make_reference.py MODEL_FOLDER > greedy-tiny.json

MODEL_FOLDER is a download of openai/whisper-tiny (config.json,
generation_config.json, model.safetensors and the tokenizer files). For each
recording it runs the hub's feature extractor and the hub's own PyTorch
forward pass over the full 30 s window, decodes greedily with the prompt
<|startoftranscript|><|en|><|transcribe|><|notimestamps|>, suppress_tokens at
every step and begin_suppress_tokens at the first, and writes the token ids,
the log-probability of each chosen token, the probability of <|nocaptions|>
after <|startoftranscript|>, and the first logits of the first step.
"""
import json
import sys
import wave

import numpy as np
import torch
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration, WhisperTokenizer

RECORDINGS = [
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
]


def read_wav(path):
    with wave.open(path) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return pcm.astype(np.float32) / 32768.0


def main():
    folder = sys.argv[1]
    torch.set_grad_enabled(False)
    model = WhisperForConditionalGeneration.from_pretrained(folder, torch_dtype=torch.float32).eval()
    extractor = WhisperFeatureExtractor.from_pretrained(folder)
    tokenizer = WhisperTokenizer.from_pretrained(folder)
    generation = model.generation_config
    suppress = list(generation.suppress_tokens)
    begin_suppress = list(generation.begin_suppress_tokens)
    sot = generation.decoder_start_token_id
    prompt = [sot, generation.lang_to_id["<|en|>"], generation.task_to_id["transcribe"],
              generation.no_timestamps_token_id]
    no_speech = tokenizer.convert_tokens_to_ids("<|nocaptions|>")

    out = {"model": "openai/whisper-tiny", "prompt": prompt, "recordings": []}
    for path in RECORDINGS:
        samples = read_wav(path)
        features = extractor(samples, sampling_rate=16000, return_tensors="pt").input_features
        encoder_states = model.model.encoder(features).last_hidden_state
        tokens = list(prompt)
        chosen, logprobs = [], []
        first_logits = None
        no_speech_probability = None
        while len(chosen) < 100:
            hidden = model.model.decoder(input_ids=torch.tensor([tokens]),
                                         encoder_hidden_states=encoder_states).last_hidden_state
            logits = model.proj_out(hidden)[0]
            if no_speech_probability is None:
                no_speech_probability = float(torch.softmax(logits[0], -1)[no_speech])
            step = logits[-1].clone()
            if first_logits is None:
                first_logits = [float(v) for v in step[:16]]
            step[suppress] = -float("inf")
            if not chosen:
                step[begin_suppress] = -float("inf")
            logp = torch.log_softmax(step, -1)
            token = int(torch.argmax(step))
            chosen.append(token)
            logprobs.append(float(logp[token]))
            if token == generation.eos_token_id:
                break
            tokens.append(token)
        out["recordings"].append({
            "file": path.rsplit("/", 1)[1],
            "tokens": chosen,
            "logprobs": [round(v, 5) for v in logprobs],
            "text": tokenizer.decode(chosen, skip_special_tokens=True),
            "noSpeechProbability": round(no_speech_probability, 6),
            "firstLogits": [round(v, 5) for v in first_logits],
            "encoderFirst": [round(float(v), 5) for v in encoder_states[0, 0, :8]],
        })
    json.dump(out, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
