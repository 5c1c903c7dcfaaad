// Placeholder: the camera color matrices are not implemented yet.
#include "processing/processing.h"

namespace ortix {

void lookup_color_matrix(context&) {}
void builtin_color_matrix(context&, int) {}

} // namespace ortix
