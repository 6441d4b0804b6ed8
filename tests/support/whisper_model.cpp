/*
 * Produces a whisper.cpp model file filled with seeded random weights. write_whisper_model writes
 * the magic and eleven header integers, then the mel filter bank, then the vocabulary, then every
 * tensor, in that order. The Writer streams each piece straight to the file and draws tensor
 * values from one generator seeded by the dims, so the same dims give the same bytes. The helpers
 * attention and mlp emit the named tensors of one block and are reused by the encoder and decoder
 * loops.
 */
#include "support/whisper_model.h"

#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <ggml.h>

namespace tolvan::test {

namespace {

constexpr int32_t kAudioCtx = 1500;  // 30 s of audio after the encoder's stride
constexpr int32_t kMels = 80;
constexpr int32_t kFftBins = 201;

enum class Kind { F32, Weight };  // Weight: 16-bit when the model asks for it

class Writer {
public:
    // dims_ keeps a reference to the caller's dims, so the Writer must not outlive them; the
    // generator is seeded once here and then advanced by every random tensor in turn.
    Writer(const std::filesystem::path& path, const WhisperModelDims& dims)
        : out_(path, std::ios::binary | std::ios::trunc), dims_(dims), rng_(dims.seed) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }

    void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }
    void floats(const std::vector<float>& v) {
        out_.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    }

    // One tensor: dimensions innermost first, then its name and data. `fill`
    // picks the values: "normal" (scaled random), "one" or "zero".
    void tensor(const std::string& name, std::vector<int32_t> ne, Kind kind, const char* fill = "normal") {
        // n is the element count, the product of all dimensions: {64, 256} gives 16384 values.
        size_t n = 1;
        for (int32_t d : ne) n *= static_cast<size_t>(d);
        const bool half = kind == Kind::Weight && dims_.f16;
        i32(static_cast<int32_t>(ne.size()));
        i32(static_cast<int32_t>(name.size()));
        // The 16-bit type is chosen only for Weight tensors of an f16 model; F32 tensors stay
        // 32-bit whatever dims.f16 says.
        i32(half ? GGML_TYPE_F16 : GGML_TYPE_F32);
        for (int32_t d : ne) i32(d);
        bytes(name);

        std::vector<float> values(n);
        const std::string how = fill;
        // Scale by the fan-in (the innermost dimension, both inner ones for a
        // convolution) so activations stay of order one through the layers.
        const int32_t fan_in = ne.size() == 3 ? ne[0] * ne[1] : ne[0];
        const float scale = 1.0f / std::sqrt(static_cast<float>(fan_in));
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (float& v : values) {
            // The conditional only calls normal(rng_) for the "normal" fill, so "one" and "zero"
            // tensors draw no random numbers and leave the sequence for later tensors unchanged.
            v = how == "one" ? 1.0f : how == "zero" ? 0.0f : normal(rng_) * scale;
        }
        if (half) {
            std::vector<ggml_fp16_t> h(n);
            // ggml converts the whole row in one call, and only the 16-bit values are written,
            // half the bytes of the float form.
            ggml_fp32_to_fp16_row(values.data(), h.data(), static_cast<int64_t>(n));
            out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(n * sizeof(ggml_fp16_t)));
        } else {
            floats(values);
        }
    }

    void close() {
        // Closing before the check flushes buffered data, so a failed write shows up as an
        // exception here instead of being lost in the destructor.
        out_.close();
        if (!out_) throw std::runtime_error("writing the model failed");
    }

private:
    std::ofstream out_;
    const WhisperModelDims& dims_;
    std::mt19937 rng_;
};

// Triangular filters evenly spaced on the mel scale over 0 to 8 kHz.
std::vector<float> mel_filters() {
    auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::vector<double> edges(kMels + 2);
    // Gives 82 edges evenly spaced in mel: edges[0] is 0 Hz and edges[81] is 8000 Hz; filter m
    // rises from edges[m] to edges[m+1] and falls to edges[m+2].
    for (int i = 0; i < kMels + 2; ++i) edges[i] = hz(mel(8000.0) * i / (kMels + 1));
    std::vector<float> f(static_cast<size_t>(kMels) * kFftBins, 0.0f);
    for (int m = 0; m < kMels; ++m) {
        for (int k = 0; k < kFftBins; ++k) {
            // Bins are 40 Hz apart, 200 steps spanning 0 to 8 kHz; the smaller of the rising and
            // falling slopes, floored at 0, is the triangle's height at that bin.
            double freq = 8000.0 * k / (kFftBins - 1);
            double up = (freq - edges[m]) / (edges[m + 1] - edges[m]);
            double down = (edges[m + 2] - freq) / (edges[m + 2] - edges[m + 1]);
            f[static_cast<size_t>(m) * kFftBins + k] = static_cast<float>(std::max(0.0, std::min(up, down)));
        }
    }
    return f;
}

// Token texts: " " where the real vocabulary has it (whisper.cpp's blank
// suppression looks it up), words made of letters elsewhere, and special-token
// names from the end-of-text token on.
std::string token_text(int32_t id, bool with_blank, bool broken_utf8) {
    if (id == 220 && with_blank) return " ";
    // Ids from 50256 up become names such as "<|50257|>", whatever with_blank and broken_utf8 say.
    if (id >= 50256) return "<|" + std::to_string(id) + "|>";
    std::string word = " ";
    // Writes the id in base 26, least significant digit first, with 'a' as zero: id 0 gives " a"
    // and id 27 gives " bb" (27 % 26 is 1, then 1). Testing after the append makes 0 still produce
    // one letter.
    for (int32_t v = id; ; v /= 26) {
        word += static_cast<char>('a' + v % 26);
        if (v < 26) break;
    }
    // Byte-level tokens of a real vocabulary can hold part of a character.
    if (broken_utf8) word += '\xFF';
    return word;
}

void attention(Writer& w, const std::string& p, int32_t n) {
    w.tensor(p + "_ln.weight", {n}, Kind::F32, "one");
    w.tensor(p + "_ln.bias", {n}, Kind::F32, "zero");
    w.tensor(p + ".query.weight", {n, n}, Kind::Weight);
    w.tensor(p + ".query.bias", {n}, Kind::F32, "zero");
    w.tensor(p + ".key.weight", {n, n}, Kind::Weight);
    w.tensor(p + ".value.weight", {n, n}, Kind::Weight);
    w.tensor(p + ".value.bias", {n}, Kind::F32, "zero");
    w.tensor(p + ".out.weight", {n, n}, Kind::Weight);
    w.tensor(p + ".out.bias", {n}, Kind::F32, "zero");
}

void mlp(Writer& w, const std::string& p, int32_t n) {
    w.tensor(p + "mlp_ln.weight", {n}, Kind::F32, "one");
    w.tensor(p + "mlp_ln.bias", {n}, Kind::F32, "zero");
    w.tensor(p + "mlp.0.weight", {n, 4 * n}, Kind::Weight);
    w.tensor(p + "mlp.0.bias", {4 * n}, Kind::F32, "zero");
    w.tensor(p + "mlp.2.weight", {4 * n, n}, Kind::Weight);
    w.tensor(p + "mlp.2.bias", {n}, Kind::F32, "zero");
}

}  // namespace

void write_whisper_model(const std::filesystem::path& path, const WhisperModelDims& d) {
    Writer w(path, d);
    const int32_t n = d.n_state;

    // The eleven integers are vocabulary size, audio context, state, heads and layers for audio,
    // then text context, state, heads and layers, the mel count and the 16-bit flag; state and
    // heads appear twice because audio and text share them here.
    w.u32(GGML_FILE_MAGIC);
    for (int32_t v : {d.n_vocab, kAudioCtx, n, d.n_head, d.n_audio_layer, d.n_text_ctx, n, d.n_head,
                      d.n_text_layer, kMels, d.f16 ? 1 : 0}) {
        w.i32(v);
    }

    // The filter bank is preceded by its two dimensions, 80 by 201, and holds 16080 floats.
    w.i32(kMels);
    w.i32(kFftBins);
    w.floats(mel_filters());

    // Each token is written as a 32-bit length followed by its bytes, with no terminator.
    w.i32(d.n_vocab);
    for (int32_t id = 0; id < d.n_vocab; ++id) {
        std::string t = token_text(id, d.with_blank, d.broken_utf8);
        w.u32(static_cast<uint32_t>(t.size()));
        w.bytes(t);
    }

    // The convolutions are 16-bit only when the matrices are.
    w.tensor("encoder.positional_embedding", {n, kAudioCtx}, Kind::F32);
    w.tensor("encoder.conv1.weight", {3, kMels, n}, Kind::Weight);
    w.tensor("encoder.conv1.bias", {1, n}, Kind::F32, "zero");
    w.tensor("encoder.conv2.weight", {3, n, n}, Kind::Weight);
    w.tensor("encoder.conv2.bias", {1, n}, Kind::F32, "zero");
    w.tensor("encoder.ln_post.weight", {n}, Kind::F32, "one");
    w.tensor("encoder.ln_post.bias", {n}, Kind::F32, "zero");
    // Within each block the MLP tensors come before the attention ones; decoder blocks add a
    // cross-attention set after their self-attention.
    for (int i = 0; i < d.n_audio_layer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i) + ".";
        mlp(w, p, n);
        attention(w, p + "attn", n);
    }

    w.tensor("decoder.positional_embedding", {n, d.n_text_ctx}, Kind::F32);
    w.tensor("decoder.token_embedding.weight", {n, d.n_vocab}, Kind::Weight);
    w.tensor("decoder.ln.weight", {n}, Kind::F32, "one");
    w.tensor("decoder.ln.bias", {n}, Kind::F32, "zero");
    for (int i = 0; i < d.n_text_layer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i) + ".";
        mlp(w, p, n);
        attention(w, p + "attn", n);
        attention(w, p + "cross_attn", n);
    }
    w.close();
}

}  // namespace tolvan::test
