// Vector routines over 32-bit float vectors.
//
// Strides are in elements and may be any positive value; the stride-1 paths
// are written as plain loops so the compiler can vectorise them.
#pragma once

#include <cstddef>

using vDSP_Stride = long;
using vDSP_Length = unsigned long;

extern "C" {

// Two-pole two-zero recursion over N new samples. A and C hold N + 2
// elements each; the first two of each are the carried history:
//   C[k] = B0*A[k] + B1*A[k-1] + B2*A[k-2] - B3*C[k-1] - B4*C[k-2],  k = 2 .. N+1
// C[0] and C[1] are read, never written.
void vDSP_deq22(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N);

// Interpolated table lookup. For each input v, p = S1*v + S2 on a table C of M
// entries. p below 0 (or not a number) gives C[0]; p at or above M-1 gives
// C[M-1]; otherwise C[q] moved towards C[q+1] by the fraction p - q.
void vDSP_vtabi(const float* A, vDSP_Stride IA, const float* S1, const float* S2, const float* C,
                vDSP_Length M, float* D, vDSP_Stride ID, vDSP_Length N);

// Clip to [*B, *C]: values below the low limit become it, values above the
// high limit become it (infinities included); a value that is not a number
// passes through unchanged.
void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D,
                vDSP_Stride ID, vDSP_Length N);

// D = A * (*B)
void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N);

// D = A * (*B) + C
void vDSP_vsma(const float* A, vDSP_Stride IA, const float* B, const float* C, vDSP_Stride IC,
               float* D, vDSP_Stride ID, vDSP_Length N);
}
