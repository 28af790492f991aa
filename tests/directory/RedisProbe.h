// A plain synchronous Redis connection for tests: to look at what the directory stored, and to write
// what a server that died would have left behind.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ka::directory::test {

class RedisProbe {
public:
  explicit RedisProbe(std::uint16_t port) {
    timeval tv{2, 0};
    m_c = redisConnectWithTimeout("127.0.0.1", port, tv);
  }
  ~RedisProbe() {
    if (m_c) redisFree(m_c);
  }
  RedisProbe(const RedisProbe&) = delete;
  RedisProbe& operator=(const RedisProbe&) = delete;
  bool ok() const { return m_c && !m_c->err; }

  struct Reply {
    int type = 0;
    long long integer = 0;
    std::string text;
    std::vector<std::string> elements;
  };
  Reply command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    Reply out;
    auto* r = static_cast<redisReply*>(redisCommandArgv(m_c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    if (!r) return out;
    out.type = r->type;
    out.integer = r->integer;
    if (r->str) out.text.assign(r->str, r->len);
    for (std::size_t i = 0; i < r->elements; ++i)
      out.elements.emplace_back(r->element[i]->str ? std::string(r->element[i]->str, r->element[i]->len) : "");
    freeReplyObject(r);
    return out;
  }
  /// A hash field, or nothing when the key or field is missing.
  std::optional<std::string> field(const std::string& key, const std::string& name) {
    Reply r = command({"HGET", key, name});
    if (r.type != REDIS_REPLY_STRING) return std::nullopt;
    return r.text;
  }

private:
  redisContext* m_c = nullptr;
};

}  // namespace ka::directory::test
