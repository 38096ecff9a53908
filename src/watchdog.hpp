#pragma once

#include <chrono>

namespace hanoi {

// How long one step of talking to the sound system may take.
inline constexpr std::chrono::seconds SOUND_SYSTEM_ANSWER_LIMIT{10};

// Gives a step of the audio set-up or teardown SOUND_SYSTEM_ANSWER_LIMIT to
// finish, counted from this call; a later call starts the next step's limit.
// A step that overruns writes "hanoi-tones: STEP: the sound system did not
// answer within 10 s" and ends the process at once with status 101: a library
// blocked inside a call can be neither waited for nor torn down.
//
// It is a SIGALRM timer, so the program keeps its single thread; the handler
// only writes and exits. `step` must live as long as the process (a literal).
void watch_step(const char* step);

// No step is watched any more: the tones in between take as long as they take.
void stop_watching();

}  // namespace hanoi
