/*
 * Exercises the buffered file objects behind the fl_ calls, checking return values, stored error
 * records and the bytes that come out. The fixture resets the diagnostics state around each test
 * and supplies a private directory. Write tests watch the output through a callback that logs each
 * chunk or by reading the file back, so they pin down when bytes leave the buffer as well as which
 * ones do.
 */
#include "foundation/daxofl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag_testutil.h"
#include "foundation/daxodg.h"

namespace {

using diagtest::TempRoot;

// A write callback that records the size of every chunk.
struct chunk_log {
    std::vector<int> sizes;
    std::string bytes;
};
// Reports the whole chunk as written by returning length, yet passes nothing on to the file. The
// bytes live only in the chunk_log behind state, which must therefore outlive the open file.
int record_chunk(void *state, osd_file *, const void *data, int length) {
    auto *c = static_cast<chunk_log *>(state);
    c->sizes.push_back(length);
    c->bytes.append(static_cast<const char *>(data), static_cast<size_t>(length));
    return length;
}

int quiet(const char *) { return 1; }

struct BufFile : ::testing::Test {
    TempRoot root;
    void SetUp() override {
        dg_reset();
        dg_setsink(quiet, nullptr);
    }
    void TearDown() override { dg_reset(); }
    // A buffered object writing to a real file through the recording callback.
    osd_file *make(chunk_log &log, bool latch) {
        osd_wcbrec cb{record_chunk, &log};
        osd_file *f = nullptr;
        uint32_t flags = OSD_FBUFFER | OSD_FWCB | (latch ? OSD_FLATCHVAL | OSD_FLATCH : 0);
        // A non-fatal EXPECT, because gtest's ASSERT macros need a function returning void. A
        // failed open is only recorded here, so the caller must check the pointer before using it.
        EXPECT_EQ(fl_open(root.path("f.txt").c_str(), OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, flags, &f,
                          latch ? 1 : 0, &cb),
                  0);
        return f;
    }
};

// The numbers follow from a buffer of 3616 bytes and a latched chunk of at most 4096. With
// latching, a record that overruns the buffer goes out whole if the excess is no more than 480:
// 3600 + 100 exceeds it by 84, giving one chunk of 3700. For 3600 + 600 the excess is 584, so 3616
// bytes go out and 584 stay. Without latching, 8000 splits into twice 3616 with 768 left. An
// exactly filled buffer is written at once.
TEST_F(BufFile, ChunkingAndLatching) {
    struct Case {
        const char *name;
        bool latch;
        int prefill, length;
        std::vector<int> chunks;
        int buffered;
    } cases[] = {
        {"latched record fills the slack", true, 3600, 100, {3700}, 0},
        {"record too long to latch", true, 3600, 600, {3616}, 584},
        {"no latching, long write", false, 0, 8000, {3616, 3616}, 768},
        {"exact fill", false, 0, 3616, {3616}, 0},
        {"latching, rest of one byte", true, 0, 3617, {3617}, 0},
        {"latching, rest of 480 bytes", true, 100, 3996, {4096}, 0},
        {"latching, rest of 481 bytes", true, 100, 3997, {3616}, 481},
        {"small write stays buffered", false, 0, 10, {}, 10},
    };
    for (const Case &c : cases) {
        chunk_log log;
        osd_file *f = make(log, c.latch);
        ASSERT_NE(f, nullptr);
        std::string pre(static_cast<size_t>(c.prefill), 'p'), rec(static_cast<size_t>(c.length), 'r');
        if (c.prefill) {
            ASSERT_EQ(fl_write(f, pre.data(), c.prefill), c.prefill);
        }
        EXPECT_TRUE(log.sizes.empty()) << c.name;
        EXPECT_EQ(fl_write(f, rec.data(), c.length), c.length) << c.name;
        EXPECT_EQ(log.sizes, c.chunks) << c.name;
        EXPECT_EQ(f->buf->count, c.buffered) << c.name;
        // fl_flush returns the number of bytes it wrote, which is 0 when the buffer is already
        // empty.
        EXPECT_EQ(fl_flush(f), c.buffered) << c.name;
        EXPECT_EQ(log.bytes, pre + rec) << c.name;
        EXPECT_EQ(fl_close(f), 0);
    }
}

TEST_F(BufFile, WritesReachTheFile) {
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(root.path("plain.txt").c_str(), OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, OSD_FBUFFER, &f, 0,
                      nullptr),
              0);
    EXPECT_EQ(fl_write(f, "abc", 3), 3);
    EXPECT_EQ(fl_write(f, "", 0), 0);
    EXPECT_EQ(diagtest::read_file(root.native("plain.txt")), "");
    // Buffering off bypasses the buffer; its bytes wait for the next flush.
    EXPECT_EQ(fl_setmode(f, FL_MODE_BUFFER, 0), 0);
    // Turning buffering off does not flush, so these two bytes overtake the three still held. Code
    // that depends on write order must flush before switching.
    EXPECT_EQ(fl_write(f, "de", 2), 2);
    EXPECT_EQ(diagtest::read_file(root.native("plain.txt")), "de");
    EXPECT_EQ(fl_close(f), 0);
    EXPECT_EQ(diagtest::read_file(root.native("plain.txt")), "deabc");
}

TEST_F(BufFile, RefusalsLeaveTheirRecords) {
    struct Case {
        int rc;
        const char *text;
    };
    // The call inside the braces runs before the lambda body, so the record read is the one that
    // call left. Clearing it afterwards matters because calls in a row expect the same text, and a
    // stale record would pass for a new one.
    auto expect = [](const Case &c) {
        EXPECT_EQ(c.rc, -1) << c.text;
        EXPECT_STREQ(dg_errstate()->gen.text, c.text);
        EXPECT_STREQ(dg_errstate()->gen.src, "daxofl");
        dg_clrerr();
    };
    osd_file *f = nullptr;
    osd_wcbrec nocb{nullptr, nullptr};
    expect({fl_open(nullptr, OSD_WRONLY, 0644, 0, &f, 0, nullptr), "NULL parameter."});
    expect({fl_open("x", OSD_WRONLY, 0644, OSD_FDEFER | OSD_FLATCHVAL, &f, 0, nullptr), "NULL parameter."});
    expect({fl_open("x", OSD_WRONLY, 0644, OSD_FDEFER | OSD_FWCB, &f, 0, &nocb), "NULL parameter."});
    expect({fl_open("x", OSD_RDWR, 0644, OSD_FDEFER, &f, 0, nullptr), "Argument error."});
    EXPECT_EQ(f, nullptr);

    // Deferred and never opened: it cannot be written, flushed or closed.
    ASSERT_EQ(fl_open(nullptr, OSD_WRONLY, 0644, OSD_FDEFER | OSD_FBUFFER, &f, 0, nullptr), 0);
    expect({fl_write(f, "x", 1), "Argument error, invalid file pointer."});
    expect({fl_close(f), "Argument error, invalid file pointer."});
    expect({fl_setmode(f, FL_MODE_LATCH, 1), "File mode error, trying to enable latching non-latched file."});
    expect({fl_setmode(f, 16, 1), "File mode error, trying to change unsupported file mode."});
    // Switching latching off succeeds on a file opened without it; enabling it is what gets
    // refused.
    EXPECT_EQ(fl_setmode(f, FL_MODE_LATCH, 0), 0);
    // fl_close refused this never-opened object, so fl_free has to release it.
    fl_free(f);

    ASSERT_EQ(fl_open(root.path("u.txt").c_str(), OSD_WRONLY | OSD_CREAT, 0644, 0, &f, 0, nullptr), 0);
    expect({fl_flush(f), "File mode error, flush on non-buffered file."});
    expect({fl_setmode(f, FL_MODE_BUFFER, 1), "File mode error, trying to enable buffering non-buffered file."});
    EXPECT_EQ(fl_close(f), 0);
    ASSERT_EQ(fl_open(root.path("u.txt").c_str(), OSD_RDONLY, 0644, 0, &f, 0, nullptr), 0);
    expect({fl_write(f, "x", 1), "Mode error, write to file opened for read."});
    EXPECT_EQ(fl_close(f), 0);
}

TEST_F(BufFile, BufferedReadRefillsAndStopsAtEnd) {
    std::string content;
    for (int i = 0; i < 5000; i++) content += static_cast<char>('a' + i % 26);
    diagtest::write_file(root.native("r.txt"), content);
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(root.path("r.txt").c_str(), OSD_RDONLY, 0644, OSD_FBUFFER, &f, 0, nullptr), 0);
    std::string got;
    char buf[4000];
    int n = fl_read(f, buf, 10, 10);
    ASSERT_EQ(n, 10);
    got.append(buf, 10);
    EXPECT_EQ(f->buf->count, 3606);  // one refill of 3616 bytes
    n = fl_read(f, buf, 4000, 0);  // more than the buffer: rest read directly
    // With a minimum of 0 a read may return less than asked, so only progress is required here and
    // the loop below collects the rest.
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
    while ((n = fl_read(f, buf, 100, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, content);
    // Asking for a minimum beyond the end fails instead of waiting.
    EXPECT_EQ(fl_read(f, buf, 100, 50), -1);
    EXPECT_EQ(fl_close(f), 0);
}

}  // namespace
