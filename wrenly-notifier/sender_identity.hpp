#pragma once

namespace wrenly {

/// What the main bundle reports between the exchange and the storing of the sender.
inline constexpr const char* kBuiltInBundleIdentifier = "org.wrenly.notifier.sender";

/// Makes the main bundle report the -sender value as its identifier for the rest of the process,
/// so that removal, delivery and the centre act as that application. Other bundles keep theirs.
/// Runs at most once per process: a second exchange would put the platform's answer back.
void installFakeBundleIdentifier();

}  // namespace wrenly
