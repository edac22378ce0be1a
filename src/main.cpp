/*
 * Hands the process to `vesk::run` and returns its exit status.
 */
#include "lib.hpp"

int main() { return vesk::run(); }
