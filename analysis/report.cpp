#include "analysis/analysis.h"

// The report file; created and closed by the program's entry.
FILE *f = nullptr;
