// The vector widths behind vvtanhf one by one, for tests and measurements.
#pragma once

namespace vforce::widths {

struct TanhVariant {
    const char* name;
    void (*run)(float* y, const float* x, long n);
    bool runsHere; // the processor has the instructions
};

// Every width built into the library, narrowest first.
const TanhVariant* tanhVariants(int* count);

} // namespace vforce::widths
