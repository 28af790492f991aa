// A one-machine cluster for tests: a redis-server on a free loopback port and knockabout-server processes
// joined to it, each on a port of its own choosing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RedisProcess.h"
#include "support/ServerProcess.h"

namespace ka::directory::test {

class Cluster {
public:
  static constexpr double kTtl = 2;  ///< seconds: a dead server's rooms are gone this soon

  explicit Cluster(const std::string& name) {
    m_root = std::filesystem::temp_directory_path() / ("ka-cluster-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root);
  }
  ~Cluster() {
    m_servers.clear();
    m_redis.kill();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(m_root);
  }

  bool startRedis(std::string& error) { return m_redis.start(m_root / "redis.log", error); }

  /// One more server in the directory, with `extra` options; waits until it is connected to the directory.
  bool startServer(std::string& error, const std::vector<std::string>& extra = {}) {
    auto& s = *m_servers.emplace_back(std::make_unique<ka::test::ServerChild>());
    std::vector<std::string> options = {"--directory",        m_redis.url(),       "--directory-ttl",
                                        std::to_string(kTtl), "--status-interval", "1"};
    options.insert(options.end(), extra.begin(), extra.end());
    const auto log = m_root / ("server-" + std::to_string(m_servers.size()) + ".log");
    if (!s.start(KA_SERVER_BINARY, log, error, 30, options)) return false;
    return waitForLog(m_servers.size() - 1, "directory: connected to", error);
  }

  /// Waits until server `i`'s log holds `part` (real time, a generous bound).
  bool waitForLog(std::size_t i, const std::string& part, std::string& error, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (m_servers.at(i)->log().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "server " + std::to_string(i) + " never logged \"" + part + "\":\n" + m_servers.at(i)->log();
    return false;
  }

  ka::test::RedisChild& redis() { return m_redis; }
  ka::test::ServerChild& server(std::size_t i) { return *m_servers.at(i); }
  std::uint16_t port(std::size_t i) const { return m_servers.at(i)->port(); }
  std::string address(std::size_t i) const { return "127.0.0.1:" + std::to_string(port(i)); }
  const std::filesystem::path& root() const { return m_root; }

private:
  std::filesystem::path m_root;
  ka::test::RedisChild m_redis;
  std::vector<std::unique_ptr<ka::test::ServerChild>> m_servers;
};

}  // namespace ka::directory::test
