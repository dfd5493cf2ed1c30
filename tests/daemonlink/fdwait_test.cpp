// The console line of the interactive prompt, read on a second thread.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "linktest.h"
#include "platform/sysinfo.h"

namespace {

std::string next_line() {
    const int mode = 1;
    std::string s;
    for (int c; (c = cm_fdgetc(&mode)) != EOF;) {
        s += static_cast<char>(c);
        if (c == '\n') break;
    }
    return s;
}

using ConsoleLine = linktest::LinkFixture;

TEST_F(ConsoleLine, LongLinesComeInPiecesAndEndOfInputEnds) {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("twin_fdwait_" + std::to_string(plat::proc_id()) + ".txt");
    {
        std::ofstream(p, std::ios::binary) << std::string(600, 'a') << "\nshort\nlast";
    }
    ASSERT_NE(freopen(p.string().c_str(), "rb", stdin), nullptr);
    ASSERT_EQ(cm_fdwait(0), 0);
    EXPECT_EQ(next_line(), std::string(512, 'a') + "\n");
    EXPECT_EQ(next_line(), "");  // the line is used up
    ASSERT_EQ(cm_fdwait(0), 0);
    EXPECT_EQ(next_line(), std::string(88, 'a') + "\n");
    ASSERT_EQ(cm_fdwait(0), 0);
    EXPECT_EQ(next_line(), "short\n");
    ASSERT_EQ(cm_fdwait(0), 0);
    EXPECT_EQ(next_line(), "last\n");
    // At the end of input there is no line to hand out.
    ASSERT_EQ(cm_fdwait(0), 0);
    const int mode = 1;
    EXPECT_EQ(cm_fdgetc(&mode), EOF);
    fclose(stdin);
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

}  // namespace
