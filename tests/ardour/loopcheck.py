#!/usr/bin/env python3
"""loopcheck.py A.wav B.wav --period S [options]  -- is the loop in B the loop in A?

A is what the plug-in played after its input stopped, B what it played after the
session was saved, Ardour closed and the session opened again with silence at the
input. A loop with all feedback repeats every PERIOD seconds (the delay time), but
it went on running, unheard, while Ardour saved, closed and opened again, so B is
the same loop at an unknown point of its turn. Method (all channels together):

  P = PERIOD in frames, K = PERIODS * P (the span compared, whole periods)
  a = A[A_FROM : A_FROM + P + K]    b = B[B_FROM : B_FROM + K]
  r(L) = sum_ch sum_k b[k] a[L + k] / sqrt(sum b^2 * sum_{k<K} a[L + k]^2),
         for every lag 0 <= L < P (one whole period), computed at once with an
         FFT (b zero-padded, no wrap-around since L + k < P + K);
  L* = the lag with the highest r; r(L*) is computed again directly.

Passes when
  - A holds a loop: loud enough (RMS over the span above --min-rms) and steady,
    A[A_FROM:+K] against A[A_FROM+P:+K] (one period later) correlating >= --min-corr;
    otherwise the comparison would prove nothing about the saved session;
  - r(L*) >= --min-corr (B has the same waveform on the same channels);
  - B's level at L* is within --max-level-db of A's (the loop came back whole,
    not faded, and not merely the same shape).
Also prints, for information, the best r with the lag at least 5 ms away from L*
(how different a wrong alignment looks) and r and the levels per channel.
Prints PASS/FAIL lines and 'N passed, N failed'; exit status 1 on any failure.
"""
import argparse
import cmath
import math
import sys
import wave


def read_wav(path):
    w = wave.open(path, 'rb')
    nch, sw, rate, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
    raw = w.readframes(n)
    if sw not in (2, 3):
        sys.exit(f'{path}: {8 * sw} bit samples, want 16 or 24')
    full = float(1 << (8 * sw - 1))
    frame = nch * sw
    chans = []
    for c in range(nch):
        chans.append([int.from_bytes(raw[i:i + sw], 'little', signed=True) / full
                      for i in range(c * sw, n * frame, frame)])
    return rate, chans


def fft(x, inverse=False):
    """Iterative radix-2 FFT of a list whose length is a power of two."""
    n = len(x)
    a = [complex(v) for v in x]
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    sign = 1j if inverse else -1j
    size = 2
    while size <= n:
        half = size >> 1
        w = [cmath.exp(sign * math.pi * k / half) for k in range(half)]
        for s in range(0, n, size):
            lo = a[s:s + half]
            hi = [u * v for u, v in zip(a[s + half:s + size], w)]
            a[s:s + half] = [u + v for u, v in zip(lo, hi)]
            a[s + half:s + size] = [u - v for u, v in zip(lo, hi)]
        size <<= 1
    return a


def dot(x, y):
    return math.fsum(u * v for u, v in zip(x, y))


def corr(xs, ys):
    """Normalised correlation of two multichannel spans (lists of channels)."""
    num = math.fsum(dot(x, y) for x, y in zip(xs, ys))
    ex = math.fsum(dot(x, x) for x in xs)
    ey = math.fsum(dot(y, y) for y in ys)
    return num / math.sqrt(ex * ey) if ex > 0 and ey > 0 else 0.0


def db(energy_a, energy_b):
    if energy_a <= 0 or energy_b <= 0:
        return float('inf')
    return 10 * math.log10(energy_b / energy_a)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('a')
    ap.add_argument('b')
    ap.add_argument('--period', type=float, required=True, help='loop period (the delay time), seconds')
    ap.add_argument('--a-from', type=float, default=1.0, help='start of the span in A, seconds')
    ap.add_argument('--b-from', type=float, default=0.5, help='start of the span in B, seconds')
    ap.add_argument('--periods', type=int, default=2, help='whole periods compared')
    ap.add_argument('--min-corr', type=float, default=0.999)
    ap.add_argument('--max-level-db', type=float, default=0.1)
    ap.add_argument('--min-rms', type=float, default=0.01)
    o = ap.parse_args(argv)

    rate, a_all = read_wav(o.a)
    rate_b, b_all = read_wav(o.b)
    passed = failed = 0

    def check(ok, what):
        nonlocal passed, failed
        print(('PASS ' if ok else 'FAIL ') + what)
        if ok:
            passed += 1
        else:
            failed += 1

    p = round(o.period * rate)
    k = o.periods * p
    a0, b0 = round(o.a_from * rate), round(o.b_from * rate)
    shapes_ok = (rate == rate_b and len(a_all) == len(b_all) and
                 all(len(x) >= a0 + p + k for x in a_all) and all(len(x) >= b0 + k for x in b_all))
    check(shapes_ok, f'A and B: same rate and channels, long enough (rate {rate}/{rate_b}, '
          f'{len(a_all)}/{len(b_all)} channels, need {(a0 + p + k) / rate:.2f} s of A, '
          f'{(b0 + k) / rate:.2f} s of B)')
    if not shapes_ok:
        print(f'{passed} passed, {failed} failed')
        return 1
    a = [x[a0:a0 + p + k] for x in a_all]
    b = [x[b0:b0 + k] for x in b_all]
    nch = len(a)

    # A: a loop, loud enough, repeating every period
    a_rms = math.sqrt(math.fsum(dot(x[:k], x[:k]) for x in a) / (k * nch))
    check(a_rms >= o.min_rms, f'A holds audio: RMS {a_rms:.4f} >= {o.min_rms} over {k / rate:.2f} s')
    steady = corr([x[:k] for x in a], [x[p:p + k] for x in a])
    check(steady >= o.min_corr, f'A is a loop: one period later it correlates {steady:.7f} >= {o.min_corr}')

    # every lag within one period at once: r(L) numerators by FFT
    n = 1 << (p + k - 1).bit_length()
    acc = [0j] * n
    used = [c for c in range(nch) if any(a[c]) or any(b[c])]
    for c in used:
        fa = fft(a[c] + [0.0] * (n - len(a[c])))
        fb = fft(b[c] + [0.0] * (n - k))
        acc = [s + u * v.conjugate() for s, u, v in zip(acc, fa, fb)]
    num = [v.real / n for v in fft(acc, inverse=True)[:p]] if used else [0.0] * p
    # energy of a[L:L+K] over all channels, by running sums
    sq = [math.fsum(x[i] * x[i] for x in a) for i in range(p + k)]
    ea = [math.fsum(sq[:k])]
    for lag in range(1, p):
        ea.append(ea[-1] - sq[lag - 1] + sq[lag - 1 + k])
    eb = math.fsum(dot(x, x) for x in b)
    r = [num[lag] / math.sqrt(ea[lag] * eb) if ea[lag] > 0 and eb > 0 else 0.0 for lag in range(p)]
    best = max(range(p), key=lambda lag: r[lag])
    exact = corr(b, [x[best:best + k] for x in a])
    guard = round(0.005 * rate)
    others = [r[lag] for lag in range(p) if min(abs(lag - best), p - abs(lag - best)) > guard]
    print(f'info: best lag {best} frames ({best / rate * 1000:.2f} ms of the {p}-frame period); '
          f'best r at least 5 ms away from it: {max(others) if others else float("nan"):.4f}')
    for c in range(nch):
        x, y = b[c], a[c][best:best + k]
        print(f'info: channel {c}: r {corr([x], [y]):.7f}, RMS A {math.sqrt(dot(y, y) / k):.4f} '
              f'B {math.sqrt(dot(x, x) / k):.4f}')
    check(exact >= o.min_corr, f'B is the loop of A: r {exact:.7f} >= {o.min_corr} at the best lag, '
          f'{o.periods} whole periods of {o.period} s on all {nch} channels')
    level = db(ea[best], eb)
    check(abs(level) <= o.max_level_db, f'B has the level of A: {level:+.4f} dB (limit +-{o.max_level_db} dB)')
    print(f'{passed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
