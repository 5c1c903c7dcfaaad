// SPDX-License-Identifier: MIT
// The maker defaults and the ordered per-camera rules.
#pragma once

#include "core/context.h"

namespace ortix {

// Applies the maker defaults, then the first matching model rule.  Returns 0,
// or 1 when a rule rejects the file (its message has been printed).  When
// raw_placed is given, it tells whether the rule that applied fixed where the
// raw data lies and how large it is (its offset and its sensor size).
int apply_camera_rules(context& ctx, bool* raw_placed = nullptr);

} // namespace ortix
