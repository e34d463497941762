// The ZPL driver's own bytes of its device mode, after the engine's private fields: the printer
// settings a user keeps with the printer (32-bit little-endian values).
#pragma once
#include <marlo/krv_driver.h>

#include <cstddef>

namespace zpl {
constexpr size_t kDmDarkness = KRV_DM_PRIVATE_END;     // 0..30 (~SD), -1: the printer's own
constexpr size_t kDmSpeed = KRV_DM_PRIVATE_END + 4;    // inches per second (^PR), 0: the printer's own
constexpr size_t kDmMedia = KRV_DM_PRIVATE_END + 8;    // ^MM: 0 tear off, 1 peel off, 2 cutter, 3 rewind
constexpr size_t kDmHomeX = KRV_DM_PRIVATE_END + 12;   // label home (^LH), dots
constexpr size_t kDmHomeY = KRV_DM_PRIVATE_END + 16;
constexpr size_t kDmShift = KRV_DM_PRIVATE_END + 20;   // label shift (^LS), dots
constexpr size_t kDmTimeOut = KRV_DM_PRIVATE_END + 24; // network port: connect and each send, ms (0: 10 s)
constexpr size_t kDmBlockSize = KRV_DM_PRIVATE_END + 32;
} // namespace zpl
