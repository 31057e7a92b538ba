// The arrays of a report that grow with the log: its records and the
// summary's uses. They are plain vectors. Mapping them in transparent huge
// pages (2 MiB, madvise) was measured and did not pay: on a log of
// 2,000,000 requests it saved 13,000 of 22,000 page faults, but the kernel
// then clears whole 2 MiB pages, room reserved ahead included (4.2 % of
// the run's samples against 2.9 % for the faults and clearing of plain
// pages), and kiv_report's time stayed within the runs' spread (medians of
// 0.99 to 1.13 the time without, runs from 0.75 to 1.5, on all cores and
// on two, 11 to 15 interleaved runs per log).
#pragma once

#include <vector>

namespace kiv {

template <typename T>
using LargeVector = std::vector<T>;

}  // namespace kiv
