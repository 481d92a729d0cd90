// Where an OSC test's replies come back: a UDP socket on an ephemeral
// loopback port, whose reads give up after a time-out instead of hanging a
// test whose reply never comes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace osctest {

class ReplySocket {
 public:
  explicit ReplySocket(int timeoutSeconds) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    timeval timeout{timeoutSeconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~ReplySocket() { close(m_fd); }
  ReplySocket(const ReplySocket&) = delete;
  ReplySocket& operator=(const ReplySocket&) = delete;

  int Port() const { return m_port; }
  // "127.0.0.1:port", with "osc.udp://" before it when asked.
  std::string Address(bool prefix = false) const {
    return std::string(prefix ? "osc.udp://" : "") + "127.0.0.1:" + std::to_string(m_port);
  }
  // The next packet, or nothing within the time-out.
  std::optional<std::vector<char>> Receive() {
    std::vector<char> buffer(4096);
    const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    buffer.resize(n);
    return buffer;
  }

 private:
  int m_fd;
  int m_port;
};

}  // namespace osctest
