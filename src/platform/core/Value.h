// A typed value: remote-call arguments, room and player properties, handler arguments.
// The kinds are exactly those that cross peers: none, boolean, integer, float, text, vector, colour.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/Math.h"

namespace ka {

using Value = std::variant<std::monostate, bool, std::int32_t, float, std::string, Vec3, Color>;

/// Property table (room or player custom properties), keyed by exact, case-sensitive text.
using PropertyTable = std::map<std::string, Value>;

using ValueList = std::vector<Value>;

/// Human-readable form for logs and debug dumps ("3", "2.5", "\"Quick\"", "(1, 2, 3)").
std::string toString(const Value& v);

/// Integer view of a value: the integer, a bool as 0/1, otherwise `fallback`.
std::int32_t asInt(const Value& v, std::int32_t fallback = 0);
/// Text view of a value: the text, otherwise empty.
std::string asText(const Value& v);

}  // namespace ka
