// Placeholder: the X3F container is not implemented yet.
#include "foveon/foveon.h"

namespace ortix {

void parse_x3f_header(context&) {}

} // namespace ortix
