/*
 * Passes the process's arguments to runNotifier and exits with its result.
 */
#include "wrenly-notifier/notifier_main.hpp"

int main(int argc, char** argv) { return wrenly::runNotifier(argc, argv); }
