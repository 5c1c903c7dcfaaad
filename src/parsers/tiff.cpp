// Placeholder: the TIFF walker is not implemented yet and finds nothing.
#include "parsers/parsers.h"

namespace ortix {

void parse_tiff_header(context&, int) {}
void read_ascii_timestamp(context&, int) {}

} // namespace ortix
