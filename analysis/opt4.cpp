#include "analysis/analysis.h"

// Filled in by the baseline analysis.
int opt4(int, double **) { return 0; }
