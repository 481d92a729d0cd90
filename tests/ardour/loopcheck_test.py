#!/usr/bin/env python3
"""loopcheck_test.py -- loopcheck.py accepts the loop it is shown again at any point of
its turn, and refuses what only looks like it: other channels, another level, silence,
another loop, an A that is no loop, recordings too short. Small signals at 8 kHz."""
import contextlib
import io
import os
import random
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopcheck  # noqa: E402

RATE, PERIOD, SECONDS = 8000, 0.5, 3.0
P = round(RATE * PERIOD)


def turn(seed, nch=2):
    """One period of a loop: noise, other on every channel."""
    g = random.Random(seed)
    return [[g.uniform(-0.3, 0.3) for _ in range(P)] for _ in range(nch)]


def play(loop, start=0, seconds=SECONDS, gain=1.0):
    """The loop played from frame `start` of its turn for `seconds`."""
    n = round(seconds * RATE)
    return [[gain * ch[(start + i) % P] for i in range(n)] for ch in loop]


def write(path, chans):
    with wave.open(path, 'wb') as w:
        w.setnchannels(len(chans))
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(b''.join(
            round(max(-1.0, min(1.0, ch[i])) * 8388607).to_bytes(3, 'little', signed=True)
            for i in range(len(chans[0])) for ch in chans))


A = play(turn(1))
LONG_ENOUGH, AUDIO, STEADY = 'same rate and channels', 'A holds audio', 'A is a loop'
SAME, LEVEL = 'B is the loop', 'B has the level'
CASES = [
    # name, B (or (A, B)), the check that must fail (None: all pass)
    ('same loop, another point of its turn', play(turn(1), start=1234), None),
    ('same loop, six channels, four silent',
     (play(turn(1) + [[0.0] * P] * 4), play(turn(1) + [[0.0] * P] * 4, start=3999)), None),
    ('channels swapped', play(turn(1)[::-1], start=1234), SAME),
    ('1 dB quieter', play(turn(1), start=1234, gain=10 ** (-1 / 20)), LEVEL),
    ('silence', play([[0.0] * P] * 2), SAME),
    ('another loop', play(turn(2), start=1234), SAME),
    ('A is no loop: other noise every period',
     ([sum((play(turn(s), seconds=PERIOD)[c] for s in range(6)), []) for c in range(2)],
      play(turn(1), start=1234)), STEADY),
    ('A and B silent', (play([[0.0] * P] * 2), play([[0.0] * P] * 2)), AUDIO),
    ('B too short', play(turn(1), seconds=1.0), LONG_ENOUGH),
    ('one channel more in B', play(turn(1, 3)), LONG_ENOUGH),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        a_path, b_path = os.path.join(tmp, 'a.wav'), os.path.join(tmp, 'b.wav')
        for name, sig, want in CASES:
            a, b = sig if isinstance(sig, tuple) else (A, sig)
            write(a_path, a)
            write(b_path, b)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                got = loopcheck.main([a_path, b_path, '--period', str(PERIOD)])
            fails = [line for line in out.getvalue().splitlines() if line.startswith('FAIL ')]
            if want is None:
                ok = got == 0 and not fails
            else:
                ok = got == 1 and any(want in line for line in fails)
            failures += not ok
            print(f"{'PASS' if ok else 'FAIL'} {name}: status {got}, "
                  f"{'all checks pass' if want is None else 'fails: ' + want}")
            if not ok:
                print(out.getvalue())
    print(f'{len(CASES) - failures} passed, {failures} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
