// The information box's lines without a window: how text becomes lines, and what a place in them
// still means once older lines are gone.
#include "console/linestore.h"

#include <gtest/gtest.h>

using namespace dcrelay;

namespace {

std::vector<std::string> linesOf(const LineStore &s)
{
    std::vector<std::string> out;
    for (int64_t n = s.first(); n < s.end(); ++n)
        out.emplace_back(s.bytes(n).data(), size_t(s.bytes(n).size()));
    return out;
}

} // namespace

TEST(LineStore, TextIsSplitAtEveryKindOfLineBreak)
{
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"a\n", {"a", ""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\n\n", {"", "", ""}},
        {"\xe6\x9c\x8d\xe5\x8a\xa1\r\n\xe5\x99\xa8", {"\xe6\x9c\x8d\xe5\x8a\xa1", "\xe5\x99\xa8"}},
    };
    for (const Case &c : cases) {
        LineStore s;
        s.appendText(c.text);
        EXPECT_EQ(linesOf(s), c.lines) << c.text;
    }
}

TEST(LineStore, PlacesKeepTheirLineWhileOlderOnesAreDropped)
{
    LineStore s(3);
    for (const char *line : {"zero", "一二三", "two", "three"})
        s.append(line);
    EXPECT_EQ(s.first(), 1);
    EXPECT_EQ(s.end(), 4);
    EXPECT_EQ(s.toPlainText().toStdString(), "一二三\ntwo\nthree\n");
    // Offsets count UTF-16 units: the second and third character of the Chinese line on.
    EXPECT_EQ(s.text({1, 1}, {3, 2}).toStdString(), "二三\ntwo\nth");
    // A place in a dropped line is the start of the oldest kept one; past the end, the end.
    EXPECT_EQ(s.text({0, 2}, {9, 0}).toStdString(), "一二三\ntwo\nthree");
    EXPECT_EQ(s.text({2, 99}, {3, 1}).toStdString(), "\nt");
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.text({1, 0}, {3, 0}), QString());
    // Numbers go on after a clear, so that nothing shown before names a new line.
    s.append("after");
    EXPECT_EQ(s.first(), 4);
    EXPECT_EQ(s.text(4).toStdString(), "after");
}
