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

void AnimValue::write(Writer& w, float v) const {
  double q = std::nearbyint(static_cast<double>(v) * 256.0);
  w.i16(static_cast<std::int16_t>(std::clamp(q, -32768.0, 32767.0)));
}
void AnimValue::read(Reader& r, float& v) const { v = static_cast<float>(r.i16()) / 256.0f; }

void AnimList::write(Writer& w, const std::vector<AnimParam>& v) const {
  std::size_t n = std::min(v.size(), kMaxAnimParams);
  w.u8(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) wire::Fields<AnimParam>{}.write(w, v[i]);
}
void AnimList::read(Reader& r, std::vector<AnimParam>& v) const {
  v.clear();
  std::uint8_t n = r.u8();
  if (!r.fits(n, kMaxAnimParams, wire::Fields<AnimParam>{}.minBytes())) return;
  v.resize(n);
  for (auto& p : v) wire::Fields<AnimParam>{}.read(r, p);
}

void StateAge::write(Writer& w, double timestamp) const {
  w.u8(stateAgeByte(static_cast<double>(serverTimeMs) - timestamp * 1000.0));
}
void StateAge::read(Reader& r, double& timestamp) const {
  double age = static_cast<double>(r.u8()) * kStateAgeUnitMs;
  timestamp = (static_cast<double>(serverTimeMs) - age) / 1000.0;
}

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

void readStateBody(Reader& r, StateSnapshot& s) {
  clearParts(s);
  wire::FieldReader fr{r};
  s.visitBody(fr);
}

void mergeState(StateSnapshot& last, const StateSnapshot& entry) {
  last.viewId = entry.viewId;
  last.position = entry.position;
  last.timestamp = entry.timestamp;
  if (entry.parts & kStateRotation) last.rotation = entry.rotation;
  if (entry.parts & kStateVelocity) last.velocity = entry.velocity;
  if (entry.parts & kStateAnim) last.anim = entry.anim;
  last.parts = kStateAllParts;
}

std::uint8_t StateChangeTracker::next(const StateSnapshot& s) {
  bool whole = m_entries % kRefreshInterval == 0;
  std::uint8_t parts = whole ? kStateAllParts : 0;
  for (int i = 0; i < 3; ++i) {
    m_scratch.clear();
    Writer w(m_scratch);
    if (i == 0) wire::writeRotation(w, s.rotation);
    else if (i == 1) wire::writeVelocity(w, s.velocity);
    else AnimList{}.write(w, s.anim);
    if (m_entries == 0 || m_scratch != m_last[i]) {
      m_last[i].swap(m_scratch);
      m_pending[i] = kChangeSends;
    }
    if (m_pending[i] > 0) {
      --m_pending[i];
      parts |= static_cast<std::uint8_t>(1u << i);
    }
  }
  // Wraps after 2^32 entries (years at 20 Hz) onto a multiple of the interval: one extra whole entry.
  ++m_entries;
  return parts;
}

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
  if (!r.ok()) return;
  v.resize(n);
  wire::FieldReader fr{r};
  for (auto& s : v) {
    clearParts(s);
    s.visitUpdateEntry(fr);
  }
}

void BundleEntries::write(Writer& w, const std::vector<StateSnapshot>& v) const {
  w.u16(static_cast<std::uint16_t>(v.size()));
  for (const auto& s : v)
    wire::writeDescribed(w, s,
                         [this](wire::FieldWriter& fw, StateSnapshot& t) { t.visitBundleEntry(fw, serverTimeMs); });
}
void BundleEntries::read(Reader& r, std::vector<StateSnapshot>& v) const {
  std::uint16_t n = r.u16();
  if (!r.fits(n, wire::kUncapped, wire::Varint{}.minBytes() + StateAge{}.minBytes() + kStateBodyMinBytes)) return;
  v.resize(n);
  wire::FieldReader fr{r};
  for (auto& s : v) {
    clearParts(s);
    s.visitBundleEntry(fr, serverTimeMs);
  }
}

}  // namespace ka::net::proto
