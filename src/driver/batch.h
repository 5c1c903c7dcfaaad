// SPDX-License-Identifier: MIT
// The file loop's helpers that the tests reach.
#pragma once

#include <vector>

namespace ortix {

// The file argument "-": the raw file is read from standard input.
bool is_standard_input(const char* name);

// For every file, the last earlier file whose outputs have the same name
// (whatever the extension and however the directory is written), or -1.
// Each name is resolved once, so the work grows with the number of files.
std::vector<int> earlier_same_output(const char* const* files, int count);

} // namespace ortix
