#include "render/Palette.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "world/WorldMap.h"

namespace {

Rgb FromHsv(double hue, double saturation, double value) {
  const double h = std::fmod(hue, 360.0) / 60.0;
  const double c = value * saturation;
  const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  const double m = value - c;
  auto byte = [m](double v) { return static_cast<std::uint8_t>(std::lround((v + m) * 255.0)); };
  return Rgb{byte(r), byte(g), byte(b)};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" into `out`; false for anything else.
bool ParseColour(const std::string& line, Rgb& out) {
  if (line.size() != 7 || line[0] != '#') return false;
  int digits[6];
  for (int i = 0; i < 6; ++i) {
    digits[i] = HexDigit(line[static_cast<std::size_t>(i) + 1]);
    if (digits[i] < 0) return false;
  }
  out = Rgb{static_cast<std::uint8_t>(digits[0] * 16 + digits[1]), static_cast<std::uint8_t>(digits[2] * 16 + digits[3]),
            static_cast<std::uint8_t>(digits[4] * 16 + digits[5])};
  return true;
}

}  // namespace

Palette Palette::Default() {
  Palette palette;
  // Every value but the ground's: hues a golden angle apart, so neighbouring
  // values differ strongly, in four bright saturation/brightness bands that
  // all stand out against the dark ground.
  static constexpr double kBands[4][2] = {{0.95, 1.0}, {0.6, 1.0}, {1.0, 0.78}, {0.45, 0.9}};
  for (int v = 0; v < 256; ++v) {
    const double hue = v * 137.50776405003785;
    const auto& band = kBands[v % 4];
    palette.colours[static_cast<std::size_t>(v)] = FromHsv(hue, band[0], band[1]);
  }
  // The start pattern: two quiet, dark greens a shade apart, so the stripes
  // of the untouched world read as one calm ground.
  palette.colours[kStartTileEvenX] = Rgb{0x33, 0x3d, 0x2e};
  palette.colours[kStartTileOddX] = Rgb{0x3a, 0x45, 0x34};
  return palette;
}

Status LoadPalette(const std::string& path, Palette& out) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"), std::fclose);
  if (!file) return Status::Error(Status::Step::kOpen, path, errno);
  Palette palette;
  std::string line;
  int lineNumber = 0;
  auto badLine = [&path](int number) { return Status::Error(Status::Step::kFormat, path + ":" + std::to_string(number), 0); };
  for (;;) {
    line.clear();
    int c;
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
      if (line.size() > 16) continue;  // far too long already; stop growing
      line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file.get())) return Status::Error(Status::Step::kRead, path, errno);
    if (c == EOF && line.empty()) break;
    ++lineNumber;
    if (lineNumber > 256) return badLine(lineNumber);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ParseColour(line, palette.colours[static_cast<std::size_t>(lineNumber - 1)])) return badLine(lineNumber);
    if (c == EOF) break;
  }
  if (lineNumber != 256) return badLine(lineNumber + 1);
  out = palette;
  return Status::Ok();
}
