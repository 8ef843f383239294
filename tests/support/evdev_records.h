// Writing to a stand-in for an input device as the kernel does: one key or button event
// and the report that ends it, stamped on the monotonic clock.
#pragma once

#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstdint>

namespace stepquill::test {

inline void write_key_report(int fd, uint16_t code, int32_t value, int64_t time_us) {
  input_event records[2] = {};
  for (input_event& e : records) {
    e.input_event_sec = time_us / 1000000;
    e.input_event_usec = time_us % 1000000;
  }
  records[0].type = EV_KEY;
  records[0].code = code;
  records[0].value = value;
  records[1].type = EV_SYN;
  records[1].code = SYN_REPORT;
  ASSERT_EQ(write(fd, records, sizeof records), ssize_t(sizeof records));
}

}  // namespace stepquill::test
