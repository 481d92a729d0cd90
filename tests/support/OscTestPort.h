// The OSC tests' base port: a block of 100 UDP ports, all free when first
// asked, below the range the system hands out for ephemeral sockets (which
// every reply listener and client socket on the machine draws from, so a
// fixed port in that range can be taken by another test a moment later).
// The block starts at a place chosen by the process id, so tests running
// side by side begin at different blocks; a block with any port taken is
// passed over. One block per process, the same on every call.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace osctest {

inline bool UdpPortFree(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

inline int BasePort() {
  static const int base = [] {
    constexpr int kFirst = 10000, kBlocks = 227, kBlockSize = 100;  // up to 32699
    const int start = static_cast<int>(getpid() % kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
      const int candidate = kFirst + (start + i) % kBlocks * kBlockSize;
      bool all_free = true;
      for (int p = candidate; p < candidate + kBlockSize && all_free; ++p) all_free = UdpPortFree(p);
      if (all_free) return candidate;
    }
    return kFirst + start * kBlockSize;
  }();
  return base;
}

}  // namespace osctest
