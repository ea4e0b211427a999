// A stand-in for the plot module built for another interface (or, with
// NOVERSION, one from before modules told their interface).
extern "C" int talvorin_probitplot() { return 0; }
extern "C" int talvorin_powerplot() { return 0; }
extern "C" void talvorin_plotrelease() {}
#ifndef NOVERSION
extern "C" int talvorin_plotinterface() { return 0; }
#endif
