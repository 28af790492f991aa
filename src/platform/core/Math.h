// Vectors, quaternions and colours on GLM, plus the helpers whose exact rules the game relies on.
// Conventions: y is up; heading 0 looks along +z, heading 90 along +x; Euler angles in degrees,
// applied z first, then x, then y (roll, pitch, yaw).
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/gtc/quaternion.hpp>

namespace ka {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Quat = glm::quat;

/// RGBA colour, each channel 0..1.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
  static constexpr Color red() { return {1, 0, 0, 1}; }
  static constexpr Color blue() { return {0, 0, 1, 1}; }
  static constexpr Color green() { return {0, 1, 0, 1}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color grey() { return {0.5f, 0.5f, 0.5f, 1}; }
};

/// 8-bit colour; conversions round to nearest.
struct Color32 {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
  bool operator==(const Color32&) const = default;
};

namespace math {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kRad2Deg = 57.29578f;
constexpr float kDeg2Rad = 1.0f / 57.29578f;
constexpr Vec3 kForward{0, 0, 1};
constexpr Vec3 kUp{0, 1, 0};
constexpr Vec3 kRight{1, 0, 0};

/// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int roundToInt(float value);
float clamp01(float v);
/// Linear interpolation with t clamped to [0, 1].
float lerp(float a, float b, float t);
Vec3 lerp(const Vec3& a, const Vec3& b, float t);
/// Unit vector, or zero when the length is below 1e-5.
Vec3 normalized(const Vec3& v);
float length(const Vec3& v);
float distance(const Vec3& a, const Vec3& b);

/// Rotation from Euler angles in degrees, applied z, then x, then y.
Quat euler(float xDeg, float yDeg, float zDeg);
Quat euler(const Vec3& deg);
/// Euler angles in degrees (each in [0, 360)) of a rotation; inverse of `euler`.
Vec3 eulerAngles(const Quat& q);
/// Rotation whose forward (+z) is `forward` and whose up is as close to `up` as possible.
/// Identity for a zero forward.
Quat lookRotation(const Vec3& forward, const Vec3& up = kUp);
/// Spherical interpolation, t clamped to [0, 1].
Quat slerp(const Quat& a, const Quat& b, float t);
/// Heading in degrees of a rotation (its forward projected on the ground), in (-180, 180].
float heading(const Quat& q);

/// Shortest signed difference from `current` to `target` in degrees, in (-180, 180].
float deltaAngle(float current, float target);
/// Critically damped smoothing (Game Programming Gems 4, 1.10). `velocity` is kept between calls.
float smoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime,
                 float maxSpeed = 1e30f);
/// smoothDamp of an angle in degrees: the shorter way round, no overshoot.
float smoothDampAngle(float current, float target, float& velocity, float smoothTime, float deltaTime,
                      float maxSpeed = 1e30f);

Color32 toColor32(const Color& c);
Color fromColor32(const Color32& c);
/// Colour from hue, saturation, value in [0, 1].
Color hsvToRgb(float h, float s, float v);
/// Halfway blend on 8-bit channels: a + (b - a) * 0.5 with the fraction dropped, per channel.
Color blendHalf8(const Color& a, const Color& b);

}  // namespace math
}  // namespace ka
