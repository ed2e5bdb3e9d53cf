// Standard base64 (RFC 4648, "+" and "/", "=" fill), decoded strictly:
// carriage returns and line feeds are skipped, anything else outside the
// alphabet, a missing fill or a stray "=" is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvent::base64 {

std::optional<std::string> Decode(std::string_view text);
std::string Encode(std::string_view bytes);

}  // namespace zorvent::base64
