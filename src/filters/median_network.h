// The 5 x 5 median as a comparator network (private to the 5x5 median and its tests).
//
// The 25 samples are first sorted within each of the 5 columns (a column sort is shared by the
// 5 outputs that read that column). Sorting then each of the 5 rank rows across the columns
// gives a matrix sorted along rows and columns, in which an element with 14 or more elements
// at or above it cannot be the 13th smallest, nor one with 14 or more at or below it. That
// leaves 13 candidates with 6 elements certainly below and 6 certainly above, so the median of
// 25 is the median of the 13 candidates: per rank row i the largest two (i = 0), the largest
// three (1), the middle three (2), the smallest three (3) and the smallest two (4). Unused
// halves of the comparators fall away when the network is inlined.
//
// `Ops` supplies Min and Max for the sample type, so the same network runs on vectors of
// samples and, in the tests, on bit-sliced 0/1 inputs (which by the 0-1 principle proves it).
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "filters/vector_types.h"

namespace ulvane::detail {

template <class Ops, class T>
ULVANE_INLINE void Exchange(T& a, T& b) {
  const T low = Ops::Min(a, b);
  b = Ops::Max(a, b);
  a = low;
}

// Optimal 9-comparator sorting network for 5 values.
template <class Ops, class T>
ULVANE_INLINE void Sort5(T& a, T& b, T& c, T& d, T& e) {
  Exchange<Ops>(a, b);
  Exchange<Ops>(d, e);
  Exchange<Ops>(c, e);
  Exchange<Ops>(c, d);
  Exchange<Ops>(a, d);
  Exchange<Ops>(a, c);
  Exchange<Ops>(b, e);
  Exchange<Ops>(b, d);
  Exchange<Ops>(b, c);
}

// Batcher's odd-even merge sort for n values (any n), as a list of comparator pairs.
template <int n>
struct BatcherNetwork {
  static constexpr int kMax = 128;
  std::array<std::pair<int, int>, kMax> pairs{};
  int count = 0;
  constexpr BatcherNetwork() {
    for (int p = 1; p < n; p += p)
      for (int k = p; k >= 1; k /= 2)
        for (int j = k % p; j + k <= n - 1; j += 2 * k)
          for (int i = 0; i <= k - 1 && i <= n - j - k - 1; ++i)
            if ((i + j) / (p * 2) == (i + j + k) / (p * 2)) pairs[count++] = {i + j, i + j + k};
  }
};
inline constexpr BatcherNetwork<13> kSort13{};

template <class Ops, class T, std::size_t... I>
ULVANE_INLINE void ApplySort13(T* v, std::index_sequence<I...>) {
  (Exchange<Ops>(v[kSort13.pairs[I].first], v[kSort13.pairs[I].second]), ...);
}

// Median of the 5 x 5 block given its 5 columns, each already sorted (rank 0 smallest):
// c[j][i] is rank i of column j.
template <class Ops, class T>
ULVANE_INLINE T MedianOfSortedColumns(const T (&c)[5][5]) {
  T rank[5][5];
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) rank[i][j] = c[j][i];
    Sort5<Ops>(rank[i][0], rank[i][1], rank[i][2], rank[i][3], rank[i][4]);
  }
  T v[13] = {rank[0][3], rank[0][4], rank[1][2], rank[1][3], rank[1][4], rank[2][1], rank[2][2],
             rank[2][3], rank[3][0], rank[3][1], rank[3][2], rank[4][0], rank[4][1]};
  ApplySort13<Ops>(v, std::make_index_sequence<static_cast<std::size_t>(kSort13.count)>{});
  return v[6];
}

}  // namespace ulvane::detail
