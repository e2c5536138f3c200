// The id that a click names in WRENLY_ACTIVATED_NOTIFICATION: exactly the decimal numbers that fit
// in 64 bits are read, and each reads as the number it writes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "system/notification_identifier.hpp"

using wrenly::fuzz::require;

namespace {

// "-"? followed by one or more ASCII digits, with a value in range.
std::optional<std::int64_t> plainDecimal(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    // Built negative, so that the most negative value fits.
    std::int64_t value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') return std::nullopt;
        if (value < (std::numeric_limits<std::int64_t>::min() + (digit - '0')) / 10) return std::nullopt;
        value = value * 10 - (digit - '0');
    }
    if (negative) return value;
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::int64_t> identifier = wrenly::parseNotificationIdentifier(text);
    require(identifier == plainDecimal(text), "exactly a decimal number in range is an id, and its value");
    if (identifier) {
        require(wrenly::parseNotificationIdentifier(std::to_string(*identifier)) == identifier,
                "an id reads back from its decimal form");
    }
    return 0;
}
