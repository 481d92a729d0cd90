#!/usr/bin/env python3
"""check.py RUN_OUTPUT [checks...]  -- assert on the '@@' lines printed by run.sh.

checks (each one is counted; prints 'N passed, N failed' and exits 1 on failure):
  --paramcount N          PARAMCOUNT == N
  --presetcount N         PRESETCOUNT == N
  --param NAME            a PARAM line with this name exists
  --preset LABEL          a PRESET line with this label exists
  --value NAME=V          VALUE (read back after re-open) of NAME == V (+-1e-6),
                          on every re-open that printed one
  --chunk                 the saved session holds the plug-in's state chunk
                          (CHUNK_CHARS > 0); prints SESSION_BYTES with it
  --echoes SRC:CLICK:SPACING:N[:TOL]
                          in SRC (capture|export), channel 0 has the click at
                          CLICK s and at least N echoes at CLICK+k*SPACING s
                          (+-TOL samples, default 2), with no other peak in between, and
                          decaying (each echo < the click)
  --result ok             final RESULT line
"""
import sys, argparse

ap = argparse.ArgumentParser()
ap.add_argument('file')
ap.add_argument('--paramcount', type=int)
ap.add_argument('--presetcount', type=int)
ap.add_argument('--param', action='append', default=[])
ap.add_argument('--preset', action='append', default=[])
ap.add_argument('--value', action='append', default=[])
ap.add_argument('--echoes', action='append', default=[])
ap.add_argument('--chunk', action='store_true')
ap.add_argument('--result')
a = ap.parse_args()

rows = [l.rstrip('\n').split('\t')[1:] for l in open(a.file, errors='replace') if l.startswith('@@\t')]
def first(key):
    for r in rows:
        if r[0] == key:
            return r
    return None

passed = failed = 0
def check(ok, what):
    global passed, failed
    print(('PASS ' if ok else 'FAIL ') + what)
    if ok: passed += 1
    else: failed += 1

rate = None
for r in rows:
    if r[0] == 'CAPTURED': rate = int(r[4])
if rate is None:
    rate = 48000

if a.paramcount is not None:
    r = first('PARAMCOUNT'); check(r is not None and int(r[1]) == a.paramcount, f'PARAMCOUNT == {a.paramcount} (got {r and r[1]})')
if a.presetcount is not None:
    r = first('PRESETCOUNT'); check(r is not None and int(r[1]) == a.presetcount, f'PRESETCOUNT == {a.presetcount} (got {r and r[1]})')
for name in a.param:
    check(any(r[0] == 'PARAM' and r[2] == name for r in rows), f'parameter "{name}" listed')
for label in a.preset:
    check(any(r[0] == 'PRESET' and r[2] == label for r in rows), f'preset "{label}" listed')
for nv in a.value:
    name, v = nv.rsplit('=', 1)
    got = [float(r[3]) for r in rows if r[0] == 'VALUE' and r[2] == name]
    check(bool(got) and all(abs(g - float(v)) <= 1e-6 for g in got), f'VALUE {name} == {v} after re-open (got {got})')
if a.chunk:
    size, chars = first('SESSION_BYTES'), first('CHUNK_CHARS')
    check(size is not None and chars is not None and int(chars[1]) > 0,
          f'the saved session ({size and size[1]} bytes) holds the plug-in\'s chunk ({chars and chars[1]} base64 characters)')
for spec in a.echoes:
    f = spec.split(':')
    src, click, spacing, n = f[:4]
    tol = int(f[4]) if len(f) > 4 else 2
    click, spacing, n = float(click), float(spacing), int(n)
    peaks = [(int(r[3]), float(r[5])) for r in rows if r[0] == 'PEAK' and r[1] == src and r[2] == '0']
    want = [round((click + k * spacing) * rate) for k in range(n + 1)]
    hit = []
    for w in want:
        m = [p for p in peaks if abs(p[0] - w) <= tol]
        hit.append(m[0] if m else None)
    ok = all(h is not None for h in hit)
    if ok:
        stray = [p for p in peaks if p[0] < want[-1] + tol and all(abs(p[0] - w) > tol for w in want)]
        ok = not stray and all(abs(h[1]) < abs(hit[0][1]) for h in hit[1:])
    check(ok, f'{src}: click at {click}s + {n} echoes every {spacing}s +-{tol} (peaks {peaks[:n + 3]})')
if a.result:
    r = [x for x in rows if x[0] == 'RESULT']
    check(bool(r) and r[-1][1] == a.result, f'RESULT {a.result}')

print(f'{passed} passed, {failed} failed')
sys.exit(1 if failed or not passed else 0)
