#include "engine/file_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <streambuf>
#include <string>

#include "engine/scan.h"
#include "engine_test_util.h"

namespace {

// A stream whose end position claims `claimed` bytes while only `content`
// can actually be read: a file that shrank after it was opened, or a device
// file that reports a size it does not deliver.
class ClaimingBuf : public std::streambuf {
public:
    ClaimingBuf(std::string content, uint64_t claimed) : content_(std::move(content)), claimed_(claimed) {
        char* b = &content_[0];
        setg(b, b, b + content_.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (dir == std::ios_base::end && off == 0) {
            position_ = static_cast<off_type>(claimed_);
        } else if (dir == std::ios_base::beg && off == 0) {
            setg(eback(), eback(), egptr());
            position_ = 0;
        } else if (!(dir == std::ios_base::cur && off == 0)) {
            return pos_type(off_type(-1));
        }
        return pos_type(position_);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    std::string content_;
    uint64_t claimed_;
    off_type position_ = 0;
};

FileBytes read_claiming(const std::string& content, uint64_t claimed, uint64_t limit = MAX_FILE_SIZE) {
    ClaimingBuf buf(content, claimed);
    std::istream in(&buf);
    return read_stream_limited(in, limit);
}

TEST(ReadStream, DeliversExactlyTheOpenedLength) {
    const std::string content = "MZ" + std::string(100, '\x07');
    const FileBytes f = read_claiming(content, content.size());
    ASSERT_EQ(f.status, FileReadStatus::Ok);
    ASSERT_EQ(f.size, content.size());
    EXPECT_EQ(std::memcmp(f.data.get(), content.data(), content.size()), 0);
}

// A short read is a failure, never a buffer with a zero-filled end.
TEST(ReadStream, ShortReadIsAFailure) {
    const FileBytes f = read_claiming("MZ" + std::string(98, '\x01'), 4096);
    EXPECT_EQ(f.status, FileReadStatus::ShortRead);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.size, 0u);
}

// The limit holds for the length of the opened file, whatever the earlier
// size query said, and is checked before any allocation: a claim of 2^62
// bytes would otherwise fail to allocate or exhaust memory.
TEST(ReadStream, LengthOverTheLimitIsRefusedBeforeAllocating) {
    const struct {
        uint64_t claimed;
        FileReadStatus expected;
    } cases[] = {
        {MAX_FILE_SIZE + 1, FileReadStatus::TooLarge},
        {1ull << 62, FileReadStatus::TooLarge},
        {0, FileReadStatus::OpenFailed},
    };
    for (const auto& c : cases) {
        const FileBytes f = read_claiming("MZ", c.claimed);
        EXPECT_EQ(f.status, c.expected) << c.claimed;
        EXPECT_EQ(f.data, nullptr) << c.claimed;
    }
    EXPECT_EQ(read_claiming("MZMZ", 4, 4).status, FileReadStatus::Ok);
    EXPECT_EQ(read_claiming("MZMZ", 4, 3).status, FileReadStatus::TooLarge);
}

TEST(ReadFile, RealFiles) {
    TempDir dir;
    const std::string path = dir.write("a.bin", std::string("MZ\0\x01", 4));
    uint64_t size = 0;
    ASSERT_TRUE(query_file_size(path, size));
    EXPECT_EQ(size, 4u);
    const FileBytes f = read_file_limited(path, MAX_FILE_SIZE);
    ASSERT_EQ(f.status, FileReadStatus::Ok);
    EXPECT_EQ(f.size, 4u);
    EXPECT_EQ(f.data[3], 0x01);

    EXPECT_FALSE(query_file_size(dir.file("absent"), size));
    EXPECT_EQ(read_file_limited(dir.file("absent"), MAX_FILE_SIZE).status, FileReadStatus::OpenFailed);
    EXPECT_FALSE(query_file_size(dir.str(), size)) << "a folder has no file size";
}

TEST(ReadFile, Utf8Names) {
    TempDir dir;
    const std::string path = dir.write("donn\xC3\xA9" "es-\xE2\x82\xAC.exe", "MZ payload");
    uint64_t size = 0;
    ASSERT_TRUE(query_file_size(path, size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(read_file_limited(path, MAX_FILE_SIZE).status, FileReadStatus::Ok);
}

}  // namespace
