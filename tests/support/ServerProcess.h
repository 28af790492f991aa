// Child processes for real-process tests, and a knockabout-server started on port 0: the kernel picks a
// free port at bind time and the test reads it from the server's "listening on" line, so tests running
// side by side can never be handed the same port. A silent port stands for a server that is not there.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ka::test {

/// Starts `args` (the first is the program); stdout and stderr go to the given files, or are inherited
/// when the path is empty. -1 on failure.
inline pid_t launch(const std::vector<std::string>& args, const std::filesystem::path& out = {},
                    const std::filesystem::path& err = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A knockabout-server child (or another child that reports the port it listens on). The destructor kills
/// it if it still runs.
class ServerChild {
public:
  ServerChild() = default;
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;
  ~ServerChild() { kill(); }

  /// Starts `binary --port 0` (then `extra` options) with its log in `logFile` and waits until it reports
  /// the port it bound. False with `error` set if it exits or says nothing within `seconds` of real time.
  bool start(const std::string& binary, const std::filesystem::path& logFile, std::string& error, double seconds = 30,
             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{binary, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return startListening(args, "knockabout-server listening on ", logFile, error, seconds);
  }

  /// Starts `args` (which should ask for port 0) and waits for the log line that begins with `marker` and
  /// names the bound "ADDR:PORT" next.
  bool startListening(const std::vector<std::string>& args, const std::string& marker,
                      const std::filesystem::path& logFile, std::string& error, double seconds = 30) {
    m_log = logFile;
    m_pid = launch(args, {}, logFile);
    if (m_pid <= 0) {
      error = "cannot start " + args.front();
      return false;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      const std::string log = slurp(logFile);
      if (auto at = log.find(marker); at != std::string::npos && log.find('\n', at) != std::string::npos) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const auto colon = line.rfind(':', line.find(" (", marker.size()));
        m_port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
        if (m_port == 0) error = "the child reported port 0: " + line;
        return m_port != 0;
      }
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        error = args.front() + " exited before listening:\n" + log;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    error = args.front() + " did not report a port within " + std::to_string(seconds) + " s:\n" + slurp(logFile);
    return false;
  }

  std::uint16_t port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  std::string log() const { return slurp(m_log); }

  void signal(int sig) const {
    if (m_pid > 0) ::kill(m_pid, sig);
  }
  /// Waits for the exit and returns its code (-1 when killed by a signal).
  int wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill() {
    signal(SIGKILL);
    wait();
  }

private:
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
  std::filesystem::path m_log;
};

/// A knockabout-relay child between clients and the server at `serverPort`: `impairment` holds its options
/// ("--delay", "150", ...). SIGUSR1 cuts it off for its --cut-seconds.
inline bool startRelay(ServerChild& relay, const std::string& binary, std::uint16_t serverPort,
                       const std::vector<std::string>& impairment, const std::filesystem::path& logFile,
                       std::string& error) {
  std::vector<std::string> args = {binary, "--server", "127.0.0.1:" + std::to_string(serverPort), "--port", "0"};
  args.insert(args.end(), impairment.begin(), impairment.end());
  return relay.startListening(args, "knockabout-relay listening on ", logFile, error);
}

/// A loopback UDP port that is bound but never answers: a connect attempt to it gets no reply, as to a
/// server that is not there. Held while it lives, so no other test can be handed it.
class SilentUdpPort {
public:
  SilentUdpPort() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      m_port = ntohs(addr.sin_port);
  }
  ~SilentUdpPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SilentUdpPort(const SilentUdpPort&) = delete;
  SilentUdpPort& operator=(const SilentUdpPort&) = delete;
  /// 0 when no socket could be bound.
  std::uint16_t port() const { return m_port; }

private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

}  // namespace ka::test
