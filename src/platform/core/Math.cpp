#include "platform/core/Math.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

namespace ka::math {

namespace {

// Degree/radian conversions in double so round angles (90, 180) land on the nearest float.
constexpr double kPiD = 3.14159265358979323846;

float toRad(float deg) { return static_cast<float>(static_cast<double>(deg) * (kPiD / 180.0)); }
float toDeg(float rad) { return static_cast<float>(static_cast<double>(rad) * (180.0 / kPiD)); }

// Wraps degrees into [0, 360).
float wrap360(float deg) {
  float w = std::fmod(deg, 360.0f);
  if (w < 0) w += 360.0f;
  // A tiny negative input rounds up to exactly 360 after the addition.
  if (w >= 360.0f) w = 0.0f;
  return w;
}

// Nearest 8-bit value of a 0..1 channel; halves round up (channels are never negative here).
int toByte(float channel) { return static_cast<int>(std::floor(clamp01(channel) * 255.0f + 0.5f)); }

}  // namespace

int roundToInt(float value) {
  if (std::isnan(value)) return 0;
  // Saturate rather than hit undefined behaviour in the conversion.
  if (value >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  const float lower = std::floor(value);
  const float frac = value - lower;  // exact for every finite float
  auto result = static_cast<long long>(lower);
  if (frac > 0.5f || (frac == 0.5f && (result % 2 != 0))) ++result;
  return static_cast<int>(result);
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

float lerp(float a, float b, float t) { return a + (b - a) * clamp01(t); }

Vec3 lerp(const Vec3& a, const Vec3& b, float t) { return a + (b - a) * clamp01(t); }

Vec3 normalized(const Vec3& v) {
  const float len = glm::length(v);
  if (len < 1e-5f) return Vec3(0.0f);
  return v / len;
}

float length(const Vec3& v) { return glm::length(v); }

float distance(const Vec3& a, const Vec3& b) { return glm::length(a - b); }

Quat euler(float xDeg, float yDeg, float zDeg) {
  const Quat qx = glm::angleAxis(toRad(xDeg), kRight);
  const Quat qy = glm::angleAxis(toRad(yDeg), kUp);
  const Quat qz = glm::angleAxis(toRad(zDeg), kForward);
  return qy * qx * qz;
}

Quat euler(const Vec3& deg) { return euler(deg.x, deg.y, deg.z); }

Vec3 eulerAngles(const Quat& q) {
  // Columns of R = Ry * Rx * Rz: forward = (cx sy, -sx, cx cy), right.y = cx sz, up.y = cx cz.
  const Quat n = glm::normalize(q);
  const Vec3 right = n * kRight;
  const Vec3 up = n * kUp;
  const Vec3 fwd = n * kForward;
  // atan2 over the horizontal length keeps pitch precise near +-90, where asin is not.
  const float cx = std::hypot(fwd.x, fwd.z);
  const float x = std::atan2(-fwd.y, cx);
  float y = 0.0f;
  float z = 0.0f;
  if (cx > 1e-5f) {
    y = std::atan2(fwd.x, fwd.z);
    z = std::atan2(right.y, up.y);
  } else {
    // Gimbal lock: yaw and roll turn about the same axis, so put it all in yaw (right = (cy, 0, -sy)).
    y = std::atan2(-right.z, right.x);
  }
  return {wrap360(toDeg(x)), wrap360(toDeg(y)), wrap360(toDeg(z))};
}

Quat lookRotation(const Vec3& forward, const Vec3& up) {
  const Vec3 f = normalized(forward);
  if (f == Vec3(0.0f)) return Quat(1, 0, 0, 0);
  Vec3 r = glm::cross(normalized(up), f);
  if (glm::length(r) < 1e-5f) {
    // No usable hint: keep world up, or when looking straight up/down keep the top of the
    // view towards the horizon it came from (as pitching from +z would).
    const Vec3 fallback = std::abs(f.y) < 0.9999f ? kUp : (f.y > 0 ? -kForward : kForward);
    r = glm::cross(fallback, f);
  }
  r = glm::normalize(r);
  const Vec3 u = glm::cross(f, r);
  return glm::normalize(glm::quat_cast(glm::mat3(r, u, f)));
}

Quat slerp(const Quat& a, const Quat& b, float t) {
  t = clamp01(t);
  Quat to = b;
  float cosTheta = glm::dot(a, b);
  // Go the short way round: q and -q are the same rotation.
  if (cosTheta < 0.0f) {
    to = -b;
    cosTheta = -cosTheta;
  }
  if (cosTheta > 0.9995f) return glm::normalize(a * (1.0f - t) + to * t);
  const float theta = std::acos(cosTheta);
  const float sinTheta = std::sin(theta);
  const Quat out = a * (std::sin((1.0f - t) * theta) / sinTheta) + to * (std::sin(t * theta) / sinTheta);
  return glm::normalize(out);
}

float heading(const Quat& q) {
  const Vec3 fwd = q * kForward;
  float h = toDeg(std::atan2(fwd.x, fwd.z));
  if (h <= -180.0f || h > 180.0f) h = 180.0f;
  return h;
}

float deltaAngle(float current, float target) {
  float d = std::fmod(target - current, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  if (d <= -180.0f) d += 360.0f;
  return d;
}

float smoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime, float maxSpeed) {
  smoothTime = std::max(0.0001f, smoothTime);
  const float omega = 2.0f / smoothTime;
  const float x = omega * deltaTime;
  const float exp = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);

  const float originalTarget = target;
  const float maxChange = maxSpeed * smoothTime;
  const float change = std::clamp(current - target, -maxChange, maxChange);
  target = current - change;

  const float temp = (velocity + omega * change) * deltaTime;
  velocity = (velocity - omega * temp) * exp;
  float output = target + (change + temp) * exp;

  // Never pass the real target: stop on it with no velocity left.
  if ((originalTarget - current > 0.0f) == (output > originalTarget)) {
    output = originalTarget;
    velocity = 0.0f;
  }
  return output;
}

float smoothDampAngle(float current, float target, float& velocity, float smoothTime, float deltaTime, float maxSpeed) {
  target = current + deltaAngle(current, target);
  return smoothDamp(current, target, velocity, smoothTime, deltaTime, maxSpeed);
}

Color32 toColor32(const Color& c) {
  return {static_cast<std::uint8_t>(toByte(c.r)), static_cast<std::uint8_t>(toByte(c.g)),
          static_cast<std::uint8_t>(toByte(c.b)), static_cast<std::uint8_t>(toByte(c.a))};
}

Color fromColor32(const Color32& c) {
  return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f,
          static_cast<float>(c.a) / 255.0f};
}

Color hsvToRgb(float h, float s, float v) {
  h -= std::floor(h);  // hue wraps: 1 is red again
  s = clamp01(s);
  v = clamp01(v);
  const float h6 = h * 6.0f;
  const int sector = std::min(static_cast<int>(h6), 5);
  const float f = h6 - static_cast<float>(sector);
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0:
      return {v, t, p, 1};
    case 1:
      return {q, v, p, 1};
    case 2:
      return {p, v, t, 1};
    case 3:
      return {p, q, v, 1};
    case 4:
      return {t, p, v, 1};
    default:
      return {v, p, q, 1};
  }
}

Color blendHalf8(const Color& a, const Color& b) {
  // The blend a + (b - a) * 0.5 is taken whole and its fraction dropped (255 -> 0 gives 127).
  const auto half = [](float ca, float cb) {
    const int from = toByte(ca);
    const int to = toByte(cb);
    return static_cast<float>((2 * from + (to - from)) / 2) / 255.0f;
  };
  return {half(a.r, b.r), half(a.g, b.g), half(a.b, b.b), half(a.a, b.a)};
}

}  // namespace ka::math
