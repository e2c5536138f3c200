#include "wrenly-notifier/presentation_options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "system/log.hpp"
#include "system/utf8.hpp"

namespace wrenly {
namespace {

// Whole seconds written in decimal digits alone: no sign, no spaces, no fraction.
std::optional<std::uint32_t> parseSeconds(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds > kMostSeconds) return std::nullopt;
    return static_cast<std::uint32_t>(seconds);
}

// A theme's icon is named without a slash; a file is named by its absolute path.
bool isIconName(const std::string& text) {
    return !text.empty() && isUtf8(text) && (text.front() == '/' || text.find('/') == std::string::npos);
}

// A server reads the file that an icon's path names: a FIFO would hold it up until someone
// writes to it, and a directory or a device is no image. A path to no file is kept, as a theme's
// name that no theme has: the server shows no image.
bool namesNoRegularFile(const std::string& path) {
    struct stat status {};
    return path.front() == '/' && stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::optional<std::vector<std::string>> parseLabels(const std::string& text) {
    std::vector<std::string> labels;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(',', start);
        std::string label = text.substr(start, end - start);
        // A label is what a button shows and what WRENLY_ACTION carries: printable text, and one
        // of its own, so that a click names exactly one button.
        if (label.empty() || !isUtf8(label) || std::ranges::find(labels, label) != labels.end()) return std::nullopt;
        labels.push_back(std::move(label));
        if (end == std::string::npos) return labels;
        start = end + 1;
    }
}

bool refuse(const char* option, const std::string& value, const char* accepted) {
    logFailure("Invalid value for -%s: \"%s\" (it takes %s).", {std::string(option), value, std::string(accepted)});
    return false;
}

}  // namespace

std::optional<PresentationOptions> readPresentationOptions(const OptionLookup& lookup) {
    PresentationOptions options;
    const std::string mostSeconds = std::to_string(kMostSeconds);
    auto seconds = [&](const char* option, std::optional<std::uint32_t>& parsed) {
        std::optional<std::string> value = lookup.value(option);
        if (!value) return true;
        parsed = parseSeconds(*value);
        if (parsed) return true;
        std::string accepted = "whole seconds from 0 to " + mostSeconds;
        return refuse(option, *value, accepted.c_str());
    };
    if (!seconds("timeout", options.displaySeconds)) return std::nullopt;
    if (std::optional<std::string> value = lookup.value("urgency")) {
        options.urgency = urgencyNamed(*value);
        if (!options.urgency) {
            refuse("urgency", *value, "low, normal or critical");
            return std::nullopt;
        }
    }
    if (std::optional<std::string> value = lookup.value("icon")) {
        if (!isIconName(*value)) {
            refuse("icon", *value, "an icon-theme name or the absolute path of an image");
            return std::nullopt;
        }
        if (namesNoRegularFile(*value)) {
            logFailure(
                "Invalid value for -icon: \"%s\" (it is not a regular file; it takes an icon-theme name or the "
                "absolute path of an image).",
                {*value});
            return std::nullopt;
        }
        options.icon = value;
    }
    if (std::optional<std::string> value = lookup.value("actions")) {
        // A label is printed by -wait and handed to the command: a line break or an escape
        // sequence in it would read as another line, or act on a terminal.
        if (containsControlCharacter(*value)) {
            refuse("actions", *value, "button labels separated by commas, none with a control character");
            return std::nullopt;
        }
        std::optional<std::vector<std::string>> labels = parseLabels(*value);
        if (!labels) {
            refuse("actions", *value, "button labels separated by commas, each one not empty and different");
            return std::nullopt;
        }
        options.actions = std::move(*labels);
    }
    if (!seconds("wait", options.waitSeconds)) return std::nullopt;
    return options;
}

}  // namespace wrenly
