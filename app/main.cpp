/*
 * Hands the arguments and the delegate's factory to the platform's application entry point.
 */
#include "app/app_delegate.hpp"
#include "platform/application.hpp"

int main(int argc, char** argv) { return wrenly::platform::applicationMain(argc, argv, &wrenly::AppDelegate::create); }
