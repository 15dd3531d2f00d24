// The four directions a character steps or faces: 0 north (y - 1), 1 east
// (x + 1), 2 south (y + 1), 3 west (x - 1).
#pragma once

inline constexpr int kDirectionDx[4] = {0, 1, 0, -1};
inline constexpr int kDirectionDy[4] = {-1, 0, 1, 0};
