#include "wrenly-notifier/application.hpp"

int main(int argc, char** argv) { return wrenly::applicationMain(argc, argv); }
