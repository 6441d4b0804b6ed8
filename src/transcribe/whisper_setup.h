// The settings every whisper.cpp run of this program uses, in one place so that
// what is measured (bench/) is what the program does.
#pragma once

#include <whisper.h>

#include "transcribe/local.h"

namespace tolvan::transcribe {

// A context on the CPU or, where one is built in, the first GPU back end;
// flash attention and token-level timestamps off.
whisper_context_params context_params();

// Greedy decoding with one candidate, `language` (which must outlive the
// parameters), nothing printed, blanks suppressed, the threads of
// whisper_thread_count(), and the options' temperature step when set.
whisper_full_params decoding_params(const char* language, const LocalOptions& options);

}  // namespace tolvan::transcribe
