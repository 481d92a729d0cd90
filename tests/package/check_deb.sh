#!/bin/bash
# check_deb.sh <package.deb>
#
# The Debian package as a user gets it: its file list holds both plug-ins
# (VST, and LV2 bundles) with their resource folders and the renderer, its dependencies were worked
# out (the libraries the binaries link), and, unpacked into a temporary root
# as dpkg would install it, the renderer renders the demo phrase through each
# plug-in from there.
set -euo pipefail
deb="$1"
fail() { echo "check_deb: $*" >&2; exit 1; }

files=$(dpkg-deb -c "$deb")
for path in "./usr/lib/vst/Veltrane.so" "./usr/lib/vst/Veltrane Fx Loop.so" \
            "./usr/lib/vst/Veltrane.resources/gui.lua" \
            "./usr/lib/vst/Veltrane Fx Loop.resources/gui.lua" "./usr/bin/veltrane-render" \
            "./usr/lib/lv2/Veltrane.lv2/manifest.ttl" "./usr/lib/lv2/Veltrane.lv2/plugin.ttl" \
            "./usr/lib/lv2/Veltrane-Fx-Loop.lv2/manifest.ttl"; do
  grep -qF -- "$path" <<<"$files" || fail "$deb lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libsamplerate0 zlib1g libasound2 libx11-6 fonts-dejavu-core; do
  grep -q "$library" <<<"$depends" || fail "$deb does not depend on $library (Depends: $depends)"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for plugin in "Veltrane" "Veltrane Fx Loop"; do
  "$root/usr/bin/veltrane-render" --plugin "$root/usr/lib/vst/$plugin.so" \
    --program "Ping Pong Delay" --quiet -o "$root/demo.wav" >/dev/null ||
    fail "the unpacked renderer could not render through $plugin"
  [ -s "$root/demo.wav" ] || fail "no render through $plugin"
done
echo "check_deb: $(basename "$deb") holds both plug-ins and the renderer, and renders ($depends)"
