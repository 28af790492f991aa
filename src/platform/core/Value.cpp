/*
 * Turns a Value into display text or reads it as one plain kind. The readers do not fail on
 * another kind: they return a fallback or empty text.
 */
#include "platform/core/Value.h"

#include <cstdio>

namespace ka {

std::string toString(const Value& v) {
  // One overload per kind in the variant; std::visit does not compile if a kind has none it can
  // call.
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int32_t i) const { return std::to_string(i); }
    std::string operator()(float f) const {
      char buf[32];
      // %g keeps six significant digits, so 1234567 prints as 1.23457e+06; this is not an exact
      // round trip.
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
      return buf;
    }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
    std::string operator()(const Vec3& p) const {
      char buf[96];
      std::snprintf(buf, sizeof buf, "(%g, %g, %g)", static_cast<double>(p.x), static_cast<double>(p.y),
                    static_cast<double>(p.z));
      return buf;
    }
    std::string operator()(const Color& c) const {
      char buf[128];
      std::snprintf(buf, sizeof buf, "RGBA(%g, %g, %g, %g)", static_cast<double>(c.r), static_cast<double>(c.g),
                    static_cast<double>(c.b), static_cast<double>(c.a));
      return buf;
    }
  };
  return std::visit(Visitor{}, v);
}

// Floats are not rounded: 2.5 with a fallback of 7 gives 7.
std::int32_t asInt(const Value& v, std::int32_t fallback) {
  if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return fallback;
}

std::string asText(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

}  // namespace ka
