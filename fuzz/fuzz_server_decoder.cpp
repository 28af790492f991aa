// Fuzzes the server's decoders: every input is split into packets that two peers (one master, one not)
// send to a live server in a room, so decoding and every handler behind it see arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "FuzzInput.h"
#include "platform/core/Log.h"
#include "platform/net/protocol/Messages.h"
#include "server/Server.h"

namespace {

using namespace ka;

class FuzzHost final : public server::Host {
public:
  std::deque<server::HostEvent> in;
  bool poll(server::HostEvent& out) override {
    if (in.empty()) return false;
    out = std::move(in.front());
    in.pop_front();
    return true;
  }
  void send(server::PeerId, std::uint8_t, std::span<const std::uint8_t>) override {}
  void disconnect(server::PeerId, std::uint32_t) override {}
  void flush() override {}

  void packet(server::PeerId peer, std::uint8_t channel, std::vector<std::uint8_t> data) {
    in.push_back({server::HostEvent::Kind::Receive, peer, channel, std::move(data)});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    log::setConsoleEnabled(false);
    return true;
  }();
  (void)quiet;
  FuzzHost host;
  server::Server srv(host, {});
  for (server::PeerId p : {1u, 2u}) {
    host.in.push_back({server::HostEvent::Kind::Connect, p, 0, {}});
    net::proto::Hello h;
    host.packet(p, 0, net::proto::encode(h));
  }
  net::proto::CreateRoom create;
  create.name = "r";
  host.packet(1, 0, net::proto::encode(create));
  host.packet(2, 0, net::proto::encode(net::proto::JoinRoom{"r"}));
  srv.update(0);
  // Input format: see FuzzInput.h.
  std::size_t pos = 0;
  double now = 0;
  while (pos + 2 <= size) {
    std::uint8_t head = data[pos];
    std::size_t len = (static_cast<std::size_t>(head & 0x3F) << 8) | data[pos + 1];
    pos += 2;
    len = std::min(len, size - pos);
    host.packet((head & fuzz::kSecondPeer) ? 2 : 1, (head & fuzz::kStateChannel) ? 1 : 0,
                std::vector<std::uint8_t>(data + pos, data + pos + len));
    pos += len;
    now += 0.01;
    srv.update(now);
  }
  // The codec on its own as well, for the client-side messages the server never decodes.
  std::span<const std::uint8_t> all(data, size);
  net::proto::StateBundle b;
  (void)net::proto::decode(all, b);
  net::proto::JoinedRoom j;
  (void)net::proto::decode(all, j);
  net::proto::RoomList l;
  (void)net::proto::decode(all, l);
  return 0;
}
