#pragma once

// The requests that this machine sends to a desktop elsewhere and the answers that come back, in
// the desktop's remote protocol (agent/remote_protocol.hpp on the other side): over a forwarded
// socket one a line, through a broker one a message.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "desktop-loader/presenter.hpp"
#include "store/notification.hpp"

namespace wrenly {

/// A post of the notification: data only, with this machine's host name.
nlohmann::json postRequest(const Notification& notification);
/// A withdrawal of this machine's notifications of the group (none: every one).
nlohmann::json withdrawRequest(const std::optional<std::string>& group);
/// The request with the protocol's version, as one line of JSON without its newline. A text that
/// is not UTF-8 travels with U+FFFD in place of what does not decode, as the desktop's own server
/// is sent it.
std::string requestText(nlohmann::json request);

/// The delivery under way that the centre holds under `identifier`, read through a connection of
/// its own; none, with the presentation that ends it in `failure`, when it cannot be read or is gone.
std::optional<Notification> storedDelivery(std::int64_t identifier, Presentation& failure);

/// The answer's fields, or none when the text is not an answer of this protocol.
std::optional<nlohmann::json> readAnswer(const std::string& text);
/// The reason of a refusal.
std::string refusalOf(const nlohmann::json& answer);
/// The outcome that an "outcome" answer tells, or none.
std::optional<NotificationOutcome> outcomeOf(const nlohmann::json& answer);

}  // namespace wrenly
