/*
 * Checks GUID text and byte forms, MD5 digests of buffers and files, and the reading and writing
 * of whole files. Digests are held in a GUID, so the hex text form is also how they are compared
 * with known values and with the md5sum tool. Failing calls must clear their outputs, which
 * therefore often hold older values beforehand. Special files such as pipes and devices are
 * included because their reported size or a plain open cannot be relied on.
 */
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/app/file_digest.h"
#include "platform/base/unicode.h"
#include "tests/temp_home.h"

using q7test::ReadFile;
using q7test::TempDir;
using q7test::WriteFile;

namespace {

std::wstring W(const std::filesystem::path& p) { return plat::Utf8ToWideString(p.string()); }

std::string Md5sum(const std::filesystem::path& p) {
  std::string cmd = "md5sum '" + p.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return {};
  char buf[33] = {};
  // md5sum prints 32 hex digits before the file name; the rest is left unread, and buf's last byte
  // stays zero.
  std::size_t n = std::fread(buf, 1, 32, pipe);
  ::pclose(pipe);
  return std::string(buf, n);
}

}  // namespace

TEST(Guid, TextFormRoundTripAndRejects) {
  GUID id{};
  EXPECT_TRUE(IsGuidNull(id));
  EXPECT_EQ(GuidToHexText(id), std::string(32, '0'));
  // Digits map to bytes in storage order, pair 0 to byte 0, with no swapping of the GUID's integer
  // fields. Upper case is accepted, but output is lower case.
  ASSERT_TRUE(GuidFromHexText("00112233445566778899AABBCCDDEEFF", id));
  EXPECT_EQ(GuidBytes(id)[0], 0x00);
  EXPECT_EQ(GuidBytes(id)[15], 0xFF);
  EXPECT_EQ(GuidToHexText(id), "00112233445566778899aabbccddeeff");
  GUID back;
  ASSERT_TRUE(GuidFromHexText(GuidToHexText(id), back));
  EXPECT_TRUE(GuidEquals(id, back));
  EXPECT_FALSE(GuidDiffers(id, back));

  for (std::string bad : {std::string(30, 'a'), std::string(34, 'a'), std::string(31, 'a'), std::string(),
                          std::string("g") + std::string(31, '0')}) {
    // Starting from a valid id shows that a refused text clears the output instead of leaving it.
    GUID out = id;
    EXPECT_FALSE(GuidFromHexText(bad, out)) << bad;
    EXPECT_TRUE(IsGuidNull(out)) << bad;
  }

  ByteBuffer bytes = {1, 2, 3};
  EXPECT_EQ(GuidToBytes(id, bytes), 16u);
  // The sixteen bytes replace the old three; had they been appended, bytes[1] would still be 2.
  EXPECT_EQ(bytes[1], 0x11);
  EXPECT_TRUE(IsGuidNull(CopyGuid(nullptr)));
  EXPECT_TRUE(GuidEquals(CopyGuid(&id), id));
  EXPECT_TRUE(IsGuidNull(ClearGuid(id)));
}

TEST(Md5, BuffersMatchKnownDigests) {
  EXPECT_EQ(GuidToHexText(Md5OfBuffer(std::string("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(GuidToHexText(Md5OfBuffer(ByteBuffer{'a'})), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_TRUE(IsGuidNull(Md5OfBuffer(nullptr, 10)));
  // An empty buffer gives the null GUID, unlike an empty file, whose digest below is the real MD5
  // of no bytes.
  EXPECT_TRUE(IsGuidNull(Md5OfBuffer(std::string())));
}

TEST(Md5, FilesMatchMd5sum) {
  TempDir dir;
  std::string content;
  // The 17 extra bytes make the length odd, so with any power-of-two block size above 1 the last
  // block is a partial one. The shift moves the 256-byte cycle on by one every 512 bytes.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += char(i * 31 + (i >> 9));  // spans several blocks
  WriteFile(dir / "big.bin", content);
  WriteFile(dir / "empty", "");

  std::uint64_t size = 1;
  GUID digest = Md5OfFile(W(dir / "big.bin"), &size);
  EXPECT_EQ(GuidToHexText(digest), Md5sum(dir / "big.bin"));
  EXPECT_EQ(size, content.size());
  EXPECT_TRUE(GuidEquals(digest, Md5OfBuffer(content)));

  ASSERT_TRUE(Md5OfFile(W(dir / "empty"), FILE_SHARE_READ, digest, &size));
  EXPECT_EQ(GuidToHexText(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(size, 0u);

  size = 7;
  EXPECT_FALSE(Md5OfFile(W(dir / "missing"), FILE_SHARE_READ, digest, &size));
  EXPECT_TRUE(IsGuidNull(digest));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(Md5OfFile(W(dir.path()), FILE_SHARE_READ, digest, &size));  // a folder has no contents
  // No writer opens this pipe, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(Md5OfFile(W(dir / "pipe"), FILE_SHARE_READ, digest, &size));  // returns instead of waiting

  plat::UniqueFd fd(::open((dir / "empty").c_str(), O_RDONLY));
  ASSERT_TRUE(Md5OfOpenFile(fd.Get(), digest, &size));
  EXPECT_EQ(GuidToHexText(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(Md5OfOpenFile(-1, digest, &size));
}

TEST(WholeFiles, ReadWithLimitsAndWrite) {
  TempDir dir;
  WriteFile(dir / "four", "abcd");
  WriteFile(dir / "hundred", std::string(100, 'x'));
  ByteBuffer buf;
  ASSERT_TRUE(ReadFileContents(buf, W(dir / "four"), 10));
  EXPECT_EQ(buf.size(), 4u);
  // The limit is a cap, not a condition: a longer file still succeeds and yields its first 10
  // bytes.
  ASSERT_TRUE(ReadFileContents(buf, W(dir / "hundred"), 10));
  EXPECT_EQ(buf.size(), 10u);
  ASSERT_TRUE(ReadFileContents(buf, W(dir / "hundred")));
  EXPECT_EQ(buf.size(), 100u);
  EXPECT_FALSE(ReadFileContents(buf, W(dir / "missing")));
  EXPECT_TRUE(buf.empty());

  plat::UniqueFd fd(::open((dir / "four").c_str(), O_RDONLY));
  // Reading starts at the descriptor's current offset, so skipping one byte of "abcd" leaves
  // "bcd".
  ASSERT_EQ(::lseek(fd.Get(), 1, SEEK_SET), 1);
  ASSERT_TRUE(ReadHandleContents(buf, fd.Get()));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "bcd");

  // The size fstat reports says nothing for /proc files and pipes: they are read to their end.
  ASSERT_TRUE(ReadFileContents(buf, L"/proc/self/status"));
  EXPECT_NE(std::string(buf.begin(), buf.end()).find("Name:"), std::string::npos);
  ASSERT_TRUE(ReadFileContents(buf, L"/proc/self/status", 5));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "Name:");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  // A pipe reports its end only once the write end is closed, so that had to happen before this
  // read.
  ASSERT_TRUE(ReadHandleContents(buf, fds[0]));
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "piped");
  EXPECT_FALSE(ReadFileContents(buf, L"/dev/zero"));  // not a regular file: refused, never read for ever

  // Writing an empty buffer must truncate the file, which held "abcd".
  ASSERT_TRUE(WriteBufferToFile(ByteBuffer{}, W(dir / "four")));
  EXPECT_EQ(ReadFile(dir / "four"), "");
  ASSERT_TRUE(WriteBufferToFile(ByteBuffer{'h', 'i'}, W(dir / "new")));
  EXPECT_EQ(ReadFile(dir / "new"), "hi");
  EXPECT_FALSE(WriteBufferToFile(ByteBuffer{'h'}, W(dir / "no/such/file")));
}
