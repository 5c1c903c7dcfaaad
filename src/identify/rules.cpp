// Placeholder: no per-camera rules yet.
#include "identify/rules.h"

namespace ortix {

int apply_camera_rules(context&) {
  return 0;
}

} // namespace ortix
