// Placeholder: the Sony keystream is not implemented yet; data stays as it is.
#include "decoders/decoders.h"

namespace ortix {

void sony_decipher(context&, uint32_t*, int, int, uint32_t) {}

} // namespace ortix
