# oscpack is compiled into the plug-ins from Debian's source package, with
# every symbol hidden, for the reason Lua is (cmake/Lua.cmake): its classes
# (UdpSocket, osc::ReceivedMessage, ...) are exported unversioned by the
# shared library, and a host carrying another copy or version would capture
# our calls. Headers are included as "oscpack/osc/...", "oscpack/ip/...".
include(DebianSource)
veltrane_debian_source(oscpack VELTRANE_OSCPACK_SOURCE)

set(oscpack_include "${CMAKE_BINARY_DIR}/deps/include")
file(MAKE_DIRECTORY "${oscpack_include}")
file(CREATE_LINK "${VELTRANE_OSCPACK_SOURCE}" "${oscpack_include}/oscpack" SYMBOLIC)

set(oscpack_dir "${VELTRANE_OSCPACK_SOURCE}")
add_library(veltrane_oscpack STATIC
  ${oscpack_dir}/osc/OscTypes.cpp
  ${oscpack_dir}/osc/OscReceivedElements.cpp
  ${oscpack_dir}/osc/OscOutboundPacketStream.cpp
  ${oscpack_dir}/ip/IpEndpointName.cpp
  ${oscpack_dir}/ip/posix/NetworkingUtils.cpp
  ${oscpack_dir}/ip/posix/UdpSocket.cpp)
target_compile_options(veltrane_oscpack PRIVATE -w)
target_include_directories(veltrane_oscpack PRIVATE "${oscpack_dir}")
target_include_directories(veltrane_oscpack SYSTEM PUBLIC "${oscpack_include}")
