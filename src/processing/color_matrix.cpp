// Placeholder: the camera color matrices are not implemented yet.
#include "processing/processing.h"

namespace ortix {

void lookup_color_matrix(context&) {}
void builtin_color_matrix(context&, int) {}
void set_matrix_from_xyz(context&, const double (*)[3]) {}
void pseudo_inverse(const double (*)[3], double (*)[3], int) {}

} // namespace ortix
