#include "dicom_structure.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ulvane::tool {

namespace {

constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr std::uint16_t kDelimiterGroup = 0xFFFE;
constexpr std::uint16_t kItem = 0xE000;
constexpr std::uint16_t kItemDelimiter = 0xE00D;
constexpr std::uint16_t kSequenceDelimiter = 0xE0DD;

struct Syntax {
  bool explicitVr = true;
  bool bigEndian = false;
};

struct Tag {
  std::uint16_t group = 0;
  std::uint16_t element = 0;
  bool operator==(const Tag&) const = default;
};

constexpr Tag kPixelData{0x7FE0, 0x0010};

// The two-letter value representations, and which of them carry a 32-bit length after two
// reserved bytes in explicit VR.
struct VrInfo {
  char name[3];
  bool longLength;
};
constexpr std::array<VrInfo, 34> kVrs = {{
    {"AE", false}, {"AS", false}, {"AT", false}, {"CS", false}, {"DA", false}, {"DS", false},
    {"DT", false}, {"FD", false}, {"FL", false}, {"IS", false}, {"LO", false}, {"LT", false},
    {"OB", true},  {"OD", true},  {"OF", true},  {"OL", true},  {"OV", true},  {"OW", true},
    {"PN", false}, {"SH", false}, {"SL", false}, {"SQ", true},  {"SS", false}, {"ST", false},
    {"SV", true},  {"TM", false}, {"UC", true},  {"UI", false}, {"UL", false}, {"UN", true},
    {"UR", true},  {"US", false}, {"UT", true},  {"UV", true},
}};

const VrInfo* FindVr(const std::uint8_t* bytes) {
  for (const VrInfo& vr : kVrs) {
    if (bytes[0] == static_cast<std::uint8_t>(vr.name[0]) &&
        bytes[1] == static_cast<std::uint8_t>(vr.name[1])) {
      return &vr;
    }
  }
  return nullptr;
}

std::string TagText(Tag tag) {
  char text[16];
  std::snprintf(text, sizeof text, "(%04X,%04X)", tag.group, tag.element);
  return text;
}

// A refusal; thrown out of the walk, caught at the top.
struct Fault {
  std::string reason;
};

// One element's header as the syntax reads it.
struct Header {
  Tag tag;
  const VrInfo* vr = nullptr;  // null: implicit, or bytes that name no VR
  std::uint32_t length = 0;
  std::size_t size = 0;  // bytes of the header itself
};

class Walker {
 public:
  explicit Walker(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint16_t U16(std::size_t pos, bool bigEndian) const {
    const std::uint8_t* p = bytes_.data() + pos;
    return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                     : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t U32(std::size_t pos, bool bigEndian) const {
    const std::uint8_t* p = bytes_.data() + pos;
    return bigEndian ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                           std::uint32_t{p[2]} << 8 | p[3]
                     : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                           std::uint32_t{p[1]} << 8 | p[0];
  }
  std::size_t Size() const { return bytes_.size(); }
  const std::uint8_t* At(std::size_t pos) const { return bytes_.data() + pos; }

  // Bytes too few for a header where the walk expects one. At the end of the file GDCM stops
  // quietly before a tag it cannot read whole; a header cut after its tag trips its assertions.
  void CheckTail(std::size_t pos, std::size_t end, bool atFileEnd) const {
    if (pos == end || (atFileEnd && end == Size() && end - pos < 4)) return;
    throw Fault{"DICOM data ends inside an element header at byte " + std::to_string(pos)};
  }

  // Delimiters carry no value; GDCM allocates whatever length one declares all the same.
  static void CheckDelimiter(Tag tag, std::uint32_t length) {
    if (length != 0 && tag.group == kDelimiterGroup &&
        (tag.element == kItemDelimiter || tag.element == kSequenceDelimiter)) {
      throw Fault{"DICOM delimiter " + TagText(tag) + " declares " + std::to_string(length) +
                  " bytes where none belong"};
    }
  }

  // The header at `pos`, or nothing when [pos, end) is too short to hold it.
  std::optional<Header> ReadHeader(std::size_t pos, std::size_t end, Syntax syntax) const {
    if (end - pos < 8) return std::nullopt;
    Header header;
    header.tag = {U16(pos, syntax.bigEndian), U16(pos + 2, syntax.bigEndian)};
    header.size = 8;
    // Item and delimiter tags never carry a VR. An explicit element without one sends GDCM into
    // its guessing re-reads of the whole data set, whose lengths no single walk can vouch for.
    if (syntax.explicitVr && header.tag.group != kDelimiterGroup) {
      header.vr = FindVr(At(pos + 4));
      if (header.vr == nullptr) {
        throw Fault{"DICOM element " + TagText(header.tag) + " has no valid value representation"};
      }
    }
    if (header.vr == nullptr) {
      header.length = U32(pos + 4, syntax.bigEndian);
    } else if (header.vr->longLength) {
      if (end - pos < 12) return std::nullopt;
      header.length = U32(pos + 8, syntax.bigEndian);
      header.size = 12;
    } else {
      header.length = U16(pos + 6, syntax.bigEndian);
    }
    return header;
  }

  // A defined length must fit in what is left of its enclosing range.
  static void CheckFits(Tag tag, std::uint32_t length, std::size_t pos, std::size_t end) {
    if (length > end - pos) {
      throw Fault{"DICOM element " + TagText(tag) + " declares " + std::to_string(length) +
                  " bytes, but only " + std::to_string(end - pos) +
                  " remain; the file is damaged or truncated"};
    }
  }

  // Elements in [pos, end). With `untilItemDelimiter`, an item of undefined length: it ends
  // at its delimiter. Returns the position after the last element walked.
  std::size_t DataSet(std::size_t pos, std::size_t end, Syntax syntax, int depth,
                      bool untilItemDelimiter) const {
    PixelDescription pixels;
    pos = Elements(pos, end, syntax, depth, untilItemDelimiter, pixels);
    pixels.Check();
    return pos;
  }

  // What a data set (the image's, or an icon's) says of its samples. GDCM asserts on values
  // that break the standard's rules instead of refusing them.
  struct PixelDescription {
    std::optional<std::uint16_t> samplesPerPixel, bitsAllocated, bitsStored, highBit;

    void Note(const Walker& walker, const Header& header, std::size_t pos, Syntax syntax) {
      if (header.tag.group != 0x0028) return;
      std::optional<std::uint16_t>* field = nullptr;
      switch (header.tag.element) {
        case 0x0002:
          field = &samplesPerPixel;
          break;
        case 0x0100:
          field = &bitsAllocated;
          break;
        case 0x0101:
          field = &bitsStored;
          break;
        case 0x0102:
          field = &highBit;
          break;
        default:
          return;
      }
      if (header.length != 2) {
        throw Fault{"DICOM element " + TagText(header.tag) + " holds " +
                    std::to_string(header.length) + " bytes where one 16-bit value belongs"};
      }
      *field = walker.U16(pos, syntax.bigEndian);
    }

    void Check() const {
      if (samplesPerPixel && *samplesPerPixel != 1 && *samplesPerPixel != 3 &&
          *samplesPerPixel != 4) {
        throw Fault{"DICOM samples per pixel " + std::to_string(*samplesPerPixel) +
                    " is not valid (1, 3 or 4)"};
      }
      const int allocated = bitsAllocated.value_or(16);
      const int stored = bitsStored.value_or(static_cast<std::uint16_t>(allocated));
      const int high = highBit.value_or(static_cast<std::uint16_t>(stored - 1));
      if (allocated < 1 || allocated > 64 || stored < 1 || stored > allocated ||
          high < stored - 1 || high >= allocated) {
        throw Fault{"DICOM pixel description is inconsistent: " + std::to_string(allocated) +
                    " bits allocated, " + std::to_string(stored) + " stored, high bit " +
                    std::to_string(high)};
      }
    }
  };

  // The retired ACR-NEMA Recognition Code: GDCM asserts that it names one of the old formats.
  void CheckRecognitionCode(std::size_t pos, std::uint32_t length) const {
    const std::string code(reinterpret_cast<const char*>(At(pos)), length);
    for (const char* known : {"ACR-NEMA", "ACRNEMA", "MIPS 2.0"}) {
      if (code.rfind(known, 0) == 0) return;
    }
    throw Fault{"DICOM Recognition Code (0008,0010) names no known format"};
  }

  std::size_t Elements(std::size_t pos, std::size_t end, Syntax syntax, int depth,
                       bool untilItemDelimiter, PixelDescription& pixels) const {
    while (pos < end) {
      const auto header = ReadHeader(pos, end, syntax);
      if (!header) {
        CheckTail(pos, end, depth == 0);
        return end;
      }
      pos += header->size;
      CheckDelimiter(header->tag, header->length);
      if (header->tag.group == kDelimiterGroup) {
        if (header->tag.element == kItemDelimiter && untilItemDelimiter) return pos;
        if (header->tag.element == kSequenceDelimiter) {
          // A sequence delimiter where an item delimiter belongs also ends the item.
          if (untilItemDelimiter) return pos;
          continue;
        }
        if (header->tag.element == kItem) {
          pos = Item(header->tag, header->length, pos, end, syntax, depth + 1);
          continue;
        }
      }
      if (header->length != kUndefinedLength && header->length <= end - pos) {
        pixels.Note(*this, *header, pos, syntax);
        if (depth == 0 && header->tag == Tag{0x0008, 0x0010})
          CheckRecognitionCode(pos, header->length);
      }
      pos = Value(*header, pos, end, syntax, depth);
    }
    return pos;
  }

  // The value of an element whose header ended at `pos`; returns the position after it.
  std::size_t Value(const Header& header, std::size_t pos, std::size_t end, Syntax syntax,
                    int depth) const {
    const bool isSequence = header.vr != nullptr && std::strcmp(header.vr->name, "SQ") == 0;
    const bool isUnknown = header.vr != nullptr && std::strcmp(header.vr->name, "UN") == 0;
    // Unknown-VR sequences hold implicit VR little endian items.
    const Syntax inner = isUnknown ? Syntax{false, false} : syntax;
    if (header.length == kUndefinedLength) {
      if (header.tag == kPixelData && !isSequence) return Fragments(pos, end, syntax);
      return Items(header.tag, pos, end, inner, depth + 1, /*definedEnd=*/false,
                   /*speculative=*/false);
    }
    CheckFits(header.tag, header.length, pos, end);
    const std::size_t valueEnd = pos + header.length;
    if (isSequence) {
      Items(header.tag, pos, valueEnd, inner, depth + 1, true, false);
    } else if ((header.vr == nullptr || isUnknown) && header.length >= 8 &&
               U16(pos, inner.bigEndian) == kDelimiterGroup &&
               U16(pos + 2, inner.bigEndian) == kItem) {
      // Without a VR, a value that starts with an item may be a sequence; GDCM parses it as one
      // when the dictionary says so, so its lengths are checked too.
      Items(header.tag, pos, valueEnd, inner, depth + 1, true, true);
    }
    return valueEnd;
  }

  // The items of a sequence, up to `end` or its delimiter. A `speculative` sequence stops
  // quietly at anything that is not an item.
  std::size_t Items(Tag owner, std::size_t pos, std::size_t end, Syntax syntax, int depth,
                    bool definedEnd, bool speculative) const {
    if (depth > kMaxDicomNesting) {
      throw Fault{"DICOM sequences are nested more than " + std::to_string(kMaxDicomNesting) +
                  " deep"};
    }
    while (pos < end) {
      if (end - pos < 8) {
        CheckTail(pos, end, !definedEnd);
        return end;
      }
      const Tag tag{U16(pos, syntax.bigEndian), U16(pos + 2, syntax.bigEndian)};
      const std::uint32_t length = U32(pos + 4, syntax.bigEndian);
      CheckDelimiter(tag, length);
      if (tag == Tag{kDelimiterGroup, kSequenceDelimiter}) return pos + 8;
      if (tag != Tag{kDelimiterGroup, kItem}) {
        if (speculative) return definedEnd ? end : pos;
        throw Fault{"DICOM sequence " + TagText(owner) + " holds " + TagText(tag) +
                    " where an item belongs"};
      }
      pos = Item(tag, length, pos + 8, end, syntax, depth);
    }
    return pos;
  }

  std::size_t Item(Tag tag, std::uint32_t length, std::size_t pos, std::size_t end, Syntax syntax,
                   int depth) const {
    if (depth > kMaxDicomNesting) {
      throw Fault{"DICOM sequences are nested more than " + std::to_string(kMaxDicomNesting) +
                  " deep"};
    }
    if (length == kUndefinedLength) return DataSet(pos, end, syntax, depth, true);
    CheckFits(tag, length, pos, end);
    DataSet(pos, pos + length, syntax, depth, false);
    return pos + length;
  }

  // Encapsulated pixel data: fragments of defined length up to the sequence delimiter (a
  // missing delimiter at the end of the file is tolerated, as GDCM does).
  std::size_t Fragments(std::size_t pos, std::size_t end, Syntax syntax) const {
    while (end - pos >= 8) {
      const Tag tag{U16(pos, syntax.bigEndian), U16(pos + 2, syntax.bigEndian)};
      const std::uint32_t length = U32(pos + 4, syntax.bigEndian);
      pos += 8;
      CheckDelimiter(tag, length);
      if (tag == Tag{kDelimiterGroup, kSequenceDelimiter}) return pos;
      if (tag != Tag{kDelimiterGroup, kItem}) {
        throw Fault{"DICOM encapsulated pixel data holds " + TagText(tag) +
                    " where a fragment belongs"};
      }
      if (length == kUndefinedLength) {
        throw Fault{"DICOM encapsulated pixel data holds a fragment of undefined length"};
      }
      CheckFits(kPixelData, length, pos, end);
      pos += length;
    }
    CheckTail(pos, end, true);
    return end;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The data set of the deflated transfer syntax: raw deflate, as the standard has it.
std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> deflated) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw Fault{"cannot inflate the DICOM data set"};
  struct End {
    z_stream* stream;
    ~End() { inflateEnd(stream); }
  } end{&stream};
  std::vector<std::uint8_t> inflated(
      std::min<std::size_t>(deflated.size() * 4 + 1024, kMaxInflatedDicomBytes));
  stream.next_in = const_cast<Bytef*>(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  std::size_t produced = 0;
  for (;;) {
    stream.next_out = inflated.data() + produced;
    stream.avail_out = static_cast<uInt>(inflated.size() - produced);
    const int status = inflate(&stream, Z_NO_FLUSH);
    produced = inflated.size() - stream.avail_out;
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // a stream cut short
    if (status != Z_OK && status != Z_BUF_ERROR) {
      throw Fault{"the deflated DICOM data set is damaged"};
    }
    if (stream.avail_out == 0) {
      if (inflated.size() >= kMaxInflatedDicomBytes) {
        throw Fault{"the deflated DICOM data set inflates beyond " +
                    std::to_string(kMaxInflatedDicomBytes >> 20) + " MB"};
      }
      inflated.resize(std::min(inflated.size() * 2, kMaxInflatedDicomBytes));
    }
  }
  inflated.resize(produced);
  return inflated;
}

std::string TrimmedText(const std::uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> FindDicomStructureFault(std::span<const std::uint8_t> file) {
  try {
    const Walker walker(file);
    const std::size_t end = file.size();
    std::size_t pos = 0;
    if (end >= 132 && std::memcmp(file.data() + 128, "DICM", 4) == 0) pos = 132;

    // File meta information: group 0002, explicit VR little endian.
    const Syntax metaSyntax{true, false};
    bool hasMeta = false;
    std::string transferSyntax;
    while (end - pos >= 4 && walker.U16(pos, false) == 0x0002) {
      const auto header = walker.ReadHeader(pos, end, metaSyntax);
      if (!header) break;
      hasMeta = true;
      const std::size_t valuePos = pos + header->size;
      if (header->tag.element == 0x0010 && header->length != kUndefinedLength) {
        Walker::CheckFits(header->tag, header->length, valuePos, end);
        transferSyntax = TrimmedText(walker.At(valuePos), header->length);
      }
      pos = walker.Value(*header, valuePos, end, metaSyntax, 0);
    }

    // Without meta information GDCM guesses at an old ACR-NEMA layout, asserting on what it
    // does not expect; and it asserts on a file that ends right after the meta information.
    if (!hasMeta) throw Fault{"not a DICOM file: no file meta information"};
    if (end - pos < 8) throw Fault{"DICOM file holds no data set after its meta information"};
    Syntax syntax;
    if (transferSyntax == "1.2.840.10008.1.2") syntax = {false, false};
    if (transferSyntax == "1.2.840.10008.1.2.2") syntax = {true, true};
    if (transferSyntax == "1.2.840.10008.1.2.1.99") {
      const std::vector<std::uint8_t> inflated = Inflate(file.subspan(pos));
      const Walker inner(inflated);
      inner.DataSet(0, inflated.size(), syntax, 0, false);
      return std::nullopt;
    }
    walker.DataSet(pos, end, syntax, 0, false);
  } catch (const Fault& fault) {
    return fault.reason;
  }
  return std::nullopt;
}

}  // namespace ulvane::tool
