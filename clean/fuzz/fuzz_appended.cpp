// libFuzzer entry for what follows a photo's main image. The first byte picks where the rest goes: 0 the video
// of a motion photo (announced by MicroVideoOffset), 1 the secondary image of an MPF index, anything else the
// whole file. Each file is surveyed and cleaned in memory; a clean copy in which a position or damage is still
// found, or whose appended part changed size, is a finding (abort), as are crashes and sanitizer reports.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clean/Pipeline.h"
#include "clean/containers/Appended.h"
#include "exif/Exif.h"
#include "exif/fuzz/FuzzRefusal.h"

namespace {

[[noreturn]] void Finding(const char* AWhat) {
    std::fprintf(stderr, "fuzz_appended: %s\n", AWhat);
    std::abort();
}

void Add(std::string& AFile, std::uint8_t AMarker, const std::string& AData) {
    const std::size_t length = AData.size() + 2;
    AFile += '\xFF';
    AFile += static_cast<char>(AMarker);
    AFile += static_cast<char>(length >> 8);
    AFile += static_cast<char>(length & 0xFF);
    AFile += AData;
}

std::string Big32(std::uint32_t AValue) {
    return {static_cast<char>(AValue >> 24), static_cast<char>(AValue >> 16), static_cast<char>(AValue >> 8),
            static_cast<char>(AValue)};
}

std::string Frame(std::uint8_t AMode, const std::uint8_t* AData, std::size_t ASize) {
    const std::string rest(reinterpret_cast<const char*>(AData), ASize);
    std::string file = "\xFF\xD8";
    if (AMode == 0) {
        Add(file, 0xE1, std::string("http://ns.adobe.com/xap/1.0/", 29) +
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
                            "22-rdf-syntax-ns#\"><rdf:Description xmlns:GCamera=\"http://ns.google.com/photos/1.0/"
                            "camera/\" GCamera:MicroVideoOffset=\"" +
                            std::to_string(ASize) + "\"/></rdf:RDF></x:xmpmeta>");
        return file + "\xFF\xD9" + rest;
    }
    // MPF index (big-endian): version, two MP entries after the directory; the second points past the EOI.
    const std::size_t tiffStart = file.size() + 4 + 4;
    std::string tiff = "MM" + std::string("\0\x2A", 2) + Big32(8) + std::string("\0\x02", 2);
    tiff += std::string("\xB0\x00\x00\x07", 4) + Big32(4) + "0100";
    tiff += std::string("\xB0\x02\x00\x07", 4) + Big32(32) + Big32(38) + Big32(0);
    const std::size_t end = tiffStart + tiff.size() + 32 + 2;
    tiff += Big32(0x20030000) + Big32(static_cast<std::uint32_t>(end)) + Big32(0) + Big32(0);
    tiff += Big32(0x00010001) + Big32(static_cast<std::uint32_t>(ASize)) +
            Big32(static_cast<std::uint32_t>(end - tiffStart)) + Big32(0);
    Add(file, 0xE2, std::string("MPF\0", 4) + tiff);
    return file + "\xFF\xD9" + rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    if (ASize < 1)
        return 0;
    const std::string file = AData[0] < 2 ? Frame(AData[0], AData + 1, ASize - 1)
                                          : std::string(reinterpret_cast<const char*>(AData + 1), ASize - 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    const TAppendedFindings before = SurveyAppendedData(bytes, file.size(), TMemoryFileReader(bytes, file.size()));
    TMemoryStream image;
    image.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    bool cleaned = false;
    if (RefusedByEngine([&] { cleaned = RemoveAllLocationData(image); }) || !cleaned)
        return 0;
    const std::uint64_t appended = file.size() - before.MetadataEnd;
    if (static_cast<std::uint64_t>(image.Size()) < appended)
        Finding("the copy is shorter than what was appended");
    const TAppendedFindings after =
        SurveyAppendedData(image.Memory(), static_cast<std::size_t>(image.Size()),
                           TMemoryFileReader(image.Memory(), static_cast<std::size_t>(image.Size())));
    if (!after.Places.Empty())
        Finding("the copy still holds a position in what is appended");
    if (!after.Damage.empty())
        Finding("the copy's appended video became unreadable");
    return 0;
}
