// Placeholder: the writers are not implemented yet; they refuse to run.
#include "output/writers.h"

#include "core/readers.h"

namespace ortix {

namespace {
[[noreturn]] void writer_unavailable(context& ctx, const char* name) {
  std::fprintf(ctx.err, "%s: cannot write pictures yet (%s)\n", ctx.fs.in_name.c_str(), name);
  throw abandon_file();
}
} // namespace

void write_ppm(context& ctx, std::FILE*) {
  writer_unavailable(ctx, "write_ppm");
}
void write_psd(context& ctx, std::FILE*) {
  writer_unavailable(ctx, "write_psd");
}
void write_ppm16(context& ctx, std::FILE*) {
  writer_unavailable(ctx, "write_ppm16");
}

} // namespace ortix
