// The ft program as a function, so tests can run it in-process.
#pragma once

int ft_main(int argc, char* argv[]);
