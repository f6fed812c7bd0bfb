#ifndef TARNWICK_BENCH_BENCHSTATS_H
#define TARNWICK_BENCH_BENCHSTATS_H

#include <QtGlobal>

#include <algorithm>
#include <vector>

// The p-th fraction (0 to 1) of the values, nearest rank; 0 for none.
inline double percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[i]);
}

#endif
