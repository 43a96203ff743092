#pragma once
// Decoding of the API's request bodies: the first JSON value of at most `limit` bytes, matched to the
// request's keys exactly or else without regard to ASCII letter case. Unknown keys are ignored, a missing
// key or a null leaves its value empty, the last of a repeated key counts, and whatever follows the first
// value is ignored. A value of the wrong type, an incomplete value, or a top-level value that is neither an
// object nor null fails the whole request.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tamberlo {

inline constexpr std::size_t kRequestBodyLimit = 65536;
inline constexpr std::size_t kInstructionsBodyLimit = 262144;

struct modelLoadRequest {
    std::string model;
    std::int64_t contextSize = 0;
};

struct instructionsRequest {
    std::string instructions;
};

struct closeChatRequest {
    std::string sessionId;
};

struct chatTurnRequest {
    std::string sessionId;
    std::string content;
};

Result<modelLoadRequest> decodeModelLoadRequest(std::string_view body);
Result<instructionsRequest> decodeInstructionsRequest(std::string_view body);
Result<closeChatRequest> decodeCloseChatRequest(std::string_view body);
Result<chatTurnRequest> decodeChatTurnRequest(std::string_view body);

}  // namespace tamberlo
