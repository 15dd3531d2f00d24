// PageFiles: the map page's own files, page/index.html, page/map.css and
// page/map.js in this folder, carried in the program: the build turns each
// into a source defining its bytes (cmake/EmbedFile.cmake), so an installed
// server needs no copy of them on disk. index.html holds @NAME@ marks for
// the values the server writes in at start (StaticFiles).
#pragma once

#include <string_view>

extern const std::string_view kPageIndexHtml;
extern const std::string_view kPageMapCss;
extern const std::string_view kPageMapJs;
