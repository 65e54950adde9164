/*
 * Exercises ReadRandom with its default source and with replacements put into the global
 * RandomSource. A replacement receives the caller's buffer as a span and either fills it or
 * returns an error, which ReadRandom hands on. Since the source is shared by the whole process,
 * the fixture puts it back to null after each test.
 */
#include "velqor/platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using velqor::Error;
using velqor::Result;
using velqor::platform::RandomSource;
using velqor::platform::ReadRandom;

// Restores the default source whatever a test did to it.
class RandomTest : public ::testing::Test {
protected:
    void TearDown() override { RandomSource = nullptr; }
};

TEST_F(RandomTest, ReadRandom_DefaultSource_FillsTheBufferAnew) {
    // Both buffers start zeroed, so a call that reports success without writing would show up as
    // all zeros.
    std::array<std::uint8_t, 64> a{};
    std::array<std::uint8_t, 64> b{};
    ASSERT_TRUE(ReadRandom(a));
    ASSERT_TRUE(ReadRandom(b));
    // 512 random bits are all zero, or repeat, with negligible probability.
    EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](std::uint8_t x) { return x != 0; }));
    EXPECT_NE(a, b);
}

TEST_F(RandomTest, ReadRandom_EmptyBuffer_Succeeds) {
    std::vector<std::uint8_t> none;
    EXPECT_TRUE(ReadRandom(none));
}

TEST_F(RandomTest, ReadRandom_ReplacedSource_IsCalledAndItsErrorPassedUp) {
    std::size_t asked = 0;
    // The lambda holds a reference to a local variable, so it must not be called once this test
    // has returned; TearDown removes it before the next test.
    RandomSource = [&asked](std::span<std::uint8_t> buf) -> Result<void> {
        asked = buf.size();
        return Error("no entropy today");
    };
    std::array<std::uint8_t, 32> buf{};
    const auto r = ReadRandom(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no entropy today");
    // The source saw the full buffer length.
    EXPECT_EQ(asked, 32u);
}

TEST_F(RandomTest, ReadRandom_ReplacedSource_DeliversItsBytes) {
    RandomSource = [](std::span<std::uint8_t> buf) -> Result<void> {
        std::fill(buf.begin(), buf.end(), std::uint8_t{0x5a});
        return {};
    };
    std::array<std::uint8_t, 8> buf{};
    ASSERT_TRUE(ReadRandom(buf));
    EXPECT_EQ(buf, (std::array<std::uint8_t, 8>{0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a}));

    RandomSource = nullptr;  // back to the default
    ASSERT_TRUE(ReadRandom(buf));
}

}  // namespace
