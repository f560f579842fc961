/*
 * Hands the command line to PkxconvMain and returns its result as the exit status.
 */
#include "converter.h"

int main(int argc, char **argv) { return PkxconvMain(argc, argv); }
