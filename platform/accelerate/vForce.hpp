// Elementary functions over whole arrays of 32-bit floats.
#pragma once

extern "C" {

// y[k] = tanh(x[k]) for k = 0 .. *n - 1 (nothing for *n <= 0). y may be x;
// otherwise the two must not overlap. Within 2 units in the last place of the
// exact value over the whole float range; exactly +1 or -1 once the exact
// value rounds to it (and for the infinities), +0 for +0, -0 for -0, and a
// value that is not a number for one. Each result is the same bits that
// vforce::tanh (TanhForm.hpp) gives for that value, whichever vector width the
// processor runs.
void vvtanhf(float* y, const float* x, const int* n);
}
