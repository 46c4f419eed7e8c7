#include "cli/TerminalObserver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

bool Ask(TerminalObserver& terminal)
{
    return terminal.Confirm("Write it?");
}

// Two questions on one input: an overlong answer is no, and what is left of its
// line never answers the next question.
TEST(TerminalObserverTest, OverlongAnswerIsNoAndItsRestAnswersNothing)
{
    constexpr bool kOk = true;
    constexpr bool kNo = false;
    const struct {
        const char* name;
        std::string input;
        std::vector<bool> answers;
    } cases[] = {
        {"two plain answers", "y\nn\n", {kOk, kNo}},
        {"the last line without its end", "y", {kOk, kNo}},
        {"64 bytes is still an answer", std::string(63, ' ') + "y\nn\n", {kOk, kNo}},
        {"65 bytes is not, nor the rest of its line", std::string(64, ' ') + "y\nn\n", {kNo, kNo}},
        {"the line after a long one is read", std::string(100, ' ') + "\n y\n", {kNo, kOk}},
        {"a line that never ends in reach", std::string(10000, ' ') + "y\ny\n", {kNo, kNo}},
        {"end of input", "", {kNo, kNo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        std::ostringstream out;
        std::ostringstream err;
        Console console(out, err, false);
        TerminalObserver terminal(console, in, false);
        std::vector<bool> answers;
        for (size_t i = 0; i < c.answers.size(); ++i) answers.push_back(Ask(terminal));
        EXPECT_EQ(answers, c.answers) << out.str();
    }
}

// Zero bytes without end, counted as they are taken; at 16 MiB it gives up,
// so a reader that wants the whole line fails the test instead of hanging it.
class EndlessZeros final : public std::streambuf {
public:
    size_t Served() const { return m_served; }

protected:
    int_type underflow() override
    {
        if (m_served >= (size_t{16} << 20)) return traits_type::eof();
        m_served += sizeof m_chunk;
        setg(m_chunk, m_chunk, m_chunk + sizeof m_chunk);
        return traits_type::to_int_type(m_chunk[0]);
    }

private:
    char m_chunk[256] = {};
    size_t m_served = 0;
};

TEST(TerminalObserverTest, InputWithoutLineEndsIsReadOnlyAFewKilobytes)
{
    EndlessZeros zeros;
    std::istream in(&zeros);
    std::ostringstream out;
    std::ostringstream err;
    Console console(out, err, false);
    TerminalObserver terminal(console, in, false);
    EXPECT_FALSE(Ask(terminal));
    const size_t served = zeros.Served();
    EXPECT_LE(served, size_t{8192});
    std::string echoed = "Proceed? [y/N] ";
    for (int i = 0; i < 64; ++i) echoed += "\\x00";
    EXPECT_NE(out.str().find(echoed + "...\nThat answer is too long; taken as no.\n"), std::string::npos) << out.str();
    // Nothing more is taken from such an input.
    EXPECT_FALSE(Ask(terminal));
    EXPECT_EQ(zeros.Served(), served);
}

} // namespace
