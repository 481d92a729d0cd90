#!/bin/bash
# run.sh <plugin-name> <lxvst-dir> <outdir> [KEY=VALUE ...]
#
# Drives Debian 12's Ardour 7 headless (ardour7-lua, "None (Dummy)" backend)
# against one LXVST plug-in, with a private Ardour configuration under <outdir>
# (the real ~/.config/ardour7 and ~/.cache/ardour7 are never touched).
#
#   <plugin-name>  name as Ardour lists it (the plug-in's effGetEffectName)
#   <lxvst-dir>    folder holding the plug-in .so (and e.g. its .resources
#                  folder next to it); becomes LXVST_PATH
#   <outdir>       created (or emptied if run.sh made it); gets session/,
#                  capture.wav, export/export.wav (or replay.wav), *.log,
#                  config/, cache/, home/
#   KEY=VALUE      passed to session.lua (RATE, CHANNELS, CLICK, GAIN, BURST,
#                  LENGTH, PRESET=<label>, "P:<param>=<v>", "P#<i>=<v>")
# Environment: ARDOUR_TEST_EXPORT=0 skips the Ardour export phase,
#              ARDOUR_TEST_EXPORT_TRIES (default 4) tries of the export phase.
#              ARDOUR_TEST_LV2_PATH=<folder of LV2 bundles>: the plug-in is an
#              LV2 one found there (<lxvst-dir> may then be an empty folder).
#              ARDOUR_TEST_REPLAY=1: instead of the export, the roll saves
#              the session as it is after playing (SAVE=1) and the replay
#              phase opens it again and plays it into replay.wav (no PEAK
#              lines then; the caller compares the two files).
#
# Ardour 7.3's exporter sometimes corrupts its heap and crashes as the
# process closes, after the file is written; an export counts when its
# script finished and the file is complete, and is tried again otherwise.
#
# Prints the "@@<TAB>..." lines of every phase plus
#   @@ SCAN <file> <rc>            ardour-vst-scanner result per .so
#   @@ PEAK <capture|export> <ch> <frame> <seconds> <value>
#   @@ PHASE <name> <rc> <seconds>
#   @@ RESULT ok|fail
# Exit status 0 only if every phase succeeded.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
if [ $# -lt 3 ]; then sed -n '2,25p' "$0"; exit 2; fi
PLUGIN="$1"; OUT="$3"
LXDIR="$(cd "$2" 2>/dev/null && pwd)" || { echo "no such folder: $2" >&2; exit 2; }
shift 3
ARDOUR_LIB=/usr/lib/ardour7
command -v ardour7-lua >/dev/null || { echo "ardour7-lua missing: apt-get install ardour" >&2; exit 2; }

# only ever empty a folder this script made (marker file) or an empty one
if [ -d "$OUT" ] && [ -n "$(ls -A "$OUT")" ] && [ ! -e "$OUT/.ardour-test-out" ]; then
	echo "refusing to empty $OUT (not made by run.sh)" >&2; exit 2
fi
rm -rf "$OUT"; mkdir -p "$OUT"; OUT="$(cd "$OUT" && pwd)"; touch "$OUT/.ardour-test-out"

# ---- private configuration --------------------------------------------------
export HOME="$OUT/home"                     # also shields the plug-in's own files
export XDG_CONFIG_HOME="$OUT/config"        # -> $XDG_CONFIG_HOME/ardour7 (config, scripts, export presets, scan log)
export XDG_CACHE_HOME="$OUT/cache"          # -> $XDG_CACHE_HOME/ardour7/vst (LXVST scan cache *.v2i)
export XDG_DATA_HOME="$OUT/data"
export LXVST_PATH="$LXDIR"                  # default for the plugin-path-lxvst config variable
export VST_PATH="$OUT/empty" VST3_PATH="$OUT/empty"
export LADSPA_PATH="$OUT/empty" LV2_PATH="/usr/lib/lv2"   # keep the scan short (LV2: Ardour's own ACE plug-ins)
lv2=()
if [ -n "${ARDOUR_TEST_LV2_PATH:-}" ]; then
	LV2_PATH="$(cd "$ARDOUR_TEST_LV2_PATH" && pwd):/usr/lib/lv2"
	lv2=(TYPE=LV2)
fi
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$OUT/empty" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME/ardour7/vst"
cp "$HERE/click_source.lua" "$HERE/capture.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
cp "$HERE/export/test-wav24.format" "$HERE/export/test-wav24.preset" "$XDG_CONFIG_HOME/ardour7/export/"

ok=1
say() { printf '@@\t%s\n' "$(IFS=$'\t'; echo "$*")"; }

# ---- 1. scan: ardour7-lua only reads the scan cache, it never scans -------
shopt -s nullglob
for so in "$LXDIR"/*.so; do
	LD_LIBRARY_PATH="$ARDOUR_LIB" timeout 120 "$ARDOUR_LIB/ardour-vst-scanner" -f -v "$so" >> "$OUT/scan.log" 2>&1
	say SCAN "$so" $?
done

# ---- 2. phases ---------------------------------------------------------------
now() { date +%s.%N; }
phase() { # phase <name> <timeout> <log-suffix> [KEY=VALUE ...]
	local name="$1" to="$2" log="$OUT/$1$3.log" t0 rc
	shift 3
	t0=$(now)
	( timeout -k 5 "$to" ardour7-lua "$HERE/session.lua" "$name" "$PLUGIN" "$OUT" "$@" > "$log" 2>&1 < /dev/null; exit $? ) 2>> "$OUT/crash.log"
	rc=$?
	grep -a $'^@@\t' "$log"
	say PHASE "$name" "$rc" "$(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.2f", b-a}')"
	grep -aq $'^@@\tDONE\tok' "$log" && [ $rc -eq 0 ]
}
peaks() { # peaks <tag> <wav>
	python3 "$HERE/wavpeaks.py" "$2" 0.003 | awk -v tag="$1" '$1=="PEAK"{printf "@@\tPEAK\t%s\t%s\t%s\t%s\t%s\n", tag, $2, $3, $4, $5}'
}
wav_ok() { # complete WAV with >= 1 frame?
	python3 - "$1" <<'PY'
import sys, wave, os
try:
    w = wave.open(sys.argv[1], 'rb')
    n = w.getnframes()
    ok = n > 0 and os.path.getsize(sys.argv[1]) >= 44 + n * w.getnchannels() * w.getsampwidth()
except Exception:
    ok = False
sys.exit(0 if ok else 1)
PY
}
ARGS=("$@" "${lv2[@]}")
phase setup 180 "" "${ARGS[@]}" || ok=0
if [ $ok = 1 ]; then
	length=4; for a in "${ARGS[@]}"; do case "$a" in LENGTH=*) length="${a#LENGTH=}";; esac; done
	roll_to="$(awk -v l="$length" 'BEGIN{printf "%d", l+120}')"
	if [ "${ARDOUR_TEST_REPLAY:-0}" = 1 ]; then
		phase roll "$roll_to" "" "${ARGS[@]}" SAVE=1 && phase replay "$roll_to" "" "${ARGS[@]}" || ok=0
	elif phase roll "$roll_to" "" "${ARGS[@]}"; then peaks capture "$OUT/capture.wav"; else ok=0; fi
	if [ "${ARDOUR_TEST_REPLAY:-0}" != 1 ] && [ "${ARDOUR_TEST_EXPORT:-1}" != 0 ]; then
		exported=0
		for try in $(seq 1 "${ARDOUR_TEST_EXPORT_TRIES:-4}"); do
			rm -rf "$OUT/export"
			phase export 180 ".$try" "${ARGS[@]}"
			if grep -aq $'^@@\tDONE\tok' "$OUT/export.$try.log" && wav_ok "$OUT/export/export.wav"; then
				exported=1; peaks export "$OUT/export/export.wav"; break
			fi
			say EXPORT_RETRY "$try"
		done
		[ $exported = 1 ] || ok=0
	fi
fi
[ $ok = 1 ] && say RESULT ok || say RESULT fail
[ $ok = 1 ]
