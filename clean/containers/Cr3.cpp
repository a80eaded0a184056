#include "clean/containers/Cr3.h"

#include <cstring>
#include <string>

namespace {

constexpr std::uint8_t MakerUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                        0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr std::uint8_t PreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                          0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
constexpr std::uint8_t XmpUuid[16] = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                      0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};

std::uint32_t Big32(const std::uint8_t* AData) {
    return (std::uint32_t{AData[0]} << 24) | (std::uint32_t{AData[1]} << 16) | (std::uint32_t{AData[2]} << 8) | AData[3];
}

struct TBox {
    char Type[5] = {};
    std::uint64_t At = 0, Size = 0;  // the whole box
    std::uint64_t ContentAt = 0;     // after the header (and a uuid box's uuid)
    std::uint8_t Uuid[16] = {};
    std::uint64_t End() const { return At + Size; }
};

// The box at AAt inside [.., AEnd); false with ADamage set when its header does not fit.
bool ReadBox(const IFileReader& AFile, std::uint64_t AAt, std::uint64_t AEnd, TBox& ABox, std::string& ADamage) {
    std::uint8_t header[16];
    if (AEnd - AAt < 8 || !AFile.ReadAt(AAt, header, 8)) {
        ADamage = "the box at " + std::to_string(AAt) + " is cut short";
        return false;
    }
    ABox.At = AAt;
    std::memcpy(ABox.Type, header + 4, 4);
    std::uint64_t size = Big32(header);
    std::uint64_t headerSize = 8;
    if (size == 1) {
        if (AEnd - AAt < 16 || !AFile.ReadAt(AAt + 8, header + 8, 8)) {
            ADamage = "the box at " + std::to_string(AAt) + " is cut short";
            return false;
        }
        size = (std::uint64_t{Big32(header + 8)} << 32) | Big32(header + 12);
        headerSize = 16;
    } else if (size == 0) {
        size = AEnd - AAt;
    }
    if (size < headerSize || size > AEnd - AAt) {
        ADamage = "the box at " + std::to_string(AAt) + " does not fit";
        return false;
    }
    ABox.Size = size;
    ABox.ContentAt = AAt + headerSize;
    if (std::memcmp(ABox.Type, "uuid", 4) == 0) {
        if (size - headerSize < 16 || !AFile.ReadAt(ABox.ContentAt, ABox.Uuid, 16)) {
            ADamage = "the uuid box at " + std::to_string(AAt) + " is cut short";
            return false;
        }
        ABox.ContentAt += 16;
    }
    return true;
}

bool Named(const TBox& ABox, const char* AType) {
    return std::memcmp(ABox.Type, AType, 4) == 0;
}

// Reads a carrier box's content and notes it when it holds a position.
bool Carrier(const IFileReader& AFile, const TBox& ABox, TChunkContent AContent, TChunkSurvey& ASurvey) {
    const std::uint64_t size = ABox.End() - ABox.ContentAt;
    if (size > MaxChunkRead) {
        ASurvey.Damage = "the box at " + std::to_string(ABox.At) + " is too large to be read";
        return false;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!AFile.ReadAt(ABox.ContentAt, data.data(), data.size())) {
        ASurvey.Damage = "the box at " + std::to_string(ABox.At) + " cannot be read";
        return false;
    }
    TChunkCarrier carrier;
    carrier.Content = AContent;
    carrier.ChunkAt = ABox.At;
    carrier.ChunkSize = ABox.Size;
    carrier.DataAt = ABox.ContentAt;
    carrier.DataSize = size;
    carrier.Places = ContentPlaces(AContent, data.data(), data.size(), &ASurvey.Findings.XMPLatitude,
                                   &ASurvey.Findings.XMPLongitude);
    if (AContent == TChunkContent::Exif)
        NoteExifBlock(ASurvey, ABox.ContentAt, size);
    if (Named(ABox, "CMT1") && ASurvey.ExifTiff.empty() && TiffStart(data.data(), data.size()) == 0)
        ASurvey.ExifTiff = data;
    if (!carrier.Places.Empty())
        NoteCarrier(ASurvey, carrier);
    return true;
}

} // namespace

bool IsCr3(const std::uint8_t* AHead, std::size_t ASize) {
    return ASize >= 12 && std::memcmp(AHead + 4, "ftyp", 4) == 0 && std::memcmp(AHead + 8, "crx ", 4) == 0;
}

TChunkSurvey SurveyCr3(const IFileReader& AFile) {
    TChunkSurvey survey;
    const std::uint64_t size = AFile.Size();
    std::uint64_t at = 0;
    while (at < size) {
        TBox box;
        if (!ReadBox(AFile, at, size, box, survey.Damage))
            return survey;
        if (Named(box, "uuid") && std::memcmp(box.Uuid, XmpUuid, 16) == 0) {
            if (!Carrier(AFile, box, TChunkContent::Xmp, survey))
                return survey;
        } else if (Named(box, "moov")) {
            for (std::uint64_t inner = box.ContentAt; inner < box.End();) {
                TBox child;
                if (!ReadBox(AFile, inner, box.End(), child, survey.Damage))
                    return survey;
                if (Named(child, "uuid") && std::memcmp(child.Uuid, MakerUuid, 16) == 0) {
                    for (std::uint64_t cmt = child.ContentAt; cmt < child.End();) {
                        TBox record;
                        if (!ReadBox(AFile, cmt, child.End(), record, survey.Damage))
                            return survey;
                        const bool gps = Named(record, "CMT4");
                        if ((gps || Named(record, "CMT1") || Named(record, "CMT2")) &&
                            !Carrier(AFile, record, gps ? TChunkContent::GpsTiff : TChunkContent::Exif, survey))
                            return survey;
                        cmt = record.End();
                    }
                }
                inner = child.End();
            }
        }
        at = box.End();
    }
    return survey;
}

bool Cr3Preview(const IFileReader& AFile, std::uint64_t& AOffset, std::uint64_t& ASize) {
    std::uint8_t head[12];
    if (!AFile.ReadAt(0, head, sizeof head) || !IsCr3(head, sizeof head))
        return false;
    std::string damage;
    for (std::uint64_t at = 0; at < AFile.Size();) {
        TBox box;
        if (!ReadBox(AFile, at, AFile.Size(), box, damage))
            return false;
        if (Named(box, "uuid") && std::memcmp(box.Uuid, PreviewUuid, 16) == 0) {
            // Eight bytes of the uuid box's own, then the PRVW box: a header of 16 bytes and the JPEG.
            TBox preview;
            if (box.End() - box.ContentAt < 8 || !ReadBox(AFile, box.ContentAt + 8, box.End(), preview, damage) ||
                !Named(preview, "PRVW") || preview.End() - preview.ContentAt < 16 + 3)
                return false;
            std::uint8_t soi[3];
            AOffset = preview.ContentAt + 16;
            ASize = preview.End() - AOffset;
            return AFile.ReadAt(AOffset, soi, 3) && soi[0] == 0xFF && soi[1] == 0xD8 && soi[2] == 0xFF;
        }
        at = box.End();
    }
    return false;
}
