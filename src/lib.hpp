// The application's entry: configures logging and starts the application.
#pragma once

namespace vesk {

// Runs the application; returns the process exit status.
int run();

}  // namespace vesk
