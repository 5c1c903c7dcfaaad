// SPDX-License-Identifier: MIT
// The Sony keystream: a lagged-Fibonacci generator (lags 127 and 63) seeded
// from a 32-bit key.  Each 4-byte group of the data is XORed with the next
// keystream word, most significant byte first, so the result does not depend
// on the host's byte order.  The generator state belongs to the caller and
// carries over between calls, so a stream may be deciphered piece by piece.
#include "decoders/decoders.h"

namespace ortix {

void sony_decipher(sony_keystream& keys, uint32_t* data, int count, int start, uint32_t key) {
  auto& pad = keys.pad;
  if (start) {
    for (int p = 0; p < 4; p++) pad[p] = key = key * 48828125u + 1;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int p = 4; p < 127; p++)
      pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    keys.index = 127;
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(data);
  for (int i = 0; i < count; i++) {
    uint32_t p = keys.index++;
    uint32_t w = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
    pad[p & 127] = w;
    uint8_t* group = bytes + static_cast<size_t>(i) * 4;
    group[0] ^= static_cast<uint8_t>(w >> 24);
    group[1] ^= static_cast<uint8_t>(w >> 16);
    group[2] ^= static_cast<uint8_t>(w >> 8);
    group[3] ^= static_cast<uint8_t>(w);
  }
}

} // namespace ortix
