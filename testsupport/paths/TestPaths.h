#pragma once

// Files of the source and build trees that tests, test equipment and benchmarks read. The two
// roots are compiled into one source file only, so that every other compile line stays the same
// in any checkout and a second clone's compiles come from the compiler cache.

namespace zqtest {

// "<source tree>/<relative>" (the whole tree for an empty relative); the text lives until the
// process ends.
const char* sourcePath(const char* relative);
// "<build tree>/<relative>" (the whole tree for an empty relative); the text lives until the
// process ends.
const char* buildPath(const char* relative);

}  // namespace zqtest
