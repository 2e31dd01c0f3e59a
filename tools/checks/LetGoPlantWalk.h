// Another library's walk, as the planted holders (LetGoPlant.cpp) see it: a C function of a
// system header's, which calls `each` with `data` within the call, `count` times (as a C parser
// calls the handlers it was given).
#pragma once
#pragma GCC system_header
extern "C" void planted_walk(void (*each)(void*, int), void* data, int count);
