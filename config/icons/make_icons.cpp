// Build-time tool: writes the program's PNG icons, for the desktop's menus and
// launchers, from the window icon compiled into the program, so the two never
// differ. The 32 px file is that icon pixel for pixel; the larger ones are it
// scaled up.
//
//   tolvan_make_icons <folder>
//
// writes <folder>/32x32.png, 128x128.png and 128x128@2x.png (256 px).
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/icon.h"

namespace {

using Pixels = std::vector<std::uint8_t>;  // RGBA, rows from the top

void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG, every row with filter "none".
bool encode_png(const Pixels& rgba, int size, std::string& out) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(size) * (size * 4 + 1));
    for (int y = 0; y < size; ++y) {
        raw.push_back('\0');
        const auto* row = rgba.data() + static_cast<std::size_t>(y) * size * 4;
        raw.append(reinterpret_cast<const char*>(row), static_cast<std::size_t>(size) * 4);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }
    packed.resize(packed_size);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(size));
    put_u32(header, static_cast<std::uint32_t>(size));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, no interlace
    out.assign("\x89PNG\r\n\x1a\n", 8);
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", "");
    return true;
}

// Bilinear scaling on premultiplied colours, so that the transparent corners
// do not bleed a dark fringe into the square's soft edge.
Pixels scale(const std::uint8_t* src, int from, int to) {
    std::vector<double> pre(static_cast<std::size_t>(from) * from * 4);
    for (std::size_t i = 0; i < pre.size(); i += 4) {
        const double a = src[i + 3] / 255.0;
        for (int c = 0; c < 3; ++c) pre[i + c] = src[i + c] * a;
        pre[i + 3] = src[i + 3];
    }
    auto at = [&](int x, int y, int c) {
        x = std::clamp(x, 0, from - 1);
        y = std::clamp(y, 0, from - 1);
        return pre[(static_cast<std::size_t>(y) * from + x) * 4 + c];
    };
    Pixels out(static_cast<std::size_t>(to) * to * 4);
    const double ratio = static_cast<double>(from) / to;
    for (int y = 0; y < to; ++y) {
        const double sy = (y + 0.5) * ratio - 0.5;
        const int y0 = static_cast<int>(std::floor(sy));
        const double fy = sy - y0;
        for (int x = 0; x < to; ++x) {
            const double sx = (x + 0.5) * ratio - 0.5;
            const int x0 = static_cast<int>(std::floor(sx));
            const double fx = sx - x0;
            double v[4];
            for (int c = 0; c < 4; ++c) {
                v[c] = (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
                       (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
            }
            auto* px = out.data() + (static_cast<std::size_t>(y) * to + x) * 4;
            const double a = v[3];
            for (int c = 0; c < 3; ++c) {
                px[c] = a > 0 ? static_cast<std::uint8_t>(std::clamp(std::lround(v[c] / (a / 255.0)), 0L, 255L)) : 0;
            }
            px[3] = static_cast<std::uint8_t>(std::clamp(std::lround(a), 0L, 255L));
        }
    }
    return out;
}

bool write_file(const std::filesystem::path& file, const std::string& bytes) {
    // Beside its final name, then renamed: a stopped build leaves no half file.
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tolvan_make_icons <folder>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::cerr << "tolvan_make_icons: cannot make " << dir << ": " << ec.message() << "\n";
        return 1;
    }
    const auto icon = tolvan::config::default_window_icon();
    if (icon.width != icon.height || icon.rgba == nullptr) {
        std::cerr << "tolvan_make_icons: the window icon is not square\n";
        return 1;
    }
    struct Target {
        const char* name;
        int size;
    };
    for (const Target& t : {Target{"32x32.png", 32}, Target{"128x128.png", 128}, Target{"128x128@2x.png", 256}}) {
        Pixels pixels = t.size == icon.width ? Pixels(icon.rgba, icon.rgba + icon.size())
                                             : scale(icon.rgba, icon.width, t.size);
        std::string png;
        if (!encode_png(pixels, t.size, png) || !write_file(dir / t.name, png)) {
            std::cerr << "tolvan_make_icons: cannot write " << (dir / t.name) << "\n";
            return 1;
        }
    }
    return 0;
}
