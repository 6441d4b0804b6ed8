// Build-time tool: turns the built page into the C++ source of the embedded
// page table. Each file is brotli-compressed under its URL path; the script's
// content-security hash source ("'sha256-<base64>'") is computed from its
// bytes as served.
//
//   tolvan_embed_page <output.cpp> <url path>=<file> ...
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string path;
    std::string file;
    std::string bytes;
    std::string compressed;
};

bool read_file(const std::string& name, std::string& out) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return static_cast<bool>(in) || in.eof();
}

bool compress(const std::string& in, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return false;
    }
    out.resize(size);
    return true;
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + b64 + "'";
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: tolvan_embed_page <output.cpp> <url path>=<file> ...\n";
        return 2;
    }
    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || arg[0] != '/') {
            std::cerr << "tolvan_embed_page: not \"<url path>=<file>\": " << arg << "\n";
            return 2;
        }
        Entry e{arg.substr(0, eq), arg.substr(eq + 1), {}, {}};
        if (!read_file(e.file, e.bytes)) {
            std::cerr << "tolvan_embed_page: cannot read " << e.file << "\n";
            return 1;
        }
        if (!compress(e.bytes, e.compressed)) {
            std::cerr << "tolvan_embed_page: cannot compress " << e.file << "\n";
            return 1;
        }
        for (const auto& other : entries) {
            if (other.path == e.path) {
                std::cerr << "tolvan_embed_page: path given twice: " << e.path << "\n";
                return 2;
            }
        }
        entries.push_back(std::move(e));
    }

    // The page is one document, one script module and one style sheet.
    int html = 0, js = 0, css = 0;
    std::string script_hash;
    for (const auto& e : entries) {
        if (e.path == "/index.html") ++html;
        if (ends_with(e.path, ".js")) {
            ++js;
            script_hash = sha256_source(e.bytes);
        }
        if (ends_with(e.path, ".css")) ++css;
    }
    if (html != 1 || js != 1 || css != 1 || entries.size() != 3) {
        std::cerr << "tolvan_embed_page: expected exactly /index.html, one .js and one .css file\n";
        return 2;
    }

    std::ostringstream out;
    out << "// Generated at build time by tolvan_embed_page from the built page. Do not edit.\n"
        << "#include \"config/page_assets.h\"\n\n"
        << "#include <map>\n#include <string>\n#include <string_view>\n#include <vector>\n\n"
        << "namespace tolvan::config {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& c = entries[i].compressed;
        out << "// " << entries[i].path << ": " << entries[i].bytes.size() << " bytes, " << c.size()
            << " stored\nconst unsigned char kAsset" << i << "[" << (c.empty() ? 1 : c.size()) << "] = {";
        for (std::size_t j = 0; j < c.size(); ++j) {
            if (j % 20 == 0) out << "\n    ";
            out << static_cast<unsigned>(static_cast<unsigned char>(c[j])) << ",";
        }
        out << "\n};\n\n";
    }
    out << "}  // namespace\n\n"
        << "platform::shell::PageAssetTable embedded_page_assets() {\n"
        << "    using platform::shell::AssetEntry;\n"
        << "    using platform::shell::CspHash;\n"
        << "    using platform::shell::CspHashKind;\n"
        << "    std::vector<AssetEntry> entries;\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    entries.push_back(AssetEntry{" << cpp_string(entries[i].path)
            << ", std::string_view(reinterpret_cast<const char*>(kAsset" << i << "), " << entries[i].compressed.size()
            << "), nullptr});\n";
    }
    out << "    std::vector<CspHash> global{CspHash{CspHashKind::script, " << cpp_string(script_hash) << "}};\n"
        << "    std::map<std::string, std::vector<CspHash>> pages{{\"/index.html\", {}}};\n"
        << "    return platform::shell::PageAssetTable(std::move(entries), std::move(global), std::move(pages));\n"
        << "}\n\n}  // namespace tolvan::config\n";

    // Written to a temporary file and renamed, so a failed run leaves no half file.
    std::string output = argv[1];
    std::string tmp = output + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
        if (!f) {
            std::cerr << "tolvan_embed_page: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), output.c_str()) != 0) {
        std::cerr << "tolvan_embed_page: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
