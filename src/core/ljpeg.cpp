// Placeholder: lossless JPEG is not implemented yet; no stream is accepted.
#include "core/ljpeg.h"

namespace ortix {

int jpeg_start(context&, jpeg_header&) {
  return 0;
}
int32_t jpeg_read_diff(context&, const huff_node*) {
  return 0;
}
void jpeg_decode_row(context&, int, jpeg_header&) {}

} // namespace ortix
