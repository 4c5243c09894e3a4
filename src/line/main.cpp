/*
 * Passes the process arguments to line_main and returns its exit status.
 */
#include "line_server.h"

int main(int argc, char** argv) { return line_main(argc, argv); }
