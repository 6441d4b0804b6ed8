// The page compiled into the program. Its source file is generated at build
// time from the built page (tolvan_embed_page, see config.cmake): each file
// brotli-compressed under its path, with the script's content-security hash.
#pragma once

#include "platform/shell/page_assets.h"

namespace tolvan::config {

// The table of the embedded page: "/index.html", its script and its style sheet.
platform::shell::PageAssetTable embedded_page_assets();

}  // namespace tolvan::config
