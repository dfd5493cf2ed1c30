#include "foundation/sdaxowin_pipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/shellutil.h"
#include "hostproc_testutil.h"

namespace {

using hostproc_test::captured;

class Pipe : public hostproc_test::HostTest {
protected:
    // Starts the stand-in so that it writes these bytes.
    pipe_rec *spawn_writing(const std::string &bytes, proc_handle *h) {
        // The bytes go through a file, so carriage returns and a missing last newline reach the
        // pipe just as given. The caller has to end the run with pipe_close.
        setenv("DAXO_MOUNTVOL_LISTING", write("out.txt", bytes).c_str());
        const char *argv[] = {fake.c_str(), nullptr};
        return pipe_spawn(h, argv);
    }
};

struct GetcCase {
    const char *name;
    std::string out;
    std::string expect;
};

TEST_F(Pipe, GetcReadsCrLfAsLf) {
    const GetcCase cases[] = {
        {"crlf lines", "one\r\ntwo  words\r\nlast", "one\ntwo  words\nlast"},
        {"lone cr kept", "a\rb\r\r\n", "a\rb\r\n"},
        {"cr ends the output", "x\r", "x\r"},
        {"empty output", "", ""},
        // The carriage return is the last byte of a full read.
        {"crlf across reads", std::string(4095, 'a') + "\r\nz", std::string(4095, 'a') + "\nz"},
        {"cr at read end alone", std::string(4095, 'b') + "\rq", std::string(4095, 'b') + "\rq"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1, the value of a failed spawn, lets the check below show that a handle
        // was really stored.
        proc_handle h = -1;
        pipe_rec *r = spawn_writing(c.out, &h);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(h, -1);
        std::string got;
        // The character is kept in an int so that the end mark -1 stays distinct from every byte
        // value.
        for (int ch; (ch = pipe_getc(r)) != -1;) got += static_cast<char>(ch);
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(pipe_getc(r), -1);
        EXPECT_EQ(pipe_close(h, r), 0);
    }
}

TEST_F(Pipe, GetargvSplitsLinesAndKeepsALastLineWithoutNewline) {
    proc_handle h;
    pipe_rec *r = spawn_writing("  a b\tc \r\n\r\nlast line", &h);
    ASSERT_NE(r, nullptr);
    auto a = std::make_unique<argv_rec>();
    // Each result begins with the given word "L", followed by the words split at blanks and tabs.
    // An empty line gives "L" alone, so only a null return marks the end of the output.
    const std::vector<std::vector<std::string>> lines = {
        {"L", "a", "b", "c"}, {"L"}, {"L", "last", "line"}};
    for (const auto &want : lines) {
        ASSERT_EQ(pipe_getargv(r, "L", a.get()), a.get());
        std::vector<std::string> words(a->words, a->words + a->word_count);
        EXPECT_EQ(words, want);
        EXPECT_EQ(a->line[0], '\0');
    }
    EXPECT_EQ(pipe_getargv(r, "L", a.get()), nullptr);
    EXPECT_EQ(pipe_close(h, r), 0);
}

TEST_F(Pipe, GetargvStopsAtTheWordLimit) {
    std::string line;
    for (int i = 0; i < 120; ++i) line += "w" + std::to_string(i) + " ";
    proc_handle h;
    pipe_rec *r = spawn_writing(line + "\n", &h);
    ASSERT_NE(r, nullptr);
    auto a = std::make_unique<argv_rec>();
    ASSERT_EQ(pipe_getargv(r, "L", a.get()), a.get());
    EXPECT_EQ(a->word_count, ARGV_WORDS);
    // "L" takes index 0 and w0 index 1, so w98 sits at index 99: the limit is 100 words, and the
    // words from w99 on are left out.
    EXPECT_STREQ(a->words[ARGV_WORDS - 1], "w98");
    EXPECT_EQ(pipe_close(h, r), 0);  // the rest unread: the close must not hang
}

TEST_F(Pipe, EveryArgumentArrivesWhole) {
    std::string log = (dir / "args.txt").string();
    setenv("DAXO_MOUNTVOL_ARGS", log.c_str());
    setenv("DAXO_MOUNTVOL_RC", "3");
    // Blanks, quotes, a closing backslash and an empty argument are the forms that a joined
    // command line could split, merge or drop. The log must show each on its own line, the empty
    // one as an empty line.
    const char *argv[] = {fake.c_str(), "E:\\my dir\\", "say \"hi\"", "a\\\\b\\", "", "/P", nullptr};
    EXPECT_EQ(pipe_system(argv), 3);
    EXPECT_EQ(read(log), "E:\\my dir\\\nsay \"hi\"\na\\\\b\\\n\n/P\n--\n");
}

TEST_F(Pipe, MissingProgramIsNotReported) {
    std::string missing = (dir / "no such program.exe").string();
    // Bare names are never looked up through the search path.
    const char *const progs[] = {missing.c_str(), "mountvol.exe", "mountvol"};
    for (const char *p : progs) {
        SCOPED_TRACE(p);
        const char *argv[] = {p, nullptr};
        // Zero differs from the expected -1, so the check shows that a failed spawn writes the
        // handle itself.
        proc_handle h = 0;
        EXPECT_EQ(pipe_spawn(&h, argv), nullptr);
        EXPECT_EQ(h, -1);
        EXPECT_EQ(pipe_system(argv), -1);
    }
    EXPECT_EQ(captured(), "");
}

}  // namespace
