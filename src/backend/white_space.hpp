// Trimming by the Unicode White_Space property, for texts that come from the
// user (the backend origin) or from the backend (reply texts).
#pragma once

#include <string_view>

namespace tellarine::backend {

// `text` without the White_Space code points at both ends. Bytes that are not
// valid UTF-8 are not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace tellarine::backend
