#pragma once
// The answer status codes and small answer helpers the simulated pinpad's command files
// share (one definition, so the files compile in one unity batch as well as alone).

#include <cstdint>
#include <utility>

#include "testing/devices/pinpad/PinpadModel.h"

namespace devices::pinpad_answers {

inline constexpr uint8_t kOK = 0;
inline constexpr uint8_t kInvalidCommand = 2;
inline constexpr uint8_t kInvalidLength = 6;
inline constexpr uint8_t kNoData = 8;
inline constexpr uint8_t kInvalidSequence = 30;

inline PinpadModel::Answer ok(Bytes data = {}) { return {kOK, std::move(data)}; }
inline PinpadModel::Answer status(uint8_t s) { return {s, {}}; }

inline int le16(const uint8_t* p) { return p[0] | p[1] << 8; }

}  // namespace devices::pinpad_answers
