// The page's own files, built into the executable from web/panel by the build.
#pragma once

#include <cstddef>
#include <string_view>

namespace board {

struct PanelAsset {
    const char* path;  // as requested: "/", "/panel.js", ...
    const char* type;  // its content type
    const unsigned char* data;
    std::size_t size;
};

// The file served at `path`, or null: nothing else is ever served.
const PanelAsset* find_panel_asset(std::string_view path);

}  // namespace board
