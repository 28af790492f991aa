// A network identity on an object: its view id, who controls it, whether its state is synced, and the
// remote calls addressed to it. Spawned copies get their ids from the spawn; scene objects carry a
// design-data id (1..999) and are controlled by the room's master client.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Value.h"
#include "platform/net/protocol/Messages.h"

namespace ka::net {

class NetworkSystem;

/// Implemented by components whose parameters travel with the object's state (the animator).
class AnimSync {
public:
  virtual ~AnimSync() = default;
  virtual std::vector<proto::AnimParam> readAnimParams() const = 0;
  virtual void writeAnimParams(const std::vector<proto::AnimParam>& params) = 0;
};

class NetworkView : public Component {
public:
  NetworkView();

  // Design data.
  std::int32_t viewId = 0;     ///< scene objects: 1..999; spawned copies: set by the spawn
  bool takeover = false;       ///< ownership can be taken by whoever asks (a ball)
  bool syncTransform = false;  ///< owner sends position, rotation, velocity; others follow
  bool syncAnimator = false;   ///< owner sends the animator's parameters too

  void fields(Fields& f) override;
  void Awake() override;
  void OnDestroy() override;

  /// True when the local client controls this object (always, when it was made offline).
  bool isMine() const;
  /// Actor number of the controlling player; 0 when offline or unknown.
  std::int32_t owner() const;
  /// Actor that spawned this copy (0 for scene objects).
  std::int32_t creator() const { return m_creator; }
  /// Nickname of the controlling player, or empty.
  std::string ownerNickname() const;
  bool isSceneView() const { return m_sceneView; }

  /// Remote call of a method registered under `method` by a component of this object.
  void rpc(const std::string& method, proto::RpcTarget target, const ValueList& args = {});
  /// Asks the server for control (takeover views).
  void requestOwnership();
  /// Game logic put the object somewhere new on every peer (a reset): the motion so far is forgotten,
  /// and a remote copy ignores snapshots that still show the old path (farther than `radius` from
  /// where the object now stands) until one shows it near there, or `holdSeconds` pass.
  void restartMotion(float radius = 2, double holdSeconds = 1);
  /// Forgets received snapshots and the tracked motion (control of the object changed hands).
  void forgetMotion();
  /// Velocity of the snapshot last shown on this copy: where a copy that takes over control continues.
  Vec3 shownVelocity() const { return m_shownVelocity; }

  // ---- used by NetworkSystem ----
  struct Sample {
    double time = 0;
    Vec3 position{0};
    Quat rotation{1, 0, 0, 0};
    Vec3 velocity{0};
  };
  void bind(NetworkSystem* system, std::uint32_t id, std::int32_t creator, bool offline, bool sceneView);
  void pushSample(const proto::StateSnapshot& s);
  /// Places a remote copy where its owner was `delay` seconds ago, or further back while its snapshots
  /// arrive older than that (a slow link), so that it is shown between two of them rather than ahead of
  /// the newest (extrapolating briefly on loss).
  void applyInterpolated(double serverNow, double delay, double maxExtrapolation);
  /// Follows the object's motion every frame (the sent velocity is the motion of the last few frames).
  void trackMotion(float deltaTime);
  /// What the owner sends: pose, tracked velocity and animator parameters.
  proto::StateSnapshot capture() const;
  AnimSync* animSync() const;
  std::uint32_t id() const { return static_cast<std::uint32_t>(viewId); }
  bool offline() const { return m_offline; }
  std::size_t bufferedSamples() const { return m_samples.size(); }

private:
  NetworkSystem* m_system = nullptr;
  std::int32_t m_creator = 0;
  bool m_offline = true;
  bool m_sceneView = false;
  bool m_bound = false;
  std::deque<Sample> m_samples;
  std::vector<proto::AnimParam> m_latestAnim;
  bool m_animPending = false;
  Vec3 m_lastPosition{0};  ///< where the current velocity window began
  float m_motionTime = 0;  ///< seconds into that window
  Vec3 m_velocity{0};
  bool m_hasLast = false;
  Vec3 m_shownVelocity{0};
  // A restart's hold: snapshots far from m_restartAt are the old path until m_holdUntil (server time).
  bool m_holding = false;
  Vec3 m_restartAt{0};
  float m_restartRadius = 0;
  double m_holdUntil = 0;
  /// How old snapshots are when they arrive, smoothed (server seconds; negative before the first).
  double m_arrivalAge = -1;
  // Where the copy was last shown, and the gap to its path it is closing after running on past a lost
  // snapshot (see applyInterpolated).
  bool m_hasShown = false;
  Vec3 m_shownPosition{0};
  double m_shownAt = 0;
  Vec3 m_gap{0};
  double m_extrapolatedFrom = -1;  ///< time of the snapshot the copy last ran on from; negative: none
};

}  // namespace ka::net
