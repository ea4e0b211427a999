#include "analysis/analysis.h"

// Filled in by the combined analysis.
int opt5(int, double **, int, double **) { return 0; }
