// The walk that vets a DICOM file's declared lengths before GDCM sees it: well-formed files of
// every layout pass, and each kind of length that could make GDCM allocate more than the file
// holds is refused with its element named.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dicom_structure.h"

namespace ulvane::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The DICOM length that means "read on until the delimiter". Element takes its length as a 64-bit
// signed number so that this value stays positive and is not mistaken for the -1 that means "left
// out".
constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;

// 0x0028 becomes 28 00 in little endian and 00 28 in big endian.
void Put16(Bytes& out, std::uint16_t value, bool bigEndian) {
  if (bigEndian) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  } else {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
}

// The halves are ordered here and the bytes within each half by Put16, so both must follow the
// same flag: 0x01000000 becomes 01 00 00 00 in big endian and 00 00 00 01 in little endian.
void Put32(Bytes& out, std::uint32_t value, bool bigEndian) {
  Put16(out, static_cast<std::uint16_t>(bigEndian ? value >> 16 : value), bigEndian);
  Put16(out, static_cast<std::uint16_t>(bigEndian ? value : value >> 16), bigEndian);
}

// The left side is taken by value, so the files below can be chained from temporaries without
// changing the named pieces they reuse.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Adds neither a terminator nor padding: "1.2" gives three bytes, an odd length that the walk has
// to accept.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An element with the given VR ("" for implicit) whose declared length is `length`, or the
// value's size when `length` is left out.
Bytes Element(std::uint16_t group, std::uint16_t element, const std::string& vr, const Bytes& value,
              std::int64_t length = -1, bool bigEndian = false) {
  // The declared length is independent of the bytes really written, which is how the faulty files
  // are made: Pixels(16) with 0xFFFFFFF0 declares 4294967280 bytes and supplies 32.
  const auto declared =
      static_cast<std::uint32_t>(length < 0 ? static_cast<std::int64_t>(value.size()) : length);
  Bytes out;
  Put16(out, group, bigEndian);
  Put16(out, element, bigEndian);
  // Implicit form: the 4-byte tag is followed directly by a 32-bit length, an 8-byte header in
  // all.
  if (vr.empty()) {
    Put32(out, declared, bigEndian);
  } else {
    out.push_back(static_cast<std::uint8_t>(vr[0]));
    out.push_back(static_cast<std::uint8_t>(vr[1]));
    // In explicit form these VRs carry two reserved bytes and a 32-bit length, a 12-byte header;
    // the others have a 16-bit length and an 8-byte header. A name missing here would shift the
    // bytes after it.
    static const std::string kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                        "SV", "UC", "UN", "UR", "UT", "UV"};
    bool isLong = false;
    for (const auto& name : kLong) isLong = isLong || name == vr;
    if (isLong) {
      Put16(out, 0, bigEndian);
      Put32(out, declared, bigEndian);
    } else {
      // Keeps the low 16 bits, so a short VR can declare at most 65535 bytes; a case that needs a
      // larger length must use a long VR such as OB or UT.
      Put16(out, static_cast<std::uint16_t>(declared), bigEndian);
    }
  }
  // The value is appended as given, never byte-swapped: big-endian cases must order their own
  // numbers, as {0, 4} does for 4.
  return out + value;
}

// Item, item delimiter and sequence delimiter: never a VR.
Bytes Marker(std::uint16_t element, std::uint32_t length, bool bigEndian = false) {
  // Eight bytes in explicit files too: an item of length 6 is FE FF 00 E0 06 00 00 00.
  Bytes out;
  Put16(out, 0xFFFE, bigEndian);
  Put16(out, element, bigEndian);
  Put32(out, length, bigEndian);
  return out;
}
// The length counts the content without the item's own header: 20 bytes of content give a 28-byte
// item that declares 20.
Bytes ItemOf(const Bytes& content) {
  return Marker(0xE000, static_cast<std::uint32_t>(content.size())) + content;
}
// Here the end is marked by a delimiter instead, so 20 bytes of content take 36: 8 for the header
// and 8 for the delimiter.
Bytes UndefinedItemOf(const Bytes& content) {
  return Marker(0xE000, kUndefined) + content + Marker(0xE00D, 0);
}
Bytes SequenceEnd() { return Marker(0xE0DD, 0); }

// Preamble, "DICM" and the file meta information naming the transfer syntax.
Bytes Part10(const std::string& transferSyntax) {
  // The file meta information is explicit little endian whatever syntax it names, so no call here
  // passes the byte-order flag; a big-endian data set starts only after it.
  Bytes out(128, 0);
  out = out + Text("DICM");
  std::string uid = transferSyntax;
  // UIDs are padded to an even length with a zero byte: the 19 characters of kExplicitLittle are
  // stored as 20.
  if (uid.size() % 2) uid.push_back('\0');
  const Bytes meta =
      Element(0x0002, 0x0001, "OB", {0, 1}) + Element(0x0002, 0x0010, "UI", Text(uid));
  Bytes length;
  // The group length counts the bytes after its own element. For kExplicitLittle that is 14 for
  // the OB element plus 28 for the UID element, 42 in total.
  Put32(length, static_cast<std::uint32_t>(meta.size()), false);
  return out + Element(0x0002, 0x0000, "UL", length) + meta;
}

// Drops the 128 preamble bytes and the 4 of "DICM"; the file must hold at least those 132.
Bytes WithoutPreamble(const Bytes& file) { return Bytes(file.begin() + 132, file.end()); }

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
// With this syntax everything after the meta information is one compressed stream, so its cases
// wrap the whole data set in Deflate.
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
// The data set itself stays explicit little endian; just the pixel data is split into fragments.
constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";

// Counts 16-bit samples, not bytes: Pixels(16) is 32 bytes, the number that the expected messages
// quote.
Bytes Pixels(std::size_t count) { return Bytes(count * 2, 0x5A); }

Bytes Deflate(const Bytes& data) {
  z_stream stream{};
  // Negative window bits make zlib write a raw deflate stream without its header and checksum, the
  // form the deflated transfer syntax uses.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so the single call with Z_FINISH below can
  // complete the stream.
  Bytes out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts off the unused room; otherwise the file would end in zero bytes that do not belong to the
  // stream.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Sequences nested `levels` deep, each of undefined length holding one undefined-length item.
Bytes Nested(int levels, const Bytes& innermost) {
  // Built from the inside out: every level wraps the previous bytes and adds 36 (12 for the
  // sequence header, 8 for the item, 8 for each delimiter). Two levels around 20 bytes give 92,
  // and zero levels return the innermost bytes unchanged.
  Bytes content = innermost;
  for (int i = 0; i < levels; ++i) {
    content = Element(0x0008, 0x1115, "SQ", UndefinedItemOf(content) + SequenceEnd(), kUndefined);
  }
  return content;
}

// One file and the verdict expected for it; the name appears in the trace of a failing check.
struct Case {
  const char* name;
  Bytes file;
  const char* fault;  // expected part of the reason; null: the file passes
};

// Builds the table that both tests use. A case with a null fault is also cut at every possible
// size by the truncation test, so passing files should stay small. Expected reasons quote exact
// byte counts, so a change to a shared piece below can change the numbers in several cases.
std::vector<Case> Cases() {
  // Two elements of 10 bytes each, 8 of header and 2 of value, so 20 in all.
  const Bytes rows = Element(0x0028, 0x0010, "US", {4, 0}) + Element(0x0028, 0x0011, "US", {4, 0});
  // The same 20 bytes in size, but with a 32-bit length where the explicit form has VR and 16-bit
  // length.
  const Bytes implicitRows =
      Element(0x0028, 0x0010, "", {4, 0}) + Element(0x0028, 0x0011, "", {4, 0});
  // Holds one item closed by a delimiter and one with a declared length, so a single sequence
  // exercises both ways an item can end.
  const Bytes sequence =
      Element(0x0008, 0x1140, "SQ",
              UndefinedItemOf(Element(0x0008, 0x1150, "UI", Text("1.2"))) +
                  ItemOf(Element(0x0008, 0x1155, "UI", Text("1.3"))) + SequenceEnd(),
              kUndefined);
  // The empty first item is the offset table that opens encapsulated pixel data; two fragments of
  // 6 and 4 bytes follow. The sequence delimiter is left out on purpose, because one passing case
  // ends without it.
  const Bytes fragments =
      Marker(0xE000, 0) + Marker(0xE000, 6) + Bytes(6, 1) + Marker(0xE000, 4) + Bytes(4, 2);
  const Bytes explicitBody = Element(0x0008, 0x0060, "CS", Text("PX")) + sequence + rows;
  // "Remain" counts up to the end of the innermost enclosing value, not of the file. In the item
  // longer than its sequence, the sequence value has 28 bytes and the item header takes 8, so 20
  // remain. Pixel description faults also show the values assumed for absent elements: 12 bits
  // stored without a high bit is reported as high bit 11, and 16 allocated without a stored count
  // as 16 stored.
  return {
      // Files GDCM must go on to read.
      {"explicit little endian with sequences",
       Part10(kExplicitLittle) + explicitBody + Element(0x7FE0, 0x0010, "OW", Pixels(16)), nullptr},
      {"implicit little endian",
       Part10(kImplicitLittle) + Element(0x0008, 0x0060, "", Text("PX")) +
           Element(0x0008, 0x1140, "",
                   UndefinedItemOf(Element(0x0008, 0x1150, "", Text("1.2"))) + SequenceEnd(),
                   kUndefined) +
           Element(0x0028, 0x3000, "", ItemOf(Element(0x0028, 0x3006, "", Pixels(4)))) +
           implicitRows + Element(0x7FE0, 0x0010, "", Pixels(16)),
       nullptr},
      {"explicit big endian",
       Part10(kExplicitBig) + Element(0x0008, 0x0060, "CS", Text("PX"), -1, true) +
           Element(0x0028, 0x0010, "US", {0, 4}, -1, true) +
           Element(0x7FE0, 0x0010, "OW", Pixels(16), -1, true),
       nullptr},
      {"encapsulated pixel data",
       Part10(kJpegLossless) + rows +
           Element(0x7FE0, 0x0010, "OB", fragments + SequenceEnd(), kUndefined),
       nullptr},
      {"encapsulated pixel data cut before its delimiter",
       Part10(kJpegLossless) + rows + Element(0x7FE0, 0x0010, "OB", fragments, kUndefined),
       nullptr},
      {"unknown VR of undefined length holding implicit items",
       Part10(kExplicitLittle) +
           Element(0x0009, 0x1010, "UN",
                   UndefinedItemOf(Element(0x0009, 0x1011, "", Pixels(3))) + SequenceEnd(),
                   kUndefined) +
           rows,
       nullptr},
      {"meta information without preamble", WithoutPreamble(Part10(kExplicitLittle)) + explicitBody,
       nullptr},
      {"ACR-NEMA recognition code",
       Part10(kExplicitLittle) + Element(0x0008, 0x0010, "LO", Text("ACR-NEMA 2.0")) + rows,
       nullptr},
      {"sequences nested to the limit", Part10(kExplicitLittle) + Nested(kMaxDicomNesting, rows),
       nullptr},
      {"deflated data set",
       Part10(kDeflated) + Deflate(explicitBody + Element(0x7FE0, 0x0010, "OW", Pixels(16))),
       nullptr},
      {"trailing bytes too few for a header", Part10(kExplicitLittle) + rows + Bytes{1, 2, 3},
       nullptr},

      // Files GDCM would trust into a huge allocation, or that cannot be walked safely.
      {"pixel data longer than the file",
       Part10(kExplicitLittle) + rows + Element(0x7FE0, 0x0010, "OW", Pixels(16), 0xFFFFFFF0),
       "(7FE0,0010) declares 4294967280 bytes, but only 32 remain"},
      {"implicit element longer than the file",
       Part10(kImplicitLittle) + Element(0x0010, 0x0010, "", Text("AB"), 0x7FFFFFFE),
       "(0010,0010) declares 2147483646 bytes"},
      {"short-VR element longer than the file",
       Part10(kExplicitLittle) + Element(0x0010, 0x0010, "PN", Text("AB"), 40),
       "(0010,0010) declares 40 bytes, but only 2 remain"},
      {"explicit element without a valid VR",
       Part10(kExplicitLittle) + rows + Element(0x0011, 0x0010, "", Text("AB")),
       "(0011,0010) has no valid value representation"},
      {"header cut after its tag",
       Part10(kExplicitLittle) + rows + Bytes{0x10, 0x00, 0x10, 0x00, 'P'},
       "ends inside an element header"},
      {"item ending inside an element header",
       Part10(kExplicitLittle) + Element(0x0008, 0x1140, "SQ", ItemOf(rows + Bytes{1, 2})),
       "ends inside an element header"},
      {"big-endian element longer than the file",
       Part10(kExplicitBig) + Element(0x0010, 0x0010, "UT", Text("AB"), 0x01000000, true),
       "(0010,0010) declares 16777216 bytes"},
      {"meta element longer than the file",
       Bytes(128, 0) + Text("DICM") + Element(0x0002, 0x0010, "UI", Text("1.2"), 0xFFFF),
       "(0002,0010) declares 65535 bytes"},
      {"element in an item running past the item",
       Part10(kExplicitLittle) +
           Element(0x0008, 0x1140, "SQ",
                   ItemOf(Element(0x0008, 0x1150, "UI", Text("1.2"), 8)) +
                       Element(0x0008, 0x1155, "UI", Text("1.3")) + SequenceEnd(),
                   kUndefined),
       "(0008,1150) declares 8 bytes, but only 3 remain"},
      {"element in an undefined-length item longer than the file",
       Part10(kExplicitLittle) + Element(0x0008, 0x1140, "SQ",
                                         Marker(0xE000, kUndefined) +
                                             Element(0x0008, 0x1150, "OB", Text("1."), 0xFFFFFF00),
                                         kUndefined),
       "(0008,1150) declares 4294967040 bytes"},
      {"item longer than its sequence",
       Part10(kExplicitLittle) + Element(0x0008, 0x1140, "SQ", Marker(0xE000, 100) + rows),
       "(FFFE,E000) declares 100 bytes, but only 20 remain"},
      {"defined-length sequence longer than the file",
       Part10(kExplicitLittle) + Element(0x0008, 0x1140, "SQ", ItemOf(rows), 0xFFFFFFF0),
       "(0008,1140) declares 4294967280 bytes"},
      {"implicit sequence value with a huge element inside",
       Part10(kImplicitLittle) +
           Element(0x0028, 0x3000, "", ItemOf(Element(0x0028, 0x3006, "", Pixels(2), 0xFFFFFFF0))),
       "(0028,3006) declares 4294967280 bytes, but only 4 remain"},
      {"data set without meta information",
       explicitBody + Element(0x7FE0, 0x0010, "OW", Pixels(16)), "no file meta information"},
      {"empty file", {}, "no file meta information"},
      {"meta information without a data set", Part10(kExplicitLittle), "no data set"},
      {"fragment longer than the file",
       Part10(kJpegLossless) + rows +
           Element(0x7FE0, 0x0010, "OB",
                   Marker(0xE000, 0) + Marker(0xE000, 0xFFFFFFF0) + Bytes(8, 1), kUndefined),
       "(7FE0,0010) declares 4294967280 bytes, but only 8 remain"},
      {"fragment of undefined length",
       Part10(kJpegLossless) + rows +
           Element(0x7FE0, 0x0010, "OB", Marker(0xE000, kUndefined) + Bytes(8, 1), kUndefined),
       "fragment of undefined length"},
      {"something other than a fragment in encapsulated pixel data",
       Part10(kJpegLossless) + rows +
           Element(0x7FE0, 0x0010, "OB",
                   Marker(0xE000, 0) + Element(0x0008, 0x0060, "CS", Text("PX")), kUndefined),
       "holds (0008,0060) where a fragment belongs"},
      {"something other than an item in a sequence",
       Part10(kExplicitLittle) + Element(0x0008, 0x1140, "SQ", rows + SequenceEnd(), kUndefined),
       "sequence (0008,1140) holds (0028,0010) where an item belongs"},
      {"samples per pixel that the standard does not know",
       Part10(kExplicitLittle) + Element(0x0028, 0x0002, "US", {5, 0}) + rows,
       "samples per pixel 5 is not valid"},
      {"more bits stored than allocated",
       Part10(kExplicitLittle) + Element(0x0028, 0x0100, "US", {8, 0}) +
           Element(0x0028, 0x0101, "US", {12, 0}),
       "8 bits allocated, 12 stored, high bit 11"},
      {"high bit beyond the allocated bits",
       Part10(kImplicitLittle) + Element(0x0028, 0x0100, "", {16, 0}) +
           Element(0x0028, 0x0102, "", {16, 0}),
       "16 bits allocated, 16 stored, high bit 16"},
      {"bits allocated that is not one value",
       Part10(kExplicitLittle) + Element(0x0028, 0x0100, "US", {16, 0, 16, 0}),
       "(0028,0100) holds 4 bytes where one 16-bit value belongs"},
      {"icon with an invalid pixel description",
       Part10(kExplicitLittle) + rows +
           Element(0x0088, 0x0200, "SQ", ItemOf(Element(0x0028, 0x0002, "US", {9, 0}))),
       "samples per pixel 9 is not valid"},
      {"recognition code of no known format",
       Part10(kExplicitLittle) + Element(0x0008, 0x0010, "LO", Text("1.2.826.")) + rows,
       "Recognition Code (0008,0010) names no known format"},
      {"sequence delimiter with a length",
       Part10(kJpegLossless) + rows +
           Element(0x7FE0, 0x0010, "OB", fragments + Marker(0xE0DD, 0xFE000000), kUndefined),
       "delimiter (FFFE,E0DD) declares 4261412864 bytes"},
      {"item delimiter with a length",
       Part10(kExplicitLittle) +
           Element(0x0008, 0x1140, "SQ",
                   Marker(0xE000, kUndefined) + rows + Marker(0xE00D, 0x7FFFFFFF) + SequenceEnd(),
                   kUndefined),
       "delimiter (FFFE,E00D) declares 2147483647 bytes"},
      {"sequences nested too deep", Part10(kExplicitLittle) + Nested(kMaxDicomNesting + 1, rows),
       "nested more than 32 deep"},
      {"deflated data set with a huge element",
       Part10(kDeflated) + Deflate(rows + Element(0x7FE0, 0x0010, "OW", Pixels(4), 0xFFFFFFF0)),
       "(7FE0,0010) declares 4294967280 bytes"},
      {"deflated data set that is not deflate", Part10(kDeflated) + Bytes(16, 0xFF),
       "deflated DICOM data set is damaged"},
  };
}

// Passing cases guard against a walk that refuses too much, the others against one that lets a bad
// length through or blames the wrong element.
TEST(DicomStructure, RefusesExactlyTheFilesWithUntrustworthyLengths) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const auto fault = FindDicomStructureFault(c.file);
    if (c.fault == nullptr) {
      // The message is evaluated only when the check fails, and then the optional holds a value to
      // dereference.
      EXPECT_FALSE(fault.has_value()) << *fault;
    } else {
      // Must be an ASSERT: the next line dereferences the optional. It ends the whole test, so
      // later cases do not run after such a failure.
      ASSERT_TRUE(fault.has_value());
      // Compares a part of the reason, so wording around the tag and the numbers may change
      // freely.
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
}

// Every cut of a well-formed file is walked without reading past its end (the sanitizers
// watch the reads); a cut only ever shortens the last element or header, or leaves no data
// set, so the walk refuses at most that.
TEST(DicomStructure, EveryTruncationStaysInsideTheFile) {
  for (const Case& c : Cases()) {
    // Files with a fault of their own are skipped, since their cuts could be refused for reasons
    // outside the list below.
    if (c.fault != nullptr) continue;
    SCOPED_TRACE(c.name);
    // Runs from the empty file to one byte short of the whole; the complete file is covered by the
    // test above.
    for (std::size_t size = 0; size < c.file.size(); ++size) {
      // Each cut gets its own buffer of just that length. Passing a shorter view of the full file
      // would let a read past the cut land in valid memory and go unnoticed.
      const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
      const auto fault = FindDicomStructureFault(cut);
      // No fault is a valid answer too, for example when the cut falls exactly between two
      // elements.
      if (fault) {
        // Losing the last byte of 32 bytes of pixel data leaves 31 for a declared 32, the "remain"
        // kind. The damaged-deflate reason is not in this list, so a compressed data set that
        // merely stops early has to pass or give one of these four.
        EXPECT_TRUE(fault->find("remain") != std::string::npos ||
                    fault->find("ends inside an element header") != std::string::npos ||
                    fault->find("no data set") != std::string::npos ||
                    fault->find("no file meta information") != std::string::npos)
            << size << ": " << *fault;
      }
    }
  }
}

}  // namespace
}  // namespace ulvane::tool
