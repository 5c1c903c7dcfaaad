// SPDX-License-Identifier: MIT
// The end of the stages' thread pool, with the context that owns it.
#include "core/workers.h"

namespace ortix {

worker_pool_handle::~worker_pool_handle() {
  delete pool;
}

} // namespace ortix
