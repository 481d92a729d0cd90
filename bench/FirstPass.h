// The first pass of a freshly loaded plug-in over its fresh tape, measured in
// a fresh process for every factory program, against the same stretch a lap
// later: what a user pays in the first seconds after inserting the plug-in.
// Each measurement is a child process of the benchmark (the same program,
// run again), so nothing the parent loaded or warmed is shared with it.
#pragma once

namespace bench {

// Runs the children, five per program and block size, and prints the table
// (Markdown) on standard output; progress on standard error. Returns the
// process's exit status.
int RunFirstPassTable(const char* self);

// In the child: one measurement, "program,frames"; prints one line for the
// parent.
int RunFirstPassChild(const char* arguments);

}  // namespace bench
