/*
 * Serves the embedded page from a read-only table of brotli-compressed entries. serve_asset tries
 * candidate paths through PageAssetTable::get, which adds a leading slash and decompresses the
 * first matching entry on every call. It then types the bytes by extension and, for HTML only,
 * merges the table's hash sources into the configured policy.
 */
#include "platform/shell/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tolvan::platform::shell {

PageAssetTable::PageAssetTable(std::vector<AssetEntry> entries, std::vector<CspHash> global_hashes,
                               std::map<std::string, std::vector<CspHash>> page_hashes)
    : entries_(std::move(entries)), global_(std::move(global_hashes)) {
    // page_ uses a transparent comparator so csp_hashes can look up a string_view; because the two
    // map types differ, keys are copied and lists moved one by one.
    for (auto& [k, v] : page_hashes) page_.emplace(k, std::move(v));
}

std::optional<std::string> PageAssetTable::get(std::string_view path) const {
    std::string key;
    if (path.empty() || path.front() != '/') key = "/";
    key += path;
    // Linear scan in table order: with duplicate paths the first wins, and if it fails to
    // decompress no later entry is tried.
    for (const auto& e : entries_) {
        if (e.path == key) return brotli_decompress(e.compressed);
    }
    return std::nullopt;
}

std::vector<CspHash> PageAssetTable::csp_hashes(std::string_view html_path) const {
    std::vector<CspHash> out = global_;
    if (auto it = page_.find(html_path); it != page_.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 16384> buf{};
    std::size_t avail_in = compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (true) {
        std::size_t avail_out = buf.size();
        std::uint8_t* next_out = buf.data();
        // Each round fills at most the 16384-byte buffer, and the produced count, buf.size() -
        // avail_out, is appended. Only NEEDS_MORE_OUTPUT loops again, so a truncated stream ends
        // here with NEEDS_MORE_INPUT and fails the check below.
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    }
    BrotliDecoderDestroyInstance(st);
    // Trailing bytes after a finished stream mean the entry is not what was stored.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::string mime_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},      {".htm", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},         {".json", "application/json"},
        {".svg", "image/svg+xml"},   {".png", "image/png"},        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},     {".gif", "image/gif"},        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},        {".wasm", "application/wasm"}, {".txt", "text/plain"},
    };
    // Only the last segment is examined, so "/a.b/file" has no extension. "/App.JS" lower-cases to
    // ".js", and "x.tar.gz" gives ".gz", which is not in the table.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        for (const auto& [e, type] : types) {
            if (ext == e) return std::string(type);
        }
    }
    return "application/octet-stream";
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string csp_header_for(const std::string& policy, const std::vector<CspHash>& hashes) {
    std::string sources;
    for (const auto& h : hashes) {
        if (h.kind != CspHashKind::script) continue;
        sources += ' ';
        sources += h.source;
    }
    // Without script hashes the policy comes back exactly as given, not split and re-joined.
    if (sources.empty()) return policy;

    // Split into directives; add to an existing script-src, else append one.
    std::vector<std::string> directives;
    bool found = false;
    std::string_view rest(policy);
    while (!rest.empty()) {
        auto semi = rest.find(';');
        // Directives are trimmed of spaces and tabs and empty ones are dropped, so "a;;b;"
        // re-joins as "a; b". The name test compares the whole first word, so "script-src-elem"
        // does not match.
        std::string_view d = trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        if (d.empty()) continue;
        std::string text(d);
        auto name_end = d.find_first_of(" \t");
        if (d.substr(0, name_end) == "script-src") {
            text += sources;
            found = true;
        }
        directives.push_back(std::move(text));
    }
    // Example: "default-src 'self'" with one hash gives "default-src 'self'; script-src 'self'
    // 'sha256-A'".
    if (!found) directives.push_back("script-src 'self'" + sources);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

std::optional<ServedAsset> serve_asset(const PageAssetTable& table, std::string_view request_path,
                                       const std::string& csp_policy) {
    std::string path(request_path);
    // For "/about" the tries are "/about", "/about.html", "/about/index.html" and "/index.html";
    // when the table has an index, the last one answers any path the table lacks.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& c : candidates) {
        auto bytes = table.get(c);
        if (!bytes) continue;
        ServedAsset out;
        // The key gets the same leading slash get added, so the MIME type and the hash look-up see
        // "/index.html", not "index.html".
        out.key = c.empty() || c.front() != '/' ? "/" + c : c;
        out.bytes = std::move(*bytes);
        out.mime_type = mime_type_for(out.key);
        if (out.mime_type == "text/html") out.csp = csp_header_for(csp_policy, table.csp_hashes(out.key));
        return out;
    }
    return std::nullopt;
}

}  // namespace tolvan::platform::shell
