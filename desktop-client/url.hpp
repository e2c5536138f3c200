#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// A URL: an absolute URI with a scheme, kept in its encoded text form.
class Url {
public:
    /// The URL that the text denotes, or none when it does not parse as an absolute URI.
    static std::optional<Url> parse(const std::string& text);

    const std::string& text() const { return m_text; }

private:
    explicit Url(std::string text) : m_text(std::move(text)) {}

    std::string m_text;
};

/// Hands the URL to the user's default handler for its scheme (mimeapps.list and desktop
/// entries), with the click's activation token when there is one. Whether a handler was started;
/// `error` says why not.
bool openUrl(const Url& url, const std::optional<std::string>& activationToken, std::string& error);

}  // namespace wrenly
