/*
 * Packs the state of networked objects into bytes and back, in two forms, and names the protocol's
 * error and disconnect codes. The simple form writes snapshots part by part: StateChangeTracker
 * picks the parts worth sending, and mergeState lays such an entry over the last full state. The
 * compact form works on integers: quantiseState rounds a snapshot, makeBundleEntry expresses it
 * whole or as differences from an earlier state, and BundleEntryCodec writes it. On arrival
 * StateReceiver decodes the bundle, rebuilds each state with resolveBundleEntry, keeps it as a
 * base for later differences and acknowledges the datagram. Both ends must predict and round
 * alike, or the differences rebuild another state.
 */
#include "platform/net/protocol/Messages.h"

#include <algorithm>
#include <cmath>

namespace ka::net::proto {

using wire::Reader;
using wire::Writer;

const char* toString(ErrorCode code) {
  switch (code) {
    case ErrorCode::Ok:
      return "Ok";
    case ErrorCode::Malformed:
      return "Malformed";
    case ErrorCode::Oversized:
      return "Oversized";
    case ErrorCode::RateLimited:
      return "RateLimited";
    case ErrorCode::NotInRoom:
      return "NotInRoom";
    case ErrorCode::NotMaster:
      return "NotMaster";
    case ErrorCode::NotOwner:
      return "NotOwner";
    case ErrorCode::BadViewRange:
      return "BadViewRange";
    case ErrorCode::ViewExists:
      return "ViewExists";
    case ErrorCode::UnknownView:
      return "UnknownView";
    case ErrorCode::FixedOwnership:
      return "FixedOwnership";
    case ErrorCode::ForeignProperties:
      return "ForeignProperties";
    case ErrorCode::TooManyProperties:
      return "TooManyProperties";
    case ErrorCode::OperationNotAllowed:
      return "OperationNotAllowed";
    case ErrorCode::GameDoesNotExist:
      return "GameDoesNotExist";
    case ErrorCode::GameFull:
      return "GameFull";
    case ErrorCode::GameClosed:
      return "GameClosed";
    case ErrorCode::GameIdAlreadyExists:
      return "GameIdAlreadyExists";
    case ErrorCode::NoRandomMatchFound:
      return "NoRandomMatchFound";
    case ErrorCode::ServerFull:
      return "ServerFull";
    case ErrorCode::BadTarget:
      return "BadTarget";
    case ErrorCode::UnknownMessage:
      return "UnknownMessage";
    case ErrorCode::StaleScene:
      return "StaleScene";
  }
  // Reached by a value outside the list, such as a number cast straight to the enum.
  return "Unknown";
}

const char* toString(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::ClientTimeout:
      return "ClientTimeout";
    case DisconnectCause::ServerShutdown:
      return "ServerShutdown";
    case DisconnectCause::Refused:
      return "Refused";
    case DisconnectCause::Kicked:
      return "Kicked";
    case DisconnectCause::ClientDisconnect:
      return "ClientDisconnect";
  }
  return "Unknown";
}

// Fixed point in steps of 1/256, saturating at the ends of 16 bits: 1.5 travels as 384, and 200
// becomes 32767, which reads back as just under 128.
void AnimValue::write(Writer& w, float v) const {
  double q = std::nearbyint(static_cast<double>(v) * 256.0);
  w.i16(static_cast<std::int16_t>(std::clamp(q, -32768.0, 32767.0)));
}
void AnimValue::read(Reader& r, float& v) const { v = static_cast<float>(r.i16()) / 256.0f; }

// Parameters past kMaxAnimParams are dropped silently, so the count written here passes the limit
// that read applies.
void AnimList::write(Writer& w, const std::vector<AnimParam>& v) const {
  std::size_t n = std::min(v.size(), kMaxAnimParams);
  w.u8(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) wire::Fields<AnimParam>{}.write(w, v[i]);
}
void AnimList::read(Reader& r, std::vector<AnimParam>& v) const {
  v.clear();
  std::uint8_t n = r.u8();
  // The count comes from the packet, so it is checked before it sizes the vector; a rejected one
  // leaves the list empty.
  if (!r.fits(n, kMaxAnimParams, wire::Fields<AnimParam>{}.minBytes())) return;
  v.resize(n);
  for (auto& p : v) wire::Fields<AnimParam>{}.read(r, p);
}

// Writing and reading both go through visitBody, which keeps the order of the fields the same on
// both sides.
void writeStateBody(Writer& w, const StateSnapshot& s) {
  wire::writeDescribed(w, s, [](wire::FieldWriter& fw, StateSnapshot& t) { t.visitBody(fw); });
}

namespace {

/// What a decoded entry holds in the parts it lacks.
void clearParts(StateSnapshot& s) {
  s.rotation = Quat(1, 0, 0, 0);
  s.velocity = Vec3(0);
  s.anim.clear();
}

}  // namespace

// The defaults go in first, because the caller's snapshot may still hold an earlier entry's
// rotation, velocity or animation.
void readStateBody(Reader& r, StateSnapshot& s) {
  clearParts(s);
  wire::FieldReader fr{r};
  s.visitBody(fr);
}

// Position and time are taken from each entry, the other parts only where the entry's flags say it
// carries them. The result counts as whole, since the missing parts were filled from earlier
// entries.
void mergeState(StateSnapshot& last, const StateSnapshot& entry) {
  last.viewId = entry.viewId;
  last.position = entry.position;
  last.timestamp = entry.timestamp;
  if (entry.parts & kStateRotation) last.rotation = entry.rotation;
  if (entry.parts & kStateVelocity) last.velocity = entry.velocity;
  if (entry.parts & kStateAnim) last.anim = entry.anim;
  last.parts = kStateAllParts;
}

// Returns the parts the next entry should carry and counts that entry, so call it once per entry
// sent. Every kRefreshInterval entries all parts go out, which repairs a receiver that missed a
// change.
std::uint8_t StateChangeTracker::next(const StateSnapshot& s) {
  bool whole = m_entries % kRefreshInterval == 0;
  std::uint8_t parts = whole ? kStateAllParts : 0;
  // Step i must handle the part whose flag is bit i: rotation, then velocity, then animation.
  for (int i = 0; i < 3; ++i) {
    m_scratch.clear();
    Writer w(m_scratch);
    if (i == 0) wire::writeRotation(w, s.rotation);
    else if (i == 1) wire::writeVelocity(w, s.velocity);
    else AnimList{}.write(w, s.anim);
    // Encoded bytes are compared rather than floats, so a change too small to alter what is sent
    // does not count as one.
    if (m_entries == 0 || m_scratch != m_last[i]) {
      // The swap hands the old buffer to m_scratch, which is cleared on the next pass and reused.
      m_last[i].swap(m_scratch);
      m_pending[i] = kChangeSends;
    }
    // A changed part is repeated in kChangeSends entries in a row, so losing one of them need not
    // lose the change. A new change during the countdown starts it again.
    if (m_pending[i] > 0) {
      --m_pending[i];
      parts |= static_cast<std::uint8_t>(1u << i);
    }
  }
  // Wraps after 2^32 entries (years at 20 Hz) onto a multiple of the interval: one extra whole entry.
  ++m_entries;
  return parts;
}

// Rounds to whole units of kStateAgeUnitMs and saturates: a negative age becomes 0, and anything
// beyond 255 units is sent as 255.
std::uint8_t stateAgeByte(double ageMs) {
  return static_cast<std::uint8_t>(std::clamp(std::nearbyint(ageMs / kStateAgeUnitMs), 0.0, 255.0));
}

void UpdateEntries::write(Writer& w, const std::vector<StateSnapshot>& v) const {
  w.varint(static_cast<std::uint32_t>(v.size()));
  for (const auto& s : v)
    wire::writeDescribed(w, s, [](wire::FieldWriter& fw, StateSnapshot& t) { t.visitUpdateEntry(fw); });
}
void UpdateEntries::read(Reader& r, std::vector<StateSnapshot>& v) const {
  std::uint32_t n = r.count(wire::kUncapped, wire::Varint{}.minBytes() + kStateBodyMinBytes);
  // A failed count must not reach the resize below.
  if (!r.ok()) return;
  v.resize(n);
  wire::FieldReader fr{r};
  for (auto& s : v) {
    // The resize keeps elements the caller's vector already had, so each one is reset before its
    // parts are read.
    clearParts(s);
    s.visitUpdateEntry(fr);
  }
}

namespace {

// Maps signed to unsigned so that small differences of either sign stay small and make short
// varints: 0, -1, 1, -2 become 0, 1, 2, 3.
std::uint32_t zigzag(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
// Undoes zigzag: 3 gives 1 ^ -1, which is -2.
std::int32_t unzigzag(std::uint32_t v) { return static_cast<std::int32_t>(v >> 1) ^ -static_cast<std::int32_t>(v & 1); }

constexpr std::uint32_t kRotIndexShift = 30;
constexpr std::uint32_t kRotComponentMask = 1023;
// A packed rotation holds a 2-bit index on top and three 10-bit components below it; k = 0, 1, 2
// shifts by 20, 10, 0.
std::uint32_t rotationComponent(std::uint32_t packed, int k) { return (packed >> (20 - 10 * k)) & kRotComponentMask; }

bool fitsInt16(std::int64_t v) { return v >= -32768 && v <= 32767; }

bool sameAnimSlots(const QuantState& a, const QuantState& b) {
  if (a.animCount != b.animCount) return false;
  for (std::uint8_t i = 0; i < a.animCount; ++i)
    if (a.animSlot[i] != b.animSlot[i]) return false;
  return true;
}

bool sameAnim(const QuantState& a, const QuantState& b) {
  if (!sameAnimSlots(a, b)) return false;
  for (std::uint8_t i = 0; i < a.animCount; ++i)
    if (a.animValue[i] != b.animValue[i]) return false;
  return true;
}

}  // namespace

// Rounds a snapshot to the integers the bundle works with. Differences between two such states are
// exact, so errors do not build up from one base to the next.
QuantState quantiseState(const StateSnapshot& s) {
  QuantState q;
  for (int i = 0; i < 3; ++i) {
    q.position[i] = wire::quantisePosition(s.position[i]);
    q.velocity[i] = wire::quantiseVelocity(s.velocity[i]);
  }
  q.rotation = wire::packRotation(s.rotation);
  q.animCount = static_cast<std::uint8_t>(std::min(s.anim.size(), kMaxAnimParams));
  for (std::uint8_t i = 0; i < q.animCount; ++i) {
    q.animSlot[i] = s.anim[i].slot;
    // Must round and clamp as AnimValue::write does for both forms to show the same value.
    double v = std::nearbyint(static_cast<double>(s.anim[i].value) * 256.0);
    q.animValue[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return q;
}

// Sets the pose, velocity and animation only; the view id and timestamp are left to the caller.
void fillState(const QuantState& q, StateSnapshot& s) {
  for (int i = 0; i < 3; ++i) {
    s.position[i] = wire::positionOf(q.position[i]);
    s.velocity[i] = wire::velocityOf(q.velocity[i]);
  }
  s.rotation = wire::unpackRotation(q.rotation);
  s.anim.resize(q.animCount);
  for (std::uint8_t i = 0; i < q.animCount; ++i)
    s.anim[i] = AnimParam{q.animSlot[i], static_cast<float>(q.animValue[i]) / 256.0f};
}

// The starting state of a view nothing is known about. Its rotation has to be the packed identity,
// because receive falls back on this state for parts that a plain entry lacks.
QuantState emptyQuantState() {
  QuantState q;
  q.rotation = wire::packRotation(Quat(1, 0, 0, 0));
  return q;
}

// A base distance of 0 marks a plain entry with absolute values in fixed widths; otherwise the
// numbers are differences, written as zigzag varints because they are mostly small. The position
// is written in both cases, the other parts only if flagged.
void BundleEntryCodec::write(Writer& w, const BundleEntry& e) const {
  w.varint(e.viewId);
  w.u8(e.age);
  w.u8(e.flags);
  std::uint8_t parts = e.parts();
  if (e.baseDistance() == 0) {
    for (int i = 0; i < 3; ++i) wire::writePositionAxis(w, e.position[i]);
    if (parts & kStateRotation) w.u32(e.rotation);
    if (parts & kStateVelocity)
      for (int i = 0; i < 3; ++i) w.i16(static_cast<std::int16_t>(e.velocity[i]));
  } else {
    for (int i = 0; i < 3; ++i) w.varint(zigzag(e.position[i]));
    if (parts & kStateRotation) {
      if (e.flags & kStateRotationValue) w.u32(e.rotation);
      else
        for (int i = 0; i < 3; ++i) w.varint(zigzag(e.rotationDelta[i]));
    }
    if (parts & kStateVelocity)
      for (int i = 0; i < 3; ++i) w.varint(zigzag(e.velocity[i]));
  }
  if (!(parts & kStateAnim)) return;
  if (e.animDelta) {
    // The high bit of the count byte marks differences, so three of them start with 0x83. Their
    // slots are left out, since the base has the same ones.
    w.u8(static_cast<std::uint8_t>(0x80 | e.animCount));
    for (std::uint8_t i = 0; i < e.animCount; ++i) w.varint(zigzag(e.anim[i]));
  } else {
    w.u8(e.animCount);
    for (std::uint8_t i = 0; i < e.animCount; ++i) {
      w.u8(e.animSlot[i]);
      w.i16(static_cast<std::int16_t>(e.anim[i]));
    }
  }
}

void BundleEntryCodec::read(Reader& r, BundleEntry& e) const {
  // Starts from an empty entry so that parts absent from the packet do not keep values from a
  // reused element.
  e = BundleEntry{};
  e.viewId = r.varint();
  e.age = r.u8();
  e.flags = r.u8();
  std::uint8_t parts = e.parts();
  bool delta = e.baseDistance() != 0;
  // A rotation value flag belongs to a difference entry with a rotation.
  if ((e.flags & kStateRotationValue) && (!delta || !(parts & kStateRotation))) r.fail();
  if (!delta) {
    for (int i = 0; i < 3; ++i) e.position[i] = wire::readPositionAxis(r);
    if (parts & kStateRotation) e.rotation = r.u32();
    if (parts & kStateVelocity)
      for (int i = 0; i < 3; ++i) e.velocity[i] = r.i16();
  } else {
    for (int i = 0; i < 3; ++i) e.position[i] = unzigzag(r.varint());
    if (parts & kStateRotation) {
      if (e.flags & kStateRotationValue) e.rotation = r.u32();
      else
        for (int i = 0; i < 3; ++i) e.rotationDelta[i] = unzigzag(r.varint());
    }
    if (parts & kStateVelocity)
      for (int i = 0; i < 3; ++i) e.velocity[i] = unzigzag(r.varint());
  }
  if (!(parts & kStateAnim)) return;
  std::uint8_t head = r.u8();
  // Splits the byte written by BundleEntryCodec::write: 0x83 means differences and a count of 3.
  // Seven bits can claim up to 127 parameters, so the count is checked before it bounds the loop.
  e.animDelta = (head & 0x80) != 0;
  e.animCount = head & 0x7F;
  // Differences of animation values only make sense against a base.
  if (e.animCount > kMaxAnimParams || (e.animDelta && !delta)) {
    r.fail();
    return;
  }
  for (std::uint8_t i = 0; i < e.animCount; ++i) {
    if (e.animDelta) {
      e.anim[i] = unzigzag(r.varint());
    } else {
      e.animSlot[i] = r.u8();
      e.anim[i] = r.i16();
    }
  }
}

void BundleEntries::write(Writer& w, const std::vector<BundleEntry>& v) const {
  // The count travels in 16 bits, which limits a bundle to 65535 entries.
  w.u16(static_cast<std::uint16_t>(v.size()));
  for (const auto& e : v) BundleEntryCodec{}.write(w, e);
}
void BundleEntries::read(Reader& r, std::vector<BundleEntry>& v) const {
  std::uint16_t n = r.u16();
  if (!r.fits(n, wire::kUncapped, BundleEntryCodec{}.minBytes())) return;
  v.resize(n);
  for (auto& e : v) BundleEntryCodec{}.read(r, e);
}

// Estimates where the base would be at timeMs if it kept its velocity. Sender and receiver both
// call this, and integer arithmetic gives them the same answer on any machine.
std::int32_t predictPosition(const StateBase& base, int axis, std::uint32_t timeMs) {
  // Velocity is 1/128 unit/s and position 1/256 unit: the step is velocity * ms / 500.
  std::int64_t dt = std::clamp<std::int64_t>(static_cast<std::int32_t>(timeMs - base.timeMs), 0, 1000);
  // Rounds to nearest, with halves away from zero in both directions. Velocity 128 (1 unit/s) over
  // 50 ms gives n = 6400 and a step of 13, about 0.05 units; -128 gives -13. The 64-bit product
  // cannot overflow.
  std::int64_t n = static_cast<std::int64_t>(base.state.velocity[axis]) * dt;
  std::int64_t step = n >= 0 ? (n + 250) / 500 : -((-n + 250) / 500);
  return base.state.position[axis] + static_cast<std::int32_t>(step);
}

// Builds a plain entry with all parts when there is no usable base, otherwise an entry holding the
// position difference and only the parts that differ from the base.
BundleEntry makeBundleEntry(std::uint32_t viewId, std::uint8_t age, std::uint32_t timeMs, const QuantState& current,
                            const StateBase* base, std::uint8_t baseDistance) {
  BundleEntry e;
  e.viewId = viewId;
  e.age = age;
  if (!base || baseDistance == 0 || baseDistance > kMaxBaseDistance) {
    e.flags = kStateAllParts;
    for (int i = 0; i < 3; ++i) {
      e.position[i] = current.position[i];
      e.velocity[i] = current.velocity[i];
    }
    e.rotation = current.rotation;
    e.animCount = current.animCount;
    for (std::uint8_t i = 0; i < current.animCount; ++i) {
      e.animSlot[i] = current.animSlot[i];
      e.anim[i] = current.animValue[i];
    }
    return e;
  }
  const QuantState& b = base->state;
  e.flags = static_cast<std::uint8_t>(baseDistance << kStateBaseShift);
  // The difference is taken from the predicted position, so steady motion costs almost nothing:
  // from 1000 at velocity 128, after 50 ms the prediction is 1013, and an actual 1014 sends 1.
  for (int i = 0; i < 3; ++i) e.position[i] = current.position[i] - predictPosition(*base, i, timeMs);
  if (current.rotation != b.rotation) {
    e.flags |= kStateRotation;
    if ((current.rotation >> kRotIndexShift) != (b.rotation >> kRotIndexShift)) {
      // The components can be compared only under the same index; once it changes, the whole
      // packed value is sent.
      e.flags |= kStateRotationValue;
      e.rotation = current.rotation;
    } else {
      for (int k = 0; k < 3; ++k)
        e.rotationDelta[k] = static_cast<std::int32_t>(rotationComponent(current.rotation, k)) -
                             static_cast<std::int32_t>(rotationComponent(b.rotation, k));
    }
  }
  if (!std::equal(std::begin(current.velocity), std::end(current.velocity), std::begin(b.velocity))) {
    e.flags |= kStateVelocity;
    for (int i = 0; i < 3; ++i) e.velocity[i] = current.velocity[i] - b.velocity[i];
  }
  if (!sameAnim(current, b)) {
    e.flags |= kStateAnim;
    e.animCount = current.animCount;
    // Values can be subtracted pairwise only if both states list the same slots in the same order.
    // Otherwise slots and full values go out, and a list that became empty is sent with count 0.
    e.animDelta = sameAnimSlots(current, b);
    for (std::uint8_t i = 0; i < current.animCount; ++i) {
      e.animSlot[i] = current.animSlot[i];
      e.anim[i] = e.animDelta ? current.animValue[i] - b.animValue[i] : current.animValue[i];
    }
  }
  return e;
}

// Reverses makeBundleEntry. Parts the entry lacks come from the base for a difference entry and
// from `last` for a plain one. Returns false for a missing base or a value out of range, in which
// case `out` may be half filled and must not be used.
bool resolveBundleEntry(const BundleEntry& e, std::uint32_t timeMs, const StateBase* base, const QuantState& last,
                        QuantState& out) {
  std::uint8_t parts = e.parts();
  bool delta = e.baseDistance() != 0;
  if (delta && !base) return false;
  out = delta ? base->state : last;
  for (int i = 0; i < 3; ++i) {
    std::int64_t p =
        delta ? static_cast<std::int64_t>(predictPosition(*base, i, timeMs)) + e.position[i] : e.position[i];
    // The sum is made in 64 bits because a difference read from a packet can be any 32-bit number.
    if (p < wire::kPositionMin || p > wire::kPositionMax) return false;
    out.position[i] = static_cast<std::int32_t>(p);
  }
  if (parts & kStateRotation) {
    if (!delta || (e.flags & kStateRotationValue)) {
      out.rotation = e.rotation;
    } else {
      // Keeps the base's index bits and rebuilds the three components beneath them.
      std::uint32_t packed = base->state.rotation & (3u << kRotIndexShift);
      for (int k = 0; k < 3; ++k) {
        std::int64_t c = static_cast<std::int64_t>(rotationComponent(base->state.rotation, k)) + e.rotationDelta[k];
        // A component outside 0..1023 would spill into its neighbour or the index.
        if (c < 0 || c > kRotComponentMask) return false;
        packed |= static_cast<std::uint32_t>(c) << (20 - 10 * k);
      }
      out.rotation = packed;
    }
  }
  if (parts & kStateVelocity) {
    for (int i = 0; i < 3; ++i) {
      std::int64_t v = (delta ? static_cast<std::int64_t>(base->state.velocity[i]) : 0) + e.velocity[i];
      if (!fitsInt16(v)) return false;
      out.velocity[i] = static_cast<std::int16_t>(v);
    }
  }
  if (parts & kStateAnim) {
    // The base exists here: read rejects animation differences in a plain entry, and
    // makeBundleEntry produces them only against a base. The counts must agree, as each difference
    // belongs to the base value at the same place.
    if (e.animDelta && e.animCount != base->state.animCount) return false;
    out.animCount = e.animCount;
    // Parameters past the count stay zero, so equal states compare equal.
    std::fill(std::begin(out.animSlot) + e.animCount, std::end(out.animSlot), std::uint8_t{0});
    std::fill(std::begin(out.animValue) + e.animCount, std::end(out.animValue), std::int16_t{0});
    for (std::uint8_t i = 0; i < e.animCount; ++i) {
      std::int64_t v = (e.animDelta ? static_cast<std::int64_t>(base->state.animValue[i]) : 0) + e.anim[i];
      if (!fitsInt16(v)) return false;
      out.animSlot[i] = e.animDelta ? base->state.animSlot[i] : e.animSlot[i];
      out.animValue[i] = static_cast<std::int16_t>(v);
    }
  }
  return true;
}

// Appends the states of one datagram to `out`. Returns false for a malformed one, leaving `out`
// and the stored views untouched; an entry whose base is not held is merely skipped, and the
// result is still true.
bool StateReceiver::receive(std::span<const std::uint8_t> packet, std::vector<StateSnapshot>& out) {
  StateBundle b;
  if (!decode(packet, b)) return false;
  struct Resolved {
    std::uint32_t viewId;
    StateBase state;
    double timestamp;
  };
  // States are collected here first and stored only once the whole datagram has proved valid.
  std::vector<Resolved> resolved;
  resolved.reserve(b.entries.size());
  bool complete = true;
  for (const auto& e : b.entries) {
    auto it = m_views.find(e.viewId);
    const StateBase* base = nullptr;
    if (e.baseDistance() != 0) {
      // Ticks wrap at 16 bits: tick 2 with distance 5 looks up 65533.
      if (it != m_views.end()) base = it->second.ring.find(static_cast<std::uint16_t>(b.tick - e.baseDistance()));
      if (!base) {
        // Not ours to guess. Unacknowledged, this datagram's states never become bases; the view goes plain
        // once the bases we did acknowledge are out of the server's reach.
        complete = false;
        continue;
      }
    }
    Resolved r{e.viewId, {}, (static_cast<double>(b.serverTimeMs) - e.age * kStateAgeUnitMs) / 1000.0};
    r.state.timeMs = entryTimeMs(b.serverTimeMs, e.age);
    static const QuantState kEmpty = emptyQuantState();
    // A view's entries stand together, oldest first: a plain one keeps what the entry before it left.
    const QuantState& last = !resolved.empty() && resolved.back().viewId == e.viewId ? resolved.back().state.state
                             : it != m_views.end()                                   ? it->second.last
                                                                                     : kEmpty;
    if (!resolveBundleEntry(e, r.state.timeMs, base, last, r.state.state)) return false;
    resolved.push_back(r);
  }
  // Stored in packet order, so `last` ends as the view's final entry in this datagram.
  for (const auto& r : resolved) {
    View& v = m_views[r.viewId];
    v.last = r.state.state;
    v.ring.put(b.tick, r.state);
    StateSnapshot s;
    s.viewId = r.viewId;
    fillState(r.state.state, s);
    s.timestamp = r.timestamp;
    out.push_back(std::move(s));
  }
  // Acknowledged only after storing, and only if nothing was skipped, because the server may use
  // an acknowledged state as a base.
  if (complete) acknowledge(b.seq);
  return true;
}

// Keeps the newest sequence number and a 32-bit window in which bit n stands for seq - n. After
// 10, receiving 12 gives bits 101, and a late 11 fills the gap to make 111. No bits set means
// nothing has been received yet.
void StateReceiver::acknowledge(std::uint16_t seq) {
  if (m_ack.bits == 0) {
    m_ack = {seq, 1};
    return;
  }
  // The signed 16-bit difference keeps the order across the wrap: 1 counts as two ahead of 65535.
  auto ahead = static_cast<std::int16_t>(seq - m_ack.seq);
  if (ahead > 0) {
    // A jump of 32 or more pushes the whole window out, and shifting a 32-bit value that far would
    // be undefined.
    m_ack.bits = ahead >= 32 ? 1 : (m_ack.bits << ahead) | 1;
    m_ack.seq = seq;
  } else if (-ahead < 32) {
    // A duplicate sets a bit that is already set; numbers older than the window are ignored.
    m_ack.bits |= 1u << -ahead;
  }
}

// Both go together: an acknowledgement kept after its states are gone would invite differences
// from bases no longer held.
void StateReceiver::clear() {
  m_views.clear();
  m_ack = {};
}

}  // namespace ka::net::proto
