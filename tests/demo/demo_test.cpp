#include "demo/demo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "velqor/btc/wallet.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/random.h"
#include "velqor/velqor.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

velqor::Bytes ByteList(const std::string& line) {
    velqor::Bytes out;
    std::istringstream in(line.substr(1, line.size() - 2));
    for (unsigned v; in >> v;) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The seven lines of a successful run with the default settings, each in its
// format and all of them describing the same key.
void ExpectSevenConsistentLines(const std::string& output) {
    ASSERT_FALSE(output.empty());
    ASSERT_EQ(output.back(), '\n');
    const std::vector<std::string> lines = Lines(output);
    ASSERT_EQ(lines.size(), 7u) << output;

    const std::string byte = "(0|[1-9][0-9]{0,2})";
    const std::string list31 = "\\[" + byte + "( " + byte + "){31}\\]";
    const std::string list32 = "\\[" + byte + "( " + byte + "){32}\\]";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[KL][1-9A-HJ-NP-Za-km-z]{51}"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(list31))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("0[23][0-9a-f]{64}"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(list32))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("1[1-9A-HJ-NP-Za-km-z]{25,33}"))) << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("[A-Za-z0-9+/]{87}="))) << lines[5];
    EXPECT_EQ(lines[6], "true");

    velqor::Result<velqor::btc::PrivateAddr> key = velqor::btc::DecodePrivateAddr(lines[0]);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(ByteList(lines[1]), key->Key);
    EXPECT_EQ(velqor::platform::HexEncode(key->BtcAddr.Pubkey), lines[2]);
    EXPECT_EQ(ByteList(lines[3]), key->BtcAddr.Pubkey);
    EXPECT_EQ(key->BtcAddr.String(), lines[4]);
    EXPECT_TRUE(velqor::VerifySignature(demo::kMessage, lines[5], lines[4]));
}

TEST(Demo_Run, DefaultSettings_PrintsSevenConsistentLines) {
    std::ostringstream out;
    demo::Run(out);
    ExpectSevenConsistentLines(out.str());
}

TEST(Demo_Run, RandomSourceFailsOnFirstRead_PrintsOnlyItsError) {
    int calls = 0;
    velqor::platform::RandomSource = [&](std::span<std::uint8_t>) -> velqor::Result<void> {
        ++calls;
        return velqor::Error("no entropy today");
    };
    std::ostringstream out;
    demo::Run(out);
    velqor::platform::RandomSource = nullptr;
    EXPECT_EQ(out.str(), "no entropy today\n");
    EXPECT_EQ(calls, 1);
}

TEST(Demo_Program, RunAsProcess_PrintsSevenLinesAndExitsZero) {
    // Standard error joins standard output, so anything written there breaks
    // the line count.
    const std::string command = std::string("'") + VELQOR_DEMO_PATH + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectSevenConsistentLines(output);
}

}  // namespace
