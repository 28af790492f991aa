// A redis-server child for tests: loopback only, nothing saved to disk, on a free port. The port is found
// by binding port 0; should another process take it before redis binds, redis says so in its log and the
// next free port is tried (a collision at start, not a flaky test retried).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/ServerProcess.h"

namespace ka::test {

/// A TCP port on loopback that was free a moment ago; 0 if none could be bound.
inline std::uint16_t freeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

class RedisChild {
public:
  RedisChild() = default;
  RedisChild(const RedisChild&) = delete;
  RedisChild& operator=(const RedisChild&) = delete;
  ~RedisChild() { kill(); }

  /// Starts redis on a free port (or on `port`, as after a restart: then a taken port is an error). Its
  /// log goes to `logFile`.
  bool start(const std::filesystem::path& logFile, std::string& error, std::uint16_t port = 0) {
    m_log = logFile;
    const bool pick = port == 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
      m_port = pick ? freeTcpPort() : port;
      if (m_port == 0) {
        error = "no free TCP port on loopback";
        return false;
      }
      std::vector<std::string> args = {KA_REDIS_SERVER,
                                       "--port",
                                       std::to_string(m_port),
                                       "--bind",
                                       "127.0.0.1",
                                       "--save",
                                       "",
                                       "--appendonly",
                                       "no",
                                       "--protected-mode",
                                       "yes",
                                       "--dir",
                                       std::filesystem::temp_directory_path().string()};
      m_pid = launch(args, logFile, logFile);
      if (m_pid <= 0) {
        error = std::string("cannot start ") + KA_REDIS_SERVER;
        return false;
      }
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      bool collided = false;
      while (std::chrono::steady_clock::now() < end) {
        const std::string log = slurp(logFile);
        if (log.find("Ready to accept connections") != std::string::npos) return true;
        if (log.find("Address already in use") != std::string::npos) {
          collided = true;
          break;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
          m_pid = -1;
          collided = slurp(logFile).find("Address already in use") != std::string::npos;
          if (!collided) {
            error = "redis-server exited:\n" + slurp(logFile);
            return false;
          }
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kill();
      if (!collided) {
        error = "redis-server did not become ready:\n" + slurp(logFile);
        return false;
      }
      if (!pick) {
        error = "port " + std::to_string(port) + " was taken while redis was down";
        return false;
      }
    }
    error = "every free port tried was taken before redis could bind it";
    return false;
  }

  /// Stops redis the hard way, as a crash would; the port is kept for a restart.
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  bool restart(std::string& error) {
    kill();
    return start(m_log, error, m_port);
  }

  std::uint16_t port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(m_port); }

private:
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
  std::filesystem::path m_log;
};

}  // namespace ka::test
