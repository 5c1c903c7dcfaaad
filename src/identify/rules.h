// The maker defaults and the ordered per-camera rules.
#pragma once

#include "core/context.h"

namespace ortix {

// Applies the maker defaults, then the first matching model rule.  Returns 0,
// or 1 when a rule rejects the file (its message has been printed).
int apply_camera_rules(context& ctx);

} // namespace ortix
