// Placeholder: the Leaf, Phase One, RAF, RIFF and SMaL header parsers are not
// implemented yet.
#include "parsers/parsers.h"

namespace ortix {

void parse_leaf_mos(context&, int) {}
void parse_phase_one_header(context&, int) {}
void parse_raf_header(context&, int) {}
void parse_riff_chunks(context&) {}
void parse_smal_header(context&, int, int) {}

} // namespace ortix
