#pragma once

namespace hanoi::platform {

// How often the process has been let go on after a stop (SIGCONT: `fg`
// after Ctrl-Z), from the first call on. A process stopped holds up its
// sound with it, and a sound server that ran dry meanwhile drops what comes
// late. Always 0 where a process cannot be stopped (Windows).
[[nodiscard]] int times_continued();

}  // namespace hanoi::platform
