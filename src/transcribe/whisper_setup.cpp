/*
 * Builds whisper.cpp context and decoding settings from the library defaults, overriding only the
 * fields set here, so every caller starts from the same configuration.
 */
#include "transcribe/whisper_setup.h"

namespace tolvan::transcribe {

whisper_context_params context_params() {
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = true;  // a GPU back end where one is built in
    cparams.gpu_device = 0;
    cparams.flash_attn = false;
    cparams.dtw_token_timestamps = false;
    cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    cparams.dtw_n_top = -1;
    cparams.dtw_aheads = {0, nullptr};
    cparams.dtw_mem_size = 128u * 1024u * 1024u;
    return cparams;
}

whisper_full_params decoding_params(const char* language, const LocalOptions& options) {
    // Greedy sampling with best_of set to 1 keeps a single candidate per decoding step.
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = whisper_thread_count();
    // Only the pointer is stored, which is why the language text must outlive the returned
    // parameters.
    params.language = language;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    // Without a value in the options, the library's default temperature step stays.
    if (options.temperature_inc) params.temperature_inc = *options.temperature_inc;
    return params;
}

}  // namespace tolvan::transcribe
