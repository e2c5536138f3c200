/*
 * Turns a SocketMessage into one length-prefixed frame and takes such frames back off a byte
 * buffer. socketFrame builds the body with the put helpers and then puts its size in front;
 * takeSocketMessage checks that size and reads the fields through a FrameReader. No field carries
 * a name or tag, so the order of writes for a kind and the order of its reads must change
 * together. Nothing is kept between calls: the bytes of an unfinished frame stay in the caller's
 * buffer.
 */
#include "desktop-loader/agent_socket_protocol.hpp"

#include <string_view>

namespace wrenly {
namespace {

// Shifts the low byte out first, so the result does not depend on the machine's own byte order:
// 258 in 4 bytes becomes 02 01 00 00. Bits above the given number of bytes are dropped.
void putInteger(std::string& out, std::uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out += static_cast<char>((value >> (8 * index)) & 0xff);
}

void putText(std::string& out, const std::string& text) {
    putInteger(out, text.size(), 4);
    out += text;
}

void putNotifications(std::string& out, const std::vector<WithdrawnNotification>& notifications) {
    putInteger(out, notifications.size(), 4);
    for (const WithdrawnNotification& notification : notifications) {
        // A notification without a server copy still writes an identifier and an instance, since
        // the reader expects both for each entry.
        ServerCopy copy = notification.serverCopy.value_or(ServerCopy{});
        putInteger(out, static_cast<std::uint64_t>(notification.identifier), 8);
        putInteger(out, copy.identifier, 4);
        putText(out, copy.instance);
    }
}

// Reads the fields of one frame; every read fails once past its end.
class FrameReader {
public:
    explicit FrameReader(std::string_view frame) : m_frame(frame) {}

    bool integer(std::uint64_t& value, std::size_t bytes) {
        // m_position never passes the frame's size, so this subtraction cannot wrap, whereas
        // adding `bytes` to the position could.
        if (m_frame.size() - m_position < bytes) return false;
        value = 0;
        for (std::size_t index = 0; index < bytes; ++index) {
            // Without the step through unsigned char, a byte such as 0xff could be sign-extended
            // where char is signed and set all the higher bits of the value.
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_frame[m_position + index])) << (8 * index);
        }
        m_position += bytes;
        return true;
    }
    bool text(std::string& value) {
        std::uint64_t size = 0;
        // The size field is already consumed when the text turns out too long, so a failed read
        // leaves the position inside the field; callers give up on the whole frame at the first
        // failure.
        if (!integer(size, 4) || m_frame.size() - m_position < size) return false;
        value.assign(m_frame.substr(m_position, size));
        m_position += size;
        return true;
    }
    bool notifications(std::vector<WithdrawnNotification>& values) {
        std::uint64_t count = 0;
        if (!integer(count, 4)) return false;
        // Each takes at least 16 bytes: a count beyond the frame's size is a lie, not a reservation.
        if (count > (m_frame.size() - m_position) / 16) return false;
        values.clear();
        // The check above bounds this: 8 MiB divided by 16 keeps the reservation below 524288
        // entries, whatever count the peer wrote.
        values.reserve(count);
        for (std::uint64_t index = 0; index < count; ++index) {
            std::uint64_t identifier = 0;
            std::uint64_t serverIdentifier = 0;
            std::string instance;
            if (!integer(identifier, 8) || !integer(serverIdentifier, 4) || !text(instance)) return false;
            WithdrawnNotification notification{static_cast<std::int64_t>(identifier), std::nullopt};
            // Server id 0 stands for no server copy; the instance text that came with it had to be
            // read to reach the next entry, and is dropped.
            if (serverIdentifier != 0) {
                notification.serverCopy = ServerCopy{static_cast<std::uint32_t>(serverIdentifier), std::move(instance)};
            }
            values.push_back(std::move(notification));
        }
        return true;
    }
    bool atEnd() const { return m_position == m_frame.size(); }

private:
    std::string_view m_frame;
    std::size_t m_position = 0;
};

}  // namespace

// The size in front counts the kind byte and the fields but not itself. A shown message with
// server id 7 has the 5-byte body 03 07 00 00 00, so the frame is 9 bytes: 05 00 00 00 and then
// the body.
std::string socketFrame(const SocketMessage& message) {
    std::string body;
    body += static_cast<char>(message.kind);
    switch (message.kind) {
        case SocketMessageKind::present:
            putText(body, message.centre);
            putInteger(body, static_cast<std::uint64_t>(message.identifier), 8);
            putNotifications(body, message.notifications);
            break;
        case SocketMessageKind::withdraw:
            putText(body, message.centre);
            putNotifications(body, message.notifications);
            break;
        case SocketMessageKind::shown:
            putInteger(body, message.serverIdentifier, 4);
            break;
        case SocketMessageKind::refused:
            body += static_cast<char>(message.refusal);
            putText(body, message.text);
            break;
    }
    std::string frame;
    putInteger(frame, body.size(), 4);
    return frame + body;
}

// Takes one frame per call, so a buffer holding several needs repeated calls until `incomplete`.
// The buffer shrinks only on success, but `message` may already be overwritten when the result is
// `malformed`.
SocketDecoding takeSocketMessage(std::string& buffer, SocketMessage& message) {
    std::uint64_t size = 0;
    if (!FrameReader(buffer).integer(size, 4)) return SocketDecoding::incomplete;
    // Tested before waiting for the body, so that an oversized frame is refused from its first 4
    // bytes instead of being collected.
    if (size == 0 || size > kMostSocketFrameBytes) return SocketDecoding::malformed;
    if (buffer.size() - 4 < size) return SocketDecoding::incomplete;
    FrameReader reader(std::string_view(buffer).substr(4, size));
    std::uint64_t kind = 0;
    // Cannot fail: the size was found to be at least 1.
    reader.integer(kind, 1);
    message = SocketMessage{};
    message.kind = static_cast<SocketMessageKind>(kind);
    // Stays false for a kind that matches no case below, which makes an unknown kind malformed.
    bool read = false;
    switch (message.kind) {
        case SocketMessageKind::present: {
            std::uint64_t identifier = 0;
            read = reader.text(message.centre) && reader.integer(identifier, 8) &&
                   reader.notifications(message.notifications);
            message.identifier = static_cast<std::int64_t>(identifier);
            break;
        }
        case SocketMessageKind::withdraw:
            read = reader.text(message.centre) && reader.notifications(message.notifications);
            break;
        case SocketMessageKind::shown: {
            std::uint64_t serverIdentifier = 0;
            read = reader.integer(serverIdentifier, 4);
            message.serverIdentifier = static_cast<std::uint32_t>(serverIdentifier);
            break;
        }
        case SocketMessageKind::refused: {
            std::uint64_t refusal = 0;
            // The range is that of SocketRefusal's values, so a message that is returned holds one
            // of the named refusals.
            read = reader.integer(refusal, 1) && refusal >= 1 && refusal <= 5 && reader.text(message.text);
            message.refusal = static_cast<SocketRefusal>(refusal);
            break;
        }
    }
    if (!read || !reader.atEnd()) return SocketDecoding::malformed;
    // Comes last because the reader looks into the buffer itself; the message's texts are copies
    // and outlast the erased bytes.
    buffer.erase(0, 4 + size);
    return SocketDecoding::message;
}

}  // namespace wrenly
