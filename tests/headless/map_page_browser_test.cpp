// The map page in a real browser: headless Chromium opens the page of a
// running quellmoor-serverd on loopback, the map appears, a game client
// paints a tile, and the open page shows the painted colour at that place
// within 5 s, without a reload. Without --http-players no name appears in
// anything the page loaded.
#include <png.h>

#include <filesystem>

#include "headless/BrowserPipe.h"
#include "headless/ServerdProcess.h"
#include "render/Palette.h"
#include "render/TilePixels.h"
#include "support/ServerRig.h"

namespace {

using namespace std::chrono_literals;

// The RGB colour at the page's current zoom, where map tile (x, y) is shown,
// read from the tile picture on the page (the same origin lets a canvas read
// it): "r,g,b,a z", or "none" while no picture there has loaded.
std::string ColourAtScript(int x, int y) {
  return "(() => {\n"
         "  let best = null, bestZ = -1;\n"
         "  for (const img of document.querySelectorAll('img.leaflet-tile')) {\n"
         "    const m = /\\/tiles\\/(\\d+)\\/(\\d+)\\/(\\d+)\\.png/.exec(img.src);\n"
         "    if (!m || !img.complete || !img.naturalWidth) continue;\n"
         "    const z = +m[1], per = 1 << (5 - z);\n"
         "    const px = Math.floor(" + std::to_string(x) + " / per), py = Math.floor(" + std::to_string(y) + " / per);\n"
         "    if (Math.floor(px / 256) !== +m[2] || Math.floor(py / 256) !== +m[3] || z <= bestZ) continue;\n"
         "    best = [img, px % 256, py % 256]; bestZ = z;\n"
         "  }\n"
         "  if (!best) return 'none';\n"
         "  const c = document.createElement('canvas'); c.width = 256; c.height = 256;\n"
         "  const g = c.getContext('2d'); g.drawImage(best[0], 0, 0);\n"
         "  const d = g.getImageData(best[1], best[2], 1, 1).data;\n"
         "  return d[0] + ',' + d[1] + ',' + d[2] + ',' + d[3] + ' ' + bestZ;\n"
         "})()";
}

std::string Rgba(const Rgb& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ",255";
}

// The share of a screenshot's pixels that have one of `colours`.
double ShareOf(const std::vector<std::uint8_t>& png, const std::vector<Rgb>& colours) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return 0;
  std::size_t hits = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    for (const Rgb& c : colours) {
      if (rgb[i] == c.r && rgb[i + 1] == c.g && rgb[i + 2] == c.b) {
        ++hits;
        break;
      }
    }
  }
  return static_cast<double>(hits) / static_cast<double>(image.width * image.height);
}

// Polls `script` in the page every 100 ms until `done` holds for its value
// or `limit` passes; the last value.
template <class Done>
std::string PollPage(BrowserPipe& browser, const std::string& script, std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string value;
  while (std::chrono::steady_clock::now() < deadline) {
    value = browser.Evaluate(script).value_or("");
    if (done(value)) break;
    std::this_thread::sleep_for(100ms);
  }
  return value;
}

TEST(MapPageInBrowser, APaintAppearsOnTheOpenPageAndNoNameIsShown) {
  if (::access(BrowserPipe::kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  Watchdog watchdog(180s);
  TempDir dir;
  PrepareAccounts(dir.File("data"), {"Wanderwitz"});
  ServerdProcess serverd({"--port", "0", "--data-dir", dir.File("data"), "--autosave", "0", "--map", "fresh",
                          "--http", "127.0.0.1:0"},
                         dir.File("serverd.log"));
  const int gamePort = serverd.ListeningPort();
  ASSERT_GT(gamePort, 0) << serverd.Log();
  const auto web = serverd.WaitForLine("event=http_listening ");
  ASSERT_TRUE(web) << serverd.Log();
  const std::string httpPort = ServerdProcess::Field(*web, "port");
  EXPECT_EQ(ServerdProcess::Field(*web, "players"), "hidden");

  // The client is in the world before the page opens: its name would be there to find.
  const std::string name = "Wanderwitz";
  UniqueFd client = ConnectLoopback(gamePort);
  ASSERT_TRUE(client.valid());
  SendAll(client.get(), InFrame(LoginBody(name, "pw")));
  ASSERT_FALSE(ReadUpTo(client.get(), 1, 5000).empty());
  ReadUpTo(client.get(), 1u << 20, 300);

  BrowserPipe browser(dir.File("profile"));
  ASSERT_TRUE(browser.ok());
  ASSERT_TRUE(browser.Open("http://127.0.0.1:" + httpPort + "/"));

  // The map appears: the page's own state says its tiles loaded, and the
  // screenshot is mostly the ground's two colours.
  const std::string ready = PollPage(browser, "JSON.stringify(window.mapState || {})", 30s, [](const std::string& v) {
    return v.find("\"ready\":true") != std::string::npos;
  });
  ASSERT_NE(ready.find("\"ready\":true"), std::string::npos) << ready;
  EXPECT_NE(ready.find("\"tileErrors\":0"), std::string::npos) << ready;
  const Palette palette = Palette::Default();
  const double ground = ShareOf(browser.Screenshot(), {palette.colours[0], palette.colours[5]});
  EXPECT_GT(ground, 0.25) << "share of the screenshot in the ground's colours (the world fills about a third)";

  // A paint in front of the character (100, 99), seen on the open page.
  const std::string before = PollPage(browser, ColourAtScript(100, 99), 10s, [](const std::string& v) { return v != "none"; });
  ASSERT_EQ(before.substr(0, before.find(' ')), Rgba(palette.colours[StartPatternAt(100)])) << before;
  SendAll(client.get(), InFrame(ChatBody("paint200#")));
  ASSERT_FALSE(ReadUpTo(client.get(), 1, 5000).empty()) << "no answer to the paint";
  const std::string painted = Rgba(palette.colours[200]);
  const auto paintedAt = std::chrono::steady_clock::now();
  const std::string after = PollPage(browser, ColourAtScript(100, 99), 5s, [&](const std::string& v) {
    return v.substr(0, v.find(' ')) == painted;
  });
  EXPECT_EQ(after.substr(0, after.find(' ')), painted) << "the painted colour did not appear within 5 s";
  std::printf("the paint appeared on the page after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - paintedAt).count()));

  // Everything the page loaded, its text fetched again, and the page itself.
  const std::string everything = browser.Evaluate(
      "(async () => { let all = document.documentElement.outerHTML;\n"
      "  for (const e of performance.getEntriesByType('resource')) {\n"
      "    if (/\\.png/.test(e.name)) continue;\n"
      "    all += await (await fetch(e.name)).text(); }\n"
      "  return all; })()").value_or("");
  EXPECT_NE(everything.find("\"slots_used\":1"), std::string::npos) << "the loaded texts were read";
  EXPECT_EQ(everything.find(name), std::string::npos) << "the page shows a name without --http-players";
}

}  // namespace
