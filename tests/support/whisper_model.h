// Writes a whisper.cpp model file with random weights, in the legacy ggml
// layout that whisper.cpp loads, so the real recogniser can run end to end in
// tests without a trained model. Its output is noise; only its structure and
// timing mean anything.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tolvan::test {

struct WhisperModelDims {
    int32_t n_state = 64;        // audio and text state
    int32_t n_head = 2;          // audio and text heads
    int32_t n_audio_layer = 1;
    int32_t n_text_layer = 1;    // not 2: whisper.cpp takes 2 text layers for a distilled model
    int32_t n_text_ctx = 448;
    int32_t n_vocab = 51864;     // English-only vocabulary size
    bool with_blank = true;      // the token " ", without which whisper.cpp's blank suppression throws
    bool broken_utf8 = false;    // every word token ends in a byte that is not UTF-8
    bool f16 = true;             // matrices in 16-bit floats (ggml's convolution needs them)
    uint32_t seed = 1;
};

// Writes the model; about 8 MB with the default dimensions.
void write_whisper_model(const std::filesystem::path& path, const WhisperModelDims& dims = {});

}  // namespace tolvan::test
