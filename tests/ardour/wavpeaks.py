#!/usr/bin/env python3
"""wavpeaks.py FILE [THRESH]  -- print format and the positions of isolated peaks
(local maxima of |x| above THRESH, default 0.01) as 'PEAK <ch> <sample> <seconds> <value>'."""
import sys, wave, struct
path = sys.argv[1]
thr = float(sys.argv[2]) if len(sys.argv) > 2 else 0.01
w = wave.open(path, 'rb')
nch, sw, sr, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
raw = w.readframes(n)
print(f"WAV channels={nch} width={sw} rate={sr} frames={n}")
full = float(1 << (8 * sw - 1))
def sample(i):
    b = raw[i * sw:(i + 1) * sw]
    if sw == 1:
        return (b[0] - 128) / 128.0
    return int.from_bytes(b, 'little', signed=True) / full
for c in range(nch):
    x = [sample(f * nch + c) for f in range(n)]
    last = -10**9
    for f in range(1, n - 1):
        a = abs(x[f])
        if a >= thr and a >= abs(x[f - 1]) and a > abs(x[f + 1]) and f - last > sr // 100:
            print(f"PEAK {c} {f} {f / sr:.4f} {x[f]:.4f}")
            last = f
