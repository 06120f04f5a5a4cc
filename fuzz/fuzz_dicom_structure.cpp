// Arbitrary bytes as a DICOM file for the structure walk that runs before GDCM sees a file.
// It runs in this process, so the fuzzer sees its coverage; a fault it reports is a refusal,
// and anything else (a crash, a read outside the bytes, an exception) is a finding.
#include <cstdint>
#include <span>

#include "dicom_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ulvane::tool::FindDicomStructureFault(std::span<const std::uint8_t>(data, size));
  return 0;
}
