# WavPack, the lossless codec of the tape a project keeps, is compiled into
# the plug-ins from Debian's source package with every symbol hidden, for the
# reason Lua is (cmake/Lua.cmake): the shared libwavpack exports its
# functions unversioned, and a host carrying another copy would capture our
# calls. Only what 32-bit float PCM needs: no legacy files, no DSD.
include(DebianSource)
veltrane_debian_source(wavpack VELTRANE_WAVPACK_SOURCE)

set(wavpack_dir "${VELTRANE_WAVPACK_SOURCE}/src")
set(wavpack_sources
  common_utils.c decorr_utils.c entropy_utils.c extra1.c extra2.c open_utils.c
  open_filename.c open_legacy.c open_raw.c pack.c pack_dns.c pack_floats.c pack_utils.c
  read_words.c tags.c tag_utils.c unpack.c unpack_floats.c unpack_seek.c unpack_utils.c
  write_words.c)
list(TRANSFORM wavpack_sources PREPEND "${wavpack_dir}/")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  # The decorrelation loops in assembly: about a third of the encoder's time.
  enable_language(ASM)
  list(APPEND wavpack_sources "${wavpack_dir}/pack_x64.S" "${wavpack_dir}/unpack_x64.S")
  set(wavpack_asm OPT_ASM_X64)
endif()
add_library(veltrane_wavpack STATIC ${wavpack_sources})
target_compile_definitions(veltrane_wavpack PRIVATE ${wavpack_asm})
target_compile_options(veltrane_wavpack PRIVATE -w)
# WavPack's decoder does arithmetic on null pointers with zero offsets
# (decorr_utils.c), which UBSan reports on every stream; its memory
# accesses stay under AddressSanitizer.
if(VELTRANE_SANITIZE MATCHES "undefined")
  target_compile_options(veltrane_wavpack PRIVATE -fno-sanitize=undefined)
endif()
target_include_directories(veltrane_wavpack SYSTEM PUBLIC "${VELTRANE_WAVPACK_SOURCE}/include")
