// DICOM through GDCM: grey-scale images of 10 to 16 bits stored in 16-bit words, MONOCHROME1
// or MONOCHROME2, in any transfer syntax GDCM decodes. Output is Explicit VR Little Endian;
// it keeps the input's data set (patient, study, series, equipment) with a new SOP instance
// UID, a "DERIVED" image type, a reference to its source and the proposed display window.
#include <gdcmAttribute.h>
#include <gdcmFileExplicitFilter.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>
#include <gdcmUIDs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom_structure.h"
#include "format_codecs.h"
#include "isolated_call.h"
#include "version.h"

namespace ulvane::tool {

struct DicomAttributes {
  gdcm::SmartPointer<gdcm::File> file;  // without its pixel data
  double spacing[2] = {1.0, 1.0};       // of the rows and columns, as GDCM read them
};

namespace {

constexpr const char* kSecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";

std::string ElementText(const gdcm::DataSet& dataSet, const gdcm::Tag& tag) {
  if (!dataSet.FindDataElement(tag)) return {};
  const gdcm::ByteValue* value = dataSet.GetDataElement(tag).GetByteValue();
  if (value == nullptr) return {};
  std::string text(value->GetPointer(), value->GetLength());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Text values are padded to even length: UIDs with a zero byte, everything else with a blank.
void SetText(gdcm::DataSet& dataSet, const gdcm::Tag& tag, const gdcm::VR& vr, std::string text) {
  if (text.size() % 2 != 0) text.push_back(vr == gdcm::VR::UI ? '\0' : ' ');
  gdcm::DataElement element(tag);
  element.SetVR(vr);
  element.SetByteValue(text.data(), static_cast<uint32_t>(text.size()));
  dataSet.Replace(element);
}

void Remove(gdcm::DataSet& dataSet, uint16_t group, uint16_t element) {
  dataSet.Remove(gdcm::Tag(group, element));
}

std::string NewUid() {
  gdcm::UIDGenerator generator;
  return generator.Generate();
}

std::string Now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// "ORIGINAL\PRIMARY\..." becomes "DERIVED\SECONDARY\..." keeping any further values.
std::string DerivedImageType(const std::string& original) {
  std::vector<std::string> values;
  std::stringstream stream(original);
  for (std::string value; std::getline(stream, value, '\\');) values.push_back(value);
  if (values.size() < 2) values.resize(2);
  values[0] = "DERIVED";
  values[1] = "SECONDARY";
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? "\\" : "") + values[i];
  return joined;
}

// The data set of a new image without a DICOM source: a secondary capture of its own study.
void FillNewDataSet(gdcm::DataSet& dataSet) {
  SetText(dataSet, gdcm::Tag(0x0008, 0x0016), gdcm::VR::UI, kSecondaryCaptureClass);
  SetText(dataSet, gdcm::Tag(0x0008, 0x0020), gdcm::VR::DA, Now("%Y%m%d"));
  SetText(dataSet, gdcm::Tag(0x0008, 0x0030), gdcm::VR::TM, Now("%H%M%S"));
  SetText(dataSet, gdcm::Tag(0x0008, 0x0050), gdcm::VR::SH, "");
  SetText(dataSet, gdcm::Tag(0x0008, 0x0060), gdcm::VR::CS, "OT");
  SetText(dataSet, gdcm::Tag(0x0008, 0x0064), gdcm::VR::CS, "WSD");
  SetText(dataSet, gdcm::Tag(0x0008, 0x0090), gdcm::VR::PN, "");
  SetText(dataSet, gdcm::Tag(0x0010, 0x0010), gdcm::VR::PN, "");
  SetText(dataSet, gdcm::Tag(0x0010, 0x0020), gdcm::VR::LO, "");
  SetText(dataSet, gdcm::Tag(0x0010, 0x0030), gdcm::VR::DA, "");
  SetText(dataSet, gdcm::Tag(0x0010, 0x0040), gdcm::VR::CS, "");
  SetText(dataSet, gdcm::Tag(0x0020, 0x000D), gdcm::VR::UI, NewUid());
  SetText(dataSet, gdcm::Tag(0x0020, 0x000E), gdcm::VR::UI, NewUid());
  SetText(dataSet, gdcm::Tag(0x0020, 0x0010), gdcm::VR::SH, "");
  SetText(dataSet, gdcm::Tag(0x0020, 0x0011), gdcm::VR::IS, "1");
  SetText(dataSet, gdcm::Tag(0x0020, 0x0013), gdcm::VR::IS, "1");
  SetText(dataSet, gdcm::Tag(0x0020, 0x0020), gdcm::VR::CS, "");
}

// Drops what described the source's pixels and no longer holds for the new ones.
void DropPixelDescription(gdcm::DataSet& dataSet) {
  const std::pair<uint16_t, uint16_t> stale[] = {
      {0x0028, 0x0002}, {0x0028, 0x0004}, {0x0028, 0x0008}, {0x0028, 0x0100}, {0x0028, 0x0101},
      {0x0028, 0x0102}, {0x0028, 0x0103}, {0x0028, 0x0106}, {0x0028, 0x0107}, {0x0028, 0x0120},
      {0x0028, 0x0121}, {0x0028, 0x1050}, {0x0028, 0x1051}, {0x0028, 0x1055}, {0x0028, 0x1056},
      {0x0028, 0x3000}, {0x0028, 0x3010}, {0x0088, 0x0200}, {0x7FE0, 0x0010}};
  for (const auto& [group, element] : stale) Remove(dataSet, group, element);
  // Stored values are now the displayed values: an identity rescale where one was present.
  if (dataSet.FindDataElement(gdcm::Tag(0x0028, 0x1053))) {
    SetText(dataSet, gdcm::Tag(0x0028, 0x1052), gdcm::VR::DS, "0");
    SetText(dataSet, gdcm::Tag(0x0028, 0x1053), gdcm::VR::DS, "1");
  }
  if (dataSet.FindDataElement(gdcm::Tag(0x2050, 0x0020))) {
    SetText(dataSet, gdcm::Tag(0x2050, 0x0020), gdcm::VR::CS, "IDENTITY");
  }
}

void AddSourceReference(gdcm::DataSet& dataSet, const std::string& classUid,
                        const std::string& instanceUid) {
  if (classUid.empty() || instanceUid.empty()) return;
  gdcm::Item item;
  item.SetVLToUndefined();
  gdcm::DataSet& itemSet = item.GetNestedDataSet();
  SetText(itemSet, gdcm::Tag(0x0008, 0x1150), gdcm::VR::UI, classUid);
  SetText(itemSet, gdcm::Tag(0x0008, 0x1155), gdcm::VR::UI, instanceUid);
  gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = new gdcm::SequenceOfItems;
  sequence->SetLengthToUndefined();
  sequence->AddItem(item);
  gdcm::DataElement element(gdcm::Tag(0x0008, 0x2112));
  element.SetVR(gdcm::VR::SQ);
  element.SetValue(*sequence);
  element.SetVLToUndefined();
  dataSet.Replace(element);
}

// GDCM trusts every declared length; the file is walked first so that a damaged one is refused
// before GDCM allocates what it declares.
void CheckStructure(FileBytes bytes, const std::string& name) {
  if (const auto fault = FindDicomStructureFault(bytes)) throw ToolError(FileError(name, *fault));
}

// GDCM reads from a stream; this one reads the file's bytes where they are, without a copy.
class BytesStreamBuffer : public std::streambuf {
 public:
  explicit BytesStreamBuffer(FileBytes bytes) {
    // The get area is only read; std::streambuf merely lacks a const form.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                   std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    const off_type base = from == std::ios_base::beg   ? 0
                          : from == std::ios_base::cur ? gptr() - eback()
                                                       : egptr() - eback();
    const off_type target = base + offset;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }
};

class BytesStream : public std::istream {
 public:
  explicit BytesStream(FileBytes bytes) : std::istream(nullptr), buffer_(bytes) { rdbuf(&buffer_); }

 private:
  BytesStreamBuffer buffer_;
};

void QuietGdcm() {
  // GDCM's own warnings go to standard error unasked; the tool reports problems itself.
  gdcm::Trace::WarningOff();
  gdcm::Trace::DebugOff();
}

// Refuses what the tool cannot use, before any pixel is decoded.
void CheckImage(const std::string& path, const gdcm::Image& source, std::uint64_t maxPixels) {
  const gdcm::PhotometricInterpretation photometric = source.GetPhotometricInterpretation();
  const gdcm::PixelFormat format = source.GetPixelFormat();
  if (format.GetSamplesPerPixel() != 1 ||
      (photometric != gdcm::PhotometricInterpretation::MONOCHROME1 &&
       photometric != gdcm::PhotometricInterpretation::MONOCHROME2)) {
    std::string name = gdcm::PhotometricInterpretation::GetPIString(photometric);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    throw ToolError(FileError(path, "colour images are not supported (" + name + ")"));
  }
  if (format.GetBitsAllocated() != 16) {
    throw ToolError(
        FileError(path, std::to_string(format.GetBitsAllocated()) +
                            "-bit images are not supported; 16-bit samples are needed"));
  }
  if (format.GetBitsStored() < 10 || format.GetBitsStored() > 16) {
    throw ToolError(FileError(path, std::to_string(format.GetBitsStored()) +
                                        " bits stored are not supported; 10 to 16 are needed"));
  }
  if (format.GetPixelRepresentation() != 0) {
    throw ToolError(FileError(path, "signed samples are not supported"));
  }
  const unsigned int* dimensions = source.GetDimensions();
  if (source.GetNumberOfDimensions() > 2 && dimensions[2] > 1) {
    throw ToolError(FileError(path, "images of several frames are not supported"));
  }
  if (dimensions[0] == 0 || dimensions[1] == 0) {
    throw ToolError(FileError(path, "image has no samples"));
  }
  CheckPixelLimit(path, dimensions[0], dimensions[1], maxPixels);
  // GDCM copies native pixel data without checking that the element holds the whole image.
  if (!source.GetTransferSyntax().IsEncapsulated()) {
    const gdcm::ByteValue* pixelData = source.GetDataElement().GetByteValue();
    const std::size_t needed = source.GetBufferLength();
    const std::size_t held = pixelData == nullptr ? 0 : std::uint32_t{pixelData->GetLength()};
    if (held < needed) {
      throw ToolError(FileError(path, "pixel data holds " + std::to_string(held) +
                                          " bytes, but the image needs " + std::to_string(needed)));
    }
  }
}

void ReadImageHeader(const std::string& name, std::istream& stream, gdcm::ImageReader& reader,
                     std::uint64_t maxPixels) {
  reader.SetStream(stream);
  if (!reader.Read()) throw ToolError(FileError(name, "not a DICOM image that GDCM can read"));
  CheckImage(name, reader.GetImage(), maxPixels);
}

// What the child tells the parent about the image before its samples.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t bits = 0;
  std::uint32_t monochrome1 = 0;
  // Elements follow the pixel data in the data set, so the parent reads the data set whole.
  std::uint32_t elementsAfterPixels = 0;
  std::uint32_t unused = 0;
  double spacing[2] = {};
};

const gdcm::Tag kPixelData(0x7FE0, 0x0010);

// A DecodedImage followed by the samples, reduced to their stored bits. Runs in a child
// process: Debian's GDCM keeps its assertions, and a damaged codestream (or data set) can
// abort inside the reader or a decoder.
std::vector<char> DecodePixels(FileBytes bytes, const std::string& name, std::uint64_t maxPixels) {
  BytesStream stream(bytes);
  gdcm::ImageReader reader;
  ReadImageHeader(name, stream, reader, maxPixels);
  const gdcm::Image& source = reader.GetImage();
  const gdcm::PixelFormat format = source.GetPixelFormat();
  const gdcm::TransferSyntax syntax = source.GetTransferSyntax();
  const unsigned int* dimensions = source.GetDimensions();
  const std::size_t count = std::size_t{dimensions[0]} * dimensions[1];
  std::vector<char> reply(sizeof(DecodedImage) + source.GetBufferLength());
  if (reply.size() < sizeof(DecodedImage) + count * 2 ||
      !source.GetBuffer(reply.data() + sizeof(DecodedImage))) {
    gdcm::UIDs uid;
    const char* syntaxName = uid.SetFromUID(syntax.GetString()) ? uid.GetName() : "unknown";
    throw ToolError(FileError(name, std::string("GDCM cannot decode its transfer syntax ") +
                                        syntax.GetString() + " (" + syntaxName + ")"));
  }
  reply.resize(sizeof(DecodedImage) + count * 2);

  // The data set's Bits Stored counts, not the precision a codestream was encoded with (a
  // JPEG 2000 stream of 10-bit samples may say 16).
  int bitsStored = format.GetBitsStored(), highBit = format.GetHighBit();
  const gdcm::DataSet& dataSet = reader.GetFile().GetDataSet();
  if (dataSet.FindDataElement(gdcm::Tag(0x0028, 0x0101)) &&
      dataSet.FindDataElement(gdcm::Tag(0x0028, 0x0102))) {
    gdcm::Attribute<0x0028, 0x0101> storedAttribute;
    gdcm::Attribute<0x0028, 0x0102> highAttribute;
    storedAttribute.SetFromDataSet(dataSet);
    highAttribute.SetFromDataSet(dataSet);
    if (storedAttribute.GetValue() >= 10 && storedAttribute.GetValue() <= 16 &&
        highAttribute.GetValue() + 1 >= storedAttribute.GetValue() &&
        highAttribute.GetValue() < 16) {
      bitsStored = storedAttribute.GetValue();
      highBit = highAttribute.GetValue();
    }
  }
  DecodedImage decoded;
  decoded.width = dimensions[0];
  decoded.height = dimensions[1];
  decoded.bits = bitsStored;
  decoded.monochrome1 =
      source.GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::MONOCHROME1;
  decoded.elementsAfterPixels =
      !dataSet.GetDES().empty() && kPixelData < dataSet.GetDES().rbegin()->GetTag();
  decoded.spacing[0] = source.GetSpacing(0);
  decoded.spacing[1] = source.GetSpacing(1);
  std::memcpy(reply.data(), &decoded, sizeof decoded);

  // Stored bits sit below the high bit; bits outside them are overlay or garbage.
  // Decoded codestreams (JPEG family) already hold the values at bit 0.
  const int lowBit = syntax.IsEncapsulated() ? 0 : std::max(0, highBit + 1 - bitsStored);
  const auto mask = static_cast<std::uint16_t>((1u << bitsStored) - 1u);
  char* samples = reply.data() + sizeof(DecodedImage);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t sample;
    std::memcpy(&sample, samples + 2 * i, 2);
    sample = static_cast<std::uint16_t>((sample >> lowBit) & mask);
    std::memcpy(samples + 2 * i, &sample, 2);
  }
  return reply;
}

}  // namespace

GreyImage ReadDicom(FileBytes bytes, const std::string& name, const ReadOptions& options) {
  CheckStructure(bytes, name);
  QuietGdcm();
  DecodedImage decoded;
  GreyImage image;
  try {
    const auto decode = [bytes, &name, &options] {
      return DecodePixels(bytes, name, options.maxPixels);
    };
    // The samples cross from the child straight into the image.
    const auto receive = [&](std::size_t length, const ReplyReader& read) {
      if (length < sizeof decoded || !read(&decoded, sizeof decoded)) return;
      const std::size_t count = std::size_t{decoded.width} * decoded.height;
      if (length - sizeof decoded != count * 2) {
        throw ToolError(FileError(name, "the DICOM decoder returned " +
                                            std::to_string(length - sizeof decoded) +
                                            " bytes for a " + std::to_string(decoded.width) +
                                            " x " + std::to_string(decoded.height) + " image"));
      }
      image.samples.resize(count);
      read(image.samples.data(), count * 2);
    };
    RunIsolated(decode, receive);
  } catch (const IsolatedCallFailed& failure) {
    throw ToolError(FileError(
        name, std::string("the DICOM decoder failed on this file (") + failure.what() + ")"));
  }
  // The child read these same bytes without harm; the parent reads the data set for the
  // attributes a DICOM output carries over, and leaves the pixel data, which the child
  // decoded, unread where nothing follows it.
  BytesStream stream(bytes);
  gdcm::Reader reader;
  reader.SetStream(stream);
  const bool read = decoded.elementsAfterPixels != 0 ? reader.Read()
                                                     : reader.ReadUpToTag(kPixelData, {kPixelData});
  if (!read) throw ToolError(FileError(name, "not a DICOM image that GDCM can read"));
  reader.GetFile().GetDataSet().Remove(kPixelData);

  image.width = static_cast<int>(decoded.width);
  image.height = static_cast<int>(decoded.height);
  image.bits = decoded.bits;
  image.bitsDeclared = true;
  image.photometric =
      decoded.monochrome1 != 0 ? Photometric::kMonochrome1 : Photometric::kMonochrome2;
  image.photometricDeclared = true;
  auto attributes = std::make_shared<DicomAttributes>();
  attributes->file = &reader.GetFile();
  attributes->spacing[0] = decoded.spacing[0];
  attributes->spacing[1] = decoded.spacing[1];
  image.dicom = attributes;
  return image;
}

void WriteDicom(const std::string& path, const GreyImage& image, const WriteOptions& options) {
  QuietGdcm();
  gdcm::ImageWriter writer;
  gdcm::SmartPointer<gdcm::File> file = new gdcm::File;
  gdcm::DataSet& dataSet = file->GetDataSet();
  gdcm::SmartPointer<gdcm::Image> pixels = new gdcm::Image;
  std::string sourceClass, sourceInstance, imageType;
  if (image.dicom) {
    // Element values are shared, not copied; only whole elements are replaced below.
    dataSet = image.dicom->file->GetDataSet();
    sourceClass = ElementText(dataSet, gdcm::Tag(0x0008, 0x0016));
    sourceInstance = ElementText(dataSet, gdcm::Tag(0x0008, 0x0018));
    imageType = ElementText(dataSet, gdcm::Tag(0x0008, 0x0008));
    DropPixelDescription(dataSet);
    // A new image has two dimensions, so two spacings are taken.
    pixels->SetSpacing(image.dicom->spacing);
    if (image.dicom->file->GetHeader().GetDataSetTransferSyntax().IsImplicit()) {
      // The output is explicit VR: every copied element needs its VR from the dictionary.
      gdcm::FileExplicitFilter explicitFilter;
      explicitFilter.SetFile(*file);
      explicitFilter.Change();
    }
  } else {
    FillNewDataSet(dataSet);
  }
  SetText(dataSet, gdcm::Tag(0x0008, 0x0018), gdcm::VR::UI, NewUid());
  SetText(dataSet, gdcm::Tag(0x0008, 0x0012), gdcm::VR::DA, Now("%Y%m%d"));
  SetText(dataSet, gdcm::Tag(0x0008, 0x0013), gdcm::VR::TM, Now("%H%M%S"));
  if (options.derived) {
    SetText(dataSet, gdcm::Tag(0x0008, 0x0008), gdcm::VR::CS, DerivedImageType(imageType));
    AddSourceReference(dataSet, sourceClass, sourceInstance);
  }
  if (!options.derivation.empty()) {
    SetText(dataSet, gdcm::Tag(0x0008, 0x2111), gdcm::VR::ST, options.derivation);
  }
  if (options.windowLevel && options.windowWidth) {
    SetText(dataSet, gdcm::Tag(0x0028, 0x1050), gdcm::VR::DS, std::to_string(*options.windowLevel));
    SetText(dataSet, gdcm::Tag(0x0028, 0x1051), gdcm::VR::DS, std::to_string(*options.windowWidth));
  }
  SetText(dataSet, gdcm::Tag(0x0018, 0x1020), gdcm::VR::LO, std::string("ulvane ") + kToolVersion);

  pixels->SetNumberOfDimensions(2);
  pixels->SetDimension(0, static_cast<unsigned int>(image.width));
  pixels->SetDimension(1, static_cast<unsigned int>(image.height));
  gdcm::PixelFormat format(gdcm::PixelFormat::UINT16);
  format.SetBitsStored(static_cast<unsigned short>(image.bits));
  format.SetHighBit(static_cast<unsigned short>(image.bits - 1));
  pixels->SetPixelFormat(format);
  pixels->SetPhotometricInterpretation(image.photometric == Photometric::kMonochrome1
                                           ? gdcm::PhotometricInterpretation::MONOCHROME1
                                           : gdcm::PhotometricInterpretation::MONOCHROME2);
  pixels->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
  gdcm::DataElement pixelData(gdcm::Tag(0x7FE0, 0x0010));
  pixelData.SetVR(gdcm::VR::OW);
  pixelData.SetByteValue(reinterpret_cast<const char*>(image.samples.data()),
                         static_cast<uint32_t>(image.samples.size() * 2));
  pixels->SetDataElement(pixelData);

  file->GetHeader().Clear();  // regenerated from the new data set and transfer syntax
  writer.SetFile(*file);
  writer.SetImage(*pixels);
  writer.SetFileName(path.c_str());
  if (!writer.Write()) throw ToolError("GDCM could not write the DICOM file");
}

}  // namespace ulvane::tool
