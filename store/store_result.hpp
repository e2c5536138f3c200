#pragma once

#include <string>

#include <tl/expected.hpp>

namespace wrenly {

/// What an operation of the store gives back, or why it failed: the failing step with SQLite's
/// message (or the fake's), ready to be shown.
template <typename Value>
using StoreResult = tl::expected<Value, std::string>;

/// The failure of a StoreResult.
using StoreFailure = tl::unexpected<std::string>;

/// Whether an operation on one notification found it in the store. For concurrent runs on the
/// same notification, exactly one of them finds it when the operation removes it.
enum class RowOutcome { done, notThere };

/// Whether the file at the store's path is still the one that was read.
enum class StoreFile { same, replaced };

}  // namespace wrenly
