#include "store/removal_notices.hpp"

#include <limits>
#include <string>

#include "store/notification.hpp"

namespace wrenly {

void RemovalNotices::add(std::int64_t deliveredAt) {
    // The same truncation as the notice's text, so that a run prints what each of its own would.
    constexpr std::int64_t kSecond = 1'000'000;
    if (!m_runs.empty() && m_runs.back().deliveredAt / kSecond == deliveredAt / kSecond &&
        m_runs.back().count < std::numeric_limits<std::uint32_t>::max()) {
        ++m_runs.back().count;
        return;
    }
    m_runs.push_back({deliveredAt, 1});
}

void RemovalNotices::write(std::FILE* stream) {
    for (const Run& run : m_runs) {
        std::string notice = removalNotice(run.deliveredAt);
        for (std::uint32_t index = 0; index < run.count; ++index) std::fwrite(notice.data(), 1, notice.size(), stream);
    }
    m_runs.clear();
    m_runs.shrink_to_fit();
}

}  // namespace wrenly
