// Matrix loading in the layout of the current inverse-DCT path.
#include "scan_tables.h"

#include "cpu_features.h"
#include "stream_state.h"

// Fills the quantiser matrices in the coefficient order of the active inverse DCT, which must
// match the order of the blocks they scale.
int CoefficientLayout() { return CpuHasMmx ? LAYOUT_MMX : LAYOUT_NATURAL; }

void StoreZigZagMatrix(int32_t matrix[64], const BYTE values[64]) {
  const BYTE *scan = Scans.zigzag[CoefficientLayout()];
  // Value 1 has natural position 1, so it goes to matrix[1] in natural layout but matrix[2] in the
  // MMX one.
  for (int i = 0; i < 64; i++) matrix[scan[i]] = values[i];
}

void LoadDefaultMatrices(QuantRecord *record) {
  const int layout = CoefficientLayout();
  for (int i = 0; i < 64; i++) {
    const int at = LayoutPosition(layout, i);
    record->intra_matrix[at] = DefaultIntraMatrix[i];
    record->chroma_intra_matrix[at] = DefaultIntraMatrix[i];
    record->non_intra_matrix[at] = 16;
    record->chroma_non_intra_matrix[at] = 16;
  }
  record->load_intra = record->load_non_intra = 0;
  record->load_chroma_intra = record->load_chroma_non_intra = 0;
}
