#!/bin/bash
# lv2_test.sh <plug-in URI> <folder of the built LV2 bundles> <channels> <name>
#
# One of our LV2 plug-ins in Ardour 7, headless (lv2_session.lua): listed by
# its URI with its channels and presets, inserted with its 82 controls,
# rolled, saved with two values set, and reopened with them. Ardour runs with
# a configuration of its own in a temporary folder and sees only the build's
# bundles and the installed LV2 vocabularies (not ~/.lv2).
#
# Exit status 77 (skipped) where Ardour is not installed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
uri="$1" bundles="$2" channels="$3" name="$4"
command -v ardour7-lua >/dev/null || { echo "ardour7-lua missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_DATA_HOME="$work/data" LV2_PATH="$(cd "$bundles" && pwd):/usr/lib/lv2" \
  VST_PATH="$work/empty" LXVST_PATH="$work/empty" VST3_PATH="$work/empty" LADSPA_PATH="$work/empty"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$work/empty"

fail() { echo "FAILED: $*"; exit 1; }
line() { grep -a "^@@	$1	" "$work/$2.txt" | head -n 1; }
for phase in setup reopen; do
  timeout -k 5 300 ardour7-lua "$here/lv2_session.lua" "$phase" "$work" "$uri" "$channels" \
    > "$work/$phase.txt" 2>&1 < /dev/null
  rc=$?
  grep -a "^@@" "$work/$phase.txt"
  [ "$rc" -eq 0 ] || { tail -n 30 "$work/$phase.txt"; fail "$phase ended with $rc"; }
  line DONE "$phase" | grep -q . || fail "$phase did not finish"
  line ERROR "$phase" | grep -q . && fail "$phase"
done

tab=$'\t'
[ "$(line LISTED setup)" = "@@${tab}LISTED${tab}${name}${tab}${channels}${tab}${channels}${tab}12" ] ||
  fail "Ardour should list $name with $channels in, $channels out and 12 presets"
[ "$(line ADDED setup)" = "@@${tab}ADDED${tab}0" ] || fail "the track should take the plug-in"
[ "$(line CONTROLS setup)" = "@@${tab}CONTROLS${tab}82${tab}Delay Time${tab}Master feedback" ] ||
  fail "82 controls in the parameter table's order"
for phase in setup reopen; do
  rolled=$(line ROLLED "$phase" | cut -f3)
  [ "${rolled:-0}" -gt 0 ] || fail "the transport should roll in $phase"
done
reopened=$(line REOPENED reopen)
awk -F'\t' '{ exit !($4 == 0.5 && $5 == 50) }' <<<"$reopened" ||
  fail "the session should bring back Delay Time 0.5 and Master feedback 50: $reopened"
echo "ok"
