// quellmoor_demo_map OUT: writes a map file in the start pattern with a few
// painted features players might make: fields, walled squares, a river, the
// roads between them and single tiles strewn over the world. The README's
// picture (docs/map.png, scripts/map-picture.sh) is quellmoor-map's render of it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>

#include "world/WorldMap.h"

namespace {

void Fill(WorldMap& map, int x0, int y0, int x1, int y1, unsigned value) {
  for (int x = x0; x < x1; ++x) {
    for (int y = y0; y < y1; ++y) {
      if (IsOnMap(x, y)) map.SetTile(x, y, value);
    }
  }
}

// A straight road `width` tiles wide from (x0, y0) to (x1, y1).
void Road(WorldMap& map, int x0, int y0, int x1, int y1, int width, unsigned value) {
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
    Fill(map, x - width / 2, y - width / 2, x - width / 2 + width, y - width / 2 + width, value);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  if (!map) return 1;
  map->FillInitialPattern();

  // A river from north to south.
  for (int y = 0; y < kMapHeight; ++y) {
    const int centre = 5200 + static_cast<int>(600 * std::sin(y / 900.0) + 150 * std::sin(y / 170.0));
    Fill(*map, centre - 40, y, centre + 40, y + 1, 77);
  }
  const int towns[][2] = {{1200, 1500}, {2800, 5200}, {6600, 2000}, {6900, 6400}, {3900, 3300}};
  // Roads between neighbouring squares, which are built over them.
  for (int i = 0; i + 1 < 5; ++i) {
    Road(*map, towns[i][0] + 210, towns[i][1] + 210, towns[i + 1][0] + 210, towns[i + 1][1] + 210, 24, 201);
  }
  // Walled squares, each with a field beside it.
  for (const auto& town : towns) {
    Fill(*map, town[0], town[1], town[0] + 420, town[1] + 420, 23);
    Fill(*map, town[0] + 16, town[1] + 16, town[0] + 404, town[1] + 404, 130);
    Fill(*map, town[0] + 500, town[1] + 60, town[0] + 900, town[1] + 360, 52);
  }
  // Single tiles strewn over the world: each stays a visible pixel zoomed out.
  unsigned seed = 2026;
  for (int i = 0; i < 400; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int x = static_cast<int>((seed >> 8) % kMapWidth);
    seed = seed * 1103515245u + 12345u;
    const int y = static_cast<int>((seed >> 8) % kMapHeight);
    map->SetTile(x, y, 160 + i % 80);
  }

  const Status saved = map->SaveToFile(argv[1]);
  if (!saved.ok()) {
    std::fprintf(stderr, "%s: %s %s\n", saved.subject().c_str(), Status::StepName(saved.step()),
                 saved.SystemMessage().c_str());
    return 1;
  }
  return 0;
}
