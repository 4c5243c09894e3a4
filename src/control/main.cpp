/*
 * Hands the arguments to ft_main() and exits with its status.
 */
#include "program.h"

int main(int argc, char* argv[]) { return ft_main(argc, argv); }
