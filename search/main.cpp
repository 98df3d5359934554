/*
 * Hands the command line to run_search, whose result becomes the process's exit status.
 */
#include "search/program.h"

int main(int argc, char** argv) { return run_search(argc, argv); }
