// Reading the game's driver replies, shared by the scripted player and the play-tester: a
// reply's member, or null; what the game sends is read, never trusted.
#pragma once

#include <cmath>
#include <string>

#include "app/scripted_player.h"

namespace app::reply {

inline const json& Get(const json& o, const char* key) {
    static const json none;
    return o.is_object() && o.contains(key) ? o[key] : none;
}
inline bool Flag(const json& o, const char* key) {
    const json& v = Get(o, key);
    return v.is_boolean() && v.get<bool>();
}
inline std::string Text(const json& o, const char* key) {
    const json& v = Get(o, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}
// Distance on the floor, height left out.
inline double Ground(V3 a, V3 b) { return std::hypot(a.x - b.x, a.z - b.z); }

}  // namespace app::reply
