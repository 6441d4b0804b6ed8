// One raw transcription segment, as both transcription routes (on this computer
// and through the meetings service) hand it to the transcript clean-up.
#pragma once

#include <string>

namespace tolvan::transcribe {

struct Raw {
    double start = 0.0;  // seconds from the start of the track
    double end = 0.0;    // seconds from the start of the track
    std::string text;    // as the recogniser gives it, not trimmed

    bool operator==(const Raw&) const = default;
};

}  // namespace tolvan::transcribe
