// TEMPORARY ADAPTER, to be deleted with WholeTextCleanup.cpp when the streaming clean-up engine
// lands: it holds the whole text, so the conversion is not yet bounded in memory.
#pragma once

namespace ravelkin::pipeline {

// False while makeCleanupStage collects the whole text. The tests that need bounded memory are
// skipped while it is false; deleting this header (with the adapter) turns them on.
inline constexpr bool kCleanupStageStreams = false;

}  // namespace ravelkin::pipeline
