#!/usr/bin/env bash
# Sets Veltrane up on a fresh Debian 12 machine: installs every dependency,
# builds both plug-ins, installs them into ~/.vst (VST) and ~/.lv2 (LV2) and renders the demo phrase
# through a factory preset to veltrane-demo.wav.
set -euo pipefail
cd "$(dirname "$0")"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# Lua and oscpack are compiled into the plug-ins from Debian's source
# packages (see cmake/Lua.cmake), so the archive's source lists must be on.
if ! grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$codename" | $sudo tee /etc/apt/sources.list.d/veltrane-deb-src.sources >/dev/null
fi

$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config dpkg-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  nlohmann-json3-dev libsndfile1-dev libsamplerate0-dev zlib1g-dev \
  libasound2-dev libavahi-client-dev \
  libx11-dev libxtst-dev libgl-dev libglu1-mesa-dev libglew-dev libfreetype-dev libftgl-dev libpng-dev \
  libgl1-mesa-dri fonts-dejavu-core \
  clang libclang-rt-14-dev \
  lv2-dev sordi liblilv-dev \
  xvfb xauth zam-plugins ardour python3

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
cmake --install build

./build/bin/veltrane-render --plugin "$HOME/.vst/Veltrane.so" --program "Ping Pong Delay" \
  -o veltrane-demo.wav
echo "Installed Veltrane and Veltrane Fx Loop into $HOME/.vst and $HOME/.lv2; the demo is in veltrane-demo.wav"
