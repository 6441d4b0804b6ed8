// A page-asset table made from plain texts in a test, compressed the way the
// build compresses the embedded page.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/shell/page_assets.h"

namespace tolvan::test {

// Brotli-compresses `bytes` (as the build does).
std::string brotli_compress(const std::string& bytes);

// The content-security hash source of `bytes`: "'sha256-<base64>'".
std::string sha256_hash_source(const std::string& bytes);

// A table of the given files (path, content), with the script hash of every
// ".js" entry in the global list and an empty list for "/index.html".
platform::shell::PageAssetTable make_page_table(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tolvan::test
