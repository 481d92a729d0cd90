# The Debian package: both plug-ins in /usr/lib/vst (each beside its
# resource folder), their LV2 bundles in /usr/lib/lv2 and veltrane-render in
# /usr/bin, with the package's
# dependencies worked out by dpkg-shlibdeps from what the binaries link.
#   cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DVELTRANE_PACKAGE=ON \
#     -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_BENCH=OFF
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Odrisk")
set(CPACK_PACKAGE_CONTACT "Veltrane developers <dev@veltrane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tape-style delay and live looper (VST 2.4 and LV2 plug-ins)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A stereo tape-style delay and live looper for Linux DAWs: one long circular tape, a\n"
    "variable-speed write head, four gliding read heads with cross feedback, tone stages in\n"
    "the loop, tap recording, freeze, punches on the host's beat grid, Lua MIDI scripting,\n"
    "OSC remote control and MIDI clock out. Two plug-ins: Veltrane (2 in, 2 out) and\n"
    "Veltrane Fx Loop (6 in, 6 out), and veltrane-render, which renders files through them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The fonts the skin names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
include(CPack)
