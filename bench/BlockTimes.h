// The worst blocks: the distribution of single processReplacing calls of the
// standard plug-in at 64 and 512 frames, each as a share of the block's
// real-time budget, for every factory program in its steady state and for
// every change of state a user makes while it plays, and while the host saves
// and restores five minutes of tape with its project; and the cost of the
// first pass over a new tape against a tape already walked.
#pragma once

#include <string>

namespace bench {

// Runs the sections named in `sections`, a comma-separated subset of
// "programs", "changes", "saves" and "first-pass" (empty: all of them), and prints
// their tables (Markdown) on standard output once all are measured; progress
// goes to standard error. Returns the process's exit status.
int RunBlockTimes(const std::string& sections);

}  // namespace bench
