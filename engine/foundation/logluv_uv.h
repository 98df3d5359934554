// The u'v' chroma grid of 24-bit LogLuv: 163 rows of 0.0035-wide cells
// over the visible gamut, from v' = 0.01694 up.
#pragma once

// The cell centre of a 14-bit chroma index; indices past the grid stand for
// the neutral point u' = 4/19, v' = 9/19.
void gf_logluv_chroma(int index, double* u, double* v);
