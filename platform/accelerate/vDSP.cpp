#include "platform/accelerate/vDSP.hpp"

extern "C" {

void vDSP_deq22(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N) {
    const float b0 = B[0], b1 = B[1], b2 = B[2], a1 = B[3], a2 = B[4];
    float x2 = A[0], x1 = A[IA];
    float y2 = C[0], y1 = C[IC];
    for (vDSP_Length k = 2; k < N + 2; ++k) {
        const float x0 = A[k * IA];
        // Evaluated strictly left to right: b0*x0 + b1*x1 + b2*x2 - a1*y1 - a2*y2.
        const float y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        C[k * IC] = y0;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
}

void vDSP_vtabi(const float* A, vDSP_Stride IA, const float* S1, const float* S2, const float* C,
                vDSP_Length M, float* D, vDSP_Stride ID, vDSP_Length N) {
    if (M == 0) return;
    const float scale = *S1, offset = *S2;
    const float last = static_cast<float>(M - 1);
    for (vDSP_Length k = 0; k < N; ++k) {
        const float p = scale * A[k * IA] + offset;
        float out;
        if (!(p >= 0.0f)) {  // below 0, or not a number
            out = C[0];
        } else if (p >= last) {
            out = C[M - 1];
        } else {
            const auto q = static_cast<vDSP_Length>(p);
            const float r = p - static_cast<float>(q);
            out = C[q] + r * (C[q + 1] - C[q]);
        }
        D[k * ID] = out;
    }
}

void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D,
                vDSP_Stride ID, vDSP_Length N) {
    const float lo = *B, hi = *C;
    if (IA == 1 && ID == 1) {
        for (vDSP_Length k = 0; k < N; ++k) {
            const float v = A[k];
            D[k] = v < lo ? lo : (v > hi ? hi : v);
        }
        return;
    }
    for (vDSP_Length k = 0; k < N; ++k) {
        const float v = A[k * IA];
        D[k * ID] = v < lo ? lo : (v > hi ? hi : v);
    }
}

void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N) {
    const float s = *B;
    if (IA == 1 && IC == 1) {
        for (vDSP_Length k = 0; k < N; ++k) C[k] = A[k] * s;
        return;
    }
    for (vDSP_Length k = 0; k < N; ++k) C[k * IC] = A[k * IA] * s;
}

void vDSP_vsma(const float* A, vDSP_Stride IA, const float* B, const float* C, vDSP_Stride IC,
               float* D, vDSP_Stride ID, vDSP_Length N) {
    const float s = *B;
    if (IA == 1 && IC == 1 && ID == 1) {
        for (vDSP_Length k = 0; k < N; ++k) D[k] = A[k] * s + C[k];
        return;
    }
    for (vDSP_Length k = 0; k < N; ++k) D[k * ID] = A[k * IA] * s + C[k * IC];
}
}
