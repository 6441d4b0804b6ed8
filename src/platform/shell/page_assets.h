// The embedded page: each file stored brotli-compressed under its exact path,
// with the content-security hash sources of the build, and the rules by which
// the shell serves it (look-up order, MIME types, the policy header).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::platform::shell {

enum class CspHashKind { script, style };

struct CspHash {
    CspHashKind kind;
    std::string source;  // e.g. "'sha256-<base64>'", quotes included
    bool operator==(const CspHash&) const = default;
};

struct AssetEntry {
    std::string path;              // "/index.html", "/assets/index-<hash>.js", ...
    std::string_view compressed;   // brotli stream
    std::shared_ptr<const std::string> owner;  // keeps the bytes alive when not static
};

class PageAssetTable {
public:
    PageAssetTable() = default;
    PageAssetTable(std::vector<AssetEntry> entries, std::vector<CspHash> global_hashes,
                   std::map<std::string, std::vector<CspHash>> page_hashes);

    // The file at exactly this path ("/" is put in front when missing),
    // decompressed whole into a new buffer. nullopt when there is no such
    // entry or its bytes do not decompress.
    std::optional<std::string> get(std::string_view path) const;

    // Every entry with its stored bytes, in table order.
    const std::vector<AssetEntry>& entries() const { return entries_; }

    // The hash sources that apply to the page at this path: the global ones,
    // then that page's own (none when it has no list).
    std::vector<CspHash> csp_hashes(std::string_view html_path) const;

    const std::vector<CspHash>& global_hashes() const { return global_; }

private:
    std::vector<AssetEntry> entries_;
    std::vector<CspHash> global_;
    std::map<std::string, std::vector<CspHash>, std::less<>> page_;
};

// Decompresses a whole brotli stream; nullopt when it is not one.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// The MIME type by the file name's extension ("application/octet-stream" when unknown).
std::string mime_type_for(std::string_view path);

// The policy sent with an HTML page: the configured text, with the script hash
// sources added to `script-src` beside 'self' (a `script-src` directive is
// added when the policy has none). Style hashes are never added: a hash in
// `style-src` would switch off its 'unsafe-inline', which inline styles need.
std::string csp_header_for(const std::string& policy, const std::vector<CspHash>& hashes);

struct ServedAsset {
    std::string key;        // the table entry that answered
    std::string bytes;      // decompressed
    std::string mime_type;
    std::optional<std::string> csp;  // set for HTML only
};

// Answers a request for `request_path` from the table, trying in turn the
// path, the path + ".html", the path + "/index.html" and "index.html".
// nullopt only when the table has none of them.
std::optional<ServedAsset> serve_asset(const PageAssetTable& table, std::string_view request_path,
                                       const std::string& csp_policy);

}  // namespace tolvan::platform::shell
