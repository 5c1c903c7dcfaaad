// Placeholder: the MRW, Rollei and companion-JPEG parsers are not implemented yet.
#include "parsers/parsers.h"

namespace ortix {

void parse_mrw_blocks(context&) {}
void parse_rollei_header(context&) {}
void parse_external(context&) {}

} // namespace ortix
