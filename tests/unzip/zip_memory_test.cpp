// Tests of unpacking a per-file archive from memory: archives written here from
// the record layout alone (stored and deflated, then damaged one field at a
// time), each with the result it must give.
#include "unzip/zip_memory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Zip records are little-endian, so the low byte goes first; bits above the low 16 are dropped,
// which lets Put32 pass its high half shifted down.
void Put16(Bytes* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(Bytes* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
// The inner crc32 call with Z_NULL returns the start value that the outer call continues from.
// Archive writes this value into the headers and the test compares the unpacked bytes against it.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0),
                                       reinterpret_cast<const Bytef*>(bytes.data()),
                                       static_cast<uInt>(bytes.size())));
}
Bytes Deflate(const std::string& bytes) {
  // Negative window bits make zlib write a raw deflate stream, without the zlib header and
  // trailer, which is the form a zip entry holds.
  z_stream zlib{};
  deflateInit2(&zlib, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream. With a buffer of at least that size, one deflate
  // call with Z_FINISH completes the stream, so no loop is needed.
  Bytes out(deflateBound(&zlib, static_cast<uLong>(bytes.size())) + 16);
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zlib.avail_in = static_cast<uInt>(bytes.size());
  zlib.next_out = out.data();
  zlib.avail_out = static_cast<uInt>(out.size());
  deflate(&zlib, Z_FINISH);
  // Trims the buffer from its upper bound to the bytes really written; the leftover zeros would
  // otherwise count as compressed data.
  out.resize(zlib.total_out);
  deflateEnd(&zlib);
  return out;
}

// One entry as written; the fields may be set to lie.
struct Member {
  std::string name;
  std::string content;
  // The cases fill these fields by position, so their order matters: {"file.bin", text, 8, 0,
  // 1234} sets method 8, no flags and CRC 1234.
  uint16_t method = 8;
  uint16_t flags = 0;
  // 64 bits wide so that -1 stays apart from each 32-bit value a case may want to write.
  int64_t crc = -1;                // -1: the content's
  int64_t uncompressed_size = -1;  // -1: the content's
};

// Builds the archive in one pass: each member's local header, name and data go to out while its
// central record collects in directory, which is appended after the last member and followed by
// the end record. A false CRC or uncompressed size goes into both headers alike, so the two agree
// with each other and only the data contradicts them. The compressed size is the true one.
Bytes Archive(const std::vector<Member>& members, const std::string& comment = "") {
  Bytes out;
  Bytes directory;
  for (const Member& m : members) {
    // Only method 8 is compressed; any other number, such as 12, gets the content as it is under
    // that method number.
    const Bytes data =
        m.method == 8 ? Deflate(m.content) : Bytes(m.content.begin(), m.content.end());
    const uint32_t crc = m.crc < 0 ? Crc(m.content) : static_cast<uint32_t>(m.crc);
    const uint32_t size = m.uncompressed_size < 0 ? static_cast<uint32_t>(m.content.size())
                                                  : static_cast<uint32_t>(m.uncompressed_size);
    // Taken before the local header is written, because the central record must point at the
    // header's first byte. The first member is at 0; with an 8-letter name and n data bytes, the
    // next is at 30 + 8 + n.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(&out, 0x04034B50);
    Put16(&out, 20);
    Put16(&out, m.flags);
    Put16(&out, m.method);
    Put32(&out, 0);
    Put32(&out, crc);
    Put32(&out, static_cast<uint32_t>(data.size()));
    Put32(&out, size);
    Put16(&out, static_cast<uint32_t>(m.name.size()));
    Put16(&out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), data.begin(), data.end());

    Put32(&directory, 0x02014B50);
    Put16(&directory, 20);
    Put16(&directory, 20);
    Put16(&directory, m.flags);
    Put16(&directory, m.method);
    Put32(&directory, 0);
    Put32(&directory, crc);
    Put32(&directory, static_cast<uint32_t>(data.size()));
    Put32(&directory, size);
    Put16(&directory, static_cast<uint32_t>(m.name.size()));
    Put16(&directory, 0);
    Put16(&directory, 0);
    Put16(&directory, 0);
    Put16(&directory, 0);
    Put32(&directory, 0);
    Put32(&directory, offset);
    directory.insert(directory.end(), m.name.begin(), m.name.end());
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  Put32(&out, 0x06054B50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(members.size()));
  Put16(&out, static_cast<uint32_t>(members.size()));
  Put32(&out, static_cast<uint32_t>(directory.size()));
  Put32(&out, directory_offset);
  Put16(&out, static_cast<uint32_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

// Numbered rows that repeat after 97, cut to exactly size bytes, so the last row may be
// incomplete. The same size gives the same text on each run.
std::string Text(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "row " + std::to_string(i % 97) + "\n";
  text.resize(size);
  return text;
}

struct Case {
  const char* what;
  Bytes archive;
  // Largest unpacked size allowed: a cap of 70000 admits the 70000-byte text, 69999 refuses it.
  uint64_t cap;
  MemoryUnzip expected;
  std::string content;  // expected bytes on kOk
};

// Tests that every archive of the table gives its result, and on success
// exactly the member's bytes and their CRC-32.
TEST(ZipMemoryTest, ArchivesGiveTheirResults) {
  const std::string text = Text(70000);
  Bytes cut = Archive({{"file.bin", text}});
  // The directory and the end record are at the back, so the half that is kept has neither.
  cut.resize(cut.size() / 2);
  Bytes bad_end = Archive({{"file.bin", text}});
  // Without a comment the last two bytes are the comment length and the four before them the
  // directory offset, so this flips the offset's low byte.
  bad_end[bad_end.size() - 6] ^= 0xFF;  // directory offset past the end record
  Bytes bad_data = Archive({{"file.bin", text}});
  // The data starts at 30 + 8 = 38, so this is its 23rd byte; the headers stay intact.
  bad_data[60] ^= 0x55;  // inside the deflate data
  const std::vector<Case> cases = {
      {"deflated", Archive({{"file.bin", text}}), UINT64_MAX, MemoryUnzip::kOk, text},
      {"stored", Archive({{"file.bin", text, 0}}), UINT64_MAX, MemoryUnzip::kOk, text},
      {"empty file, stored", Archive({{"file.bin", "", 0}}), UINT64_MAX, MemoryUnzip::kOk, ""},
      {"empty file, deflated", Archive({{"file.bin", ""}}), UINT64_MAX, MemoryUnzip::kOk, ""},
      {"name in another case, beside others",
       Archive({{"readme.txt", "x"}, {"dir/file.bin", "y"}, {"FILE.BIN", text}}), UINT64_MAX,
       MemoryUnzip::kOk, text},
      {"archive comment", Archive({{"file.bin", "abc"}}, std::string(1000, 'c')), UINT64_MAX,
       MemoryUnzip::kOk, "abc"},
      {"cap equal to the size", Archive({{"file.bin", text}}), text.size(), MemoryUnzip::kOk, text},
      {"only in a folder", Archive({{"dir/file.bin", text}}), UINT64_MAX, MemoryUnzip::kNoSuchEntry,
       ""},
      {"no entries", Archive({}), UINT64_MAX, MemoryUnzip::kNoSuchEntry, ""},
      {"not an archive", Bytes(100, 7), UINT64_MAX, MemoryUnzip::kNotAnArchive, ""},
      {"nothing", Bytes(), UINT64_MAX, MemoryUnzip::kNotAnArchive, ""},
      {"cut in half", cut, UINT64_MAX, MemoryUnzip::kNotAnArchive, ""},
      {"directory offset wrong", bad_end, UINT64_MAX, MemoryUnzip::kNotAnArchive, ""},
      {"over the cap", Archive({{"file.bin", text}}), text.size() - 1, MemoryUnzip::kEntryFailed,
       ""},
      {"wrong CRC", Archive({{"file.bin", text, 8, 0, 1234}}), UINT64_MAX,
       MemoryUnzip::kEntryFailed, ""},
      {"header says less", Archive({{"file.bin", text, 8, 0, -1, 100}}), UINT64_MAX,
       MemoryUnzip::kEntryFailed, ""},
      {"header says more", Archive({{"file.bin", text, 8, 0, -1, 80000}}), UINT64_MAX,
       MemoryUnzip::kEntryFailed, ""},
      {"stored, sizes differ", Archive({{"file.bin", text, 0, 0, -1, 100}}), UINT64_MAX,
       MemoryUnzip::kEntryFailed, ""},
      {"encrypted", Archive({{"file.bin", text, 8, 1}}), UINT64_MAX, MemoryUnzip::kEntryFailed, ""},
      {"unknown method", Archive({{"file.bin", text, 12}}), UINT64_MAX, MemoryUnzip::kEntryFailed,
       ""},
      {"damaged data", bad_data, UINT64_MAX, MemoryUnzip::kEntryFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with three stale bytes, so the checks below also prove that the call replaces them on
    // success and clears them on failure.
    std::vector<uint8_t> out(3, 1);
    uint32_t crc = 0;
    EXPECT_EQ(UnzipFileFromMemory(c.archive.data(), c.archive.size(), Library::String(L"file.bin"),
                                  c.cap, &out, &crc),
              c.expected);
    if (c.expected == MemoryUnzip::kOk) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.content);
      EXPECT_EQ(crc, Crc(c.content));
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

// Tests that a local header placed past the end of the bytes, or data that
// runs past them, is refused without reading outside the buffer.
TEST(ZipMemoryTest, OffsetsOutsideTheBytesAreRefused) {
  Bytes archive = Archive({{"file.bin", Text(5000)}});
  // The central record's local-header offset is its last four bytes before the
  // name (46 - 4 = 42 bytes into the record).
  const size_t end = archive.size() - 22;
  // The single central record ends where the end record begins: 46 fixed bytes plus the 8 letters
  // of "file.bin". Another name length or a second member would need other numbers here.
  const size_t central = end - (46 + 8);
  Bytes far = archive;
  // The offset was 0, so changing its lowest and highest byte makes it 0x7F0000F0.
  far[central + 42] = 0xF0;
  far[central + 45] = 0x7F;
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  EXPECT_EQ(UnzipFileFromMemory(far.data(), far.size(), Library::String(L"file.bin"), UINT64_MAX,
                                &out, &crc),
            MemoryUnzip::kEntryFailed);
  Bytes long_data = archive;
  // The compressed size takes bytes 20 to 23 of the record, so this is its highest byte. Only the
  // central record is changed; the local header keeps the true size.
  long_data[central + 23] = 0x7F;  // compressed size far past the bytes
  EXPECT_EQ(UnzipFileFromMemory(long_data.data(), long_data.size(), Library::String(L"file.bin"),
                                UINT64_MAX, &out, &crc),
            MemoryUnzip::kEntryFailed);
}

}  // namespace
