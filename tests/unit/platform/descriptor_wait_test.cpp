/*
 * Checks that a wake signal's descriptor is not ready before Set and readable after it, and that
 * waiting on it does not clear the signal.
 */
#include "platform/descriptor_wait.h"

#include <gtest/gtest.h>

TEST(DescriptorWait, WakeSignalTurnsReadableOnceSetAndStaysSo) {
  CWakeSignal stop;
  ASSERT_TRUE(stop.Open().ok());
  CDescriptorWait wait;
  wait.fd = stop.Descriptor();
  EXPECT_EQ(WaitForDescriptors(&wait, 1, 0), 0);
  EXPECT_FALSE(wait.ready);
  EXPECT_FALSE(stop.IsSet());
  stop.Set();
  EXPECT_TRUE(stop.IsSet());
  EXPECT_EQ(WaitForDescriptors(&wait, 1, 1000), 1);
  EXPECT_TRUE(wait.ready);
  EXPECT_FALSE(wait.broken);
  EXPECT_TRUE(stop.IsSet());
}
