#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace wrenly {

/// The notices of a removal, held until it is committed (a failed removal removed nothing and
/// prints none): one line for each removed notification, in the order of removal. A notice shows
/// the second of the delivery alone, so they are held as runs of one second each: a removal of a
/// million notifications holds a few bytes for each, or far less.
class RemovalNotices {
public:
    void add(std::int64_t deliveredAt);

    /// Writes them, in order, and forgets them.
    void write(std::FILE* stream);

private:
    struct Run {
        std::int64_t deliveredAt = 0;  // of the first notification of the run
        std::uint32_t count = 0;
    };
    std::vector<Run> m_runs;
};

}  // namespace wrenly
