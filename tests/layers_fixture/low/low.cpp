#include "low.h"

#include <string>

// A header of the layer above: not on low's include path, and low does not link high.
#include "high.h"
// The same header by a path of its own: found, but low still does not link high.
#include "../high/high.h"

int low() { return 1; }
