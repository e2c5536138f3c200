#pragma once

namespace wrenly {

/// Prints every stored notification of every sender as one JSON array, oldest first.
int runListCommand();

}  // namespace wrenly
