#include "high.h"
// Linked through high, but high keeps low's headers to itself.
#include "low.h"

int main() { return high() + low(); }
