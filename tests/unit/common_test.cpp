#include <gtest/gtest.h>

#include "crypto/common.h"

TEST(CopyBytes, CopiesForwardAndChecksPointers)
{
    uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(CopyBytes(dst, src, 3), 0);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[2], 3);
    EXPECT_EQ(dst[3], 9);
    EXPECT_EQ(CopyBytes(nullptr, src, 1), ERR_NULL_POINTER);
    EXPECT_EQ(CopyBytes(dst, nullptr, 1), ERR_NULL_POINTER);
    EXPECT_EQ(CopyBytes(dst, src, -5), 0);
    EXPECT_EQ(dst[3], 9);
    // Forward copy into an overlapping destination repeats the first byte.
    uint8_t run[4] = {7, 0, 0, 0};
    EXPECT_EQ(CopyBytes(run + 1, run, 3), 0);
    EXPECT_EQ(run[3], 7);
}

TEST(Heap, FailsTheChosenAllocationOnce)
{
    Heap_FailAfter(1);
    void* first = Heap_Alloc(8);
    void* second = Heap_Alloc(8);
    void* third = Heap_Alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    Heap_Free(first);
    Heap_Free(third);
    Heap_FailAfter(-1);
}
