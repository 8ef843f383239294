#!/usr/bin/env python3
"""Whisper's log-mel spectrogram straight from its definition, in plain Python: the
reference the C++ front end is checked against.

    mel_reference.py IN.json OUT.json     (IN: {"samples", "filters", "n_mels", "pad"})
"""
import json
import math
import sys

N_FFT, HOP = 400, 160


def main():
    with open(sys.argv[1]) as f:
        d = json.load(f)
    x = list(d["samples"]) + [0.0] * d["pad"]
    n_mels, filters = d["n_mels"], d["filters"]
    bins = N_FFT // 2 + 1
    # centred frames: the signal mirrored by half a window at each end
    x = [x[i] for i in range(N_FFT // 2, 0, -1)] + x + [x[-2 - i] for i in range(N_FFT // 2)]
    window = [0.5 - 0.5 * math.cos(2 * math.pi * n / N_FFT) for n in range(N_FFT)]
    frames = 1 + (len(x) - N_FFT) // HOP - 1  # the last frame is dropped
    cos_t = [[math.cos(2 * math.pi * ((k * n) % N_FFT) / N_FFT) for n in range(N_FFT)] for k in range(bins)]
    sin_t = [[math.sin(2 * math.pi * ((k * n) % N_FFT) / N_FFT) for n in range(N_FFT)] for k in range(bins)]
    log_mel = [[0.0] * frames for _ in range(n_mels)]
    for t in range(frames):
        seg = [x[t * HOP + n] * window[n] for n in range(N_FFT)]
        power = []
        for k in range(bins):
            re = sum(a * b for a, b in zip(seg, cos_t[k]))
            im = sum(a * b for a, b in zip(seg, sin_t[k]))
            power.append(re * re + im * im)
        for m in range(n_mels):
            value = sum(filters[m * bins + k] * power[k] for k in range(bins))
            log_mel[m][t] = math.log10(max(value, 1e-10))
    peak = max(max(row) for row in log_mel)
    out = [[(max(v, peak - 8.0) + 4.0) / 4.0 for v in row] for row in log_mel]
    with open(sys.argv[2], "w") as f:
        json.dump({"frames": frames, "mel": out}, f)


if __name__ == "__main__":
    main()
