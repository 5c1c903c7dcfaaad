// Placeholder: the CIFF heap and JPEG segment walkers are not implemented yet.
#include "parsers/parsers.h"

namespace ortix {

void parse_ciff_heap(context&, int, int) {}
int parse_jpeg_segments(context&, int) { return 0; }

} // namespace ortix
