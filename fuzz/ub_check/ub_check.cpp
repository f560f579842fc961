// Not a fuzz target but the check that undefined behaviour fails a fuzz run:
// scripts/fuzz gives it an input on which it overflows a signed int, and
// fails when the run does not.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || std::memcmp(data, "UB!", 3) != 0) return 0;
  volatile int largest = INT_MAX;
  volatile int sum = largest + data[3];  // overflows for any byte but 0
  (void)sum;
  return 0;
}
