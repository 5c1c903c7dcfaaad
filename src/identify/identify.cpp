#include "identify/identify.h"

#include <cstdio>

namespace ortix {

// No container is recognised yet: every file is reported as unsupported.
int identify_file(context& ctx, int timestamp_only) {
  reset_file_state(ctx.fs);
  if (timestamp_only) return 1;
  std::fprintf(ctx.err, "%s: unsupported file format.\n", ctx.fs.in_name.c_str());
  return 1;
}

} // namespace ortix
