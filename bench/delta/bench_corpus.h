// The benchmark corpus, made from this machine's files at run time: about half shared
// libraries and half text documentation (compressed pages are inflated first).
#ifndef BENCH_DELTA_BENCH_CORPUS_H_
#define BENCH_DELTA_BENCH_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_delta {

// `size` bytes: shared libraries first, then text. Files are taken in sorted order, so the
// corpus is the same on every run of one machine.
std::vector<uint8_t> MakeCorpus(size_t size);

}  // namespace bench_delta

#endif  // BENCH_DELTA_BENCH_CORPUS_H_
