// A stand-in for the plot module built for another interface (or, with
// NOVERSION, one from before modules told their interface; with STOPS, one
// of this interface whose drawing a signal stops, its files open).
#ifdef STOPS
#include <csignal>

#include "plot/plot.h"

extern "C" int talvorin_probitplot() { return raise(SIGTERM); }
extern "C" int talvorin_powerplot() { return raise(SIGTERM); }
extern "C" int talvorin_plotinterface() { return plotinterface; }
#else
extern "C" int talvorin_probitplot() { return 0; }
extern "C" int talvorin_powerplot() { return 0; }
#ifndef NOVERSION
extern "C" int talvorin_plotinterface() { return 0; }
#endif
#endif
extern "C" void talvorin_plotrelease() {}
