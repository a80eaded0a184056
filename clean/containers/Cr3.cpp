/*
 * Surveys a CR3 file for positions and finds its preview JPEG, walking its boxes with ReadBoxes.
 * SurveyCr3 takes an XMP uuid box at the top level and, inside moov, the maker uuid box. That
 * box's CMT1 and CMT2 records are read as Exif and CMT4 as a GPS TIFF directory. Carrier reads
 * each one whole, adds those holding a position to the survey, and keeps the first bare-TIFF CMT1
 * as ExifTiff. A box-structure error or an unreadable carrier stops the walk and is written to
 * Damage, keeping what was noted before it.
 */
#include "clean/containers/Cr3.h"

#include <cstring>
#include <string>

#include "clean/containers/Boxes.h"

namespace {

// Sixteen-byte identifiers compared with the start of a uuid box's payload to pick out the maker,
// preview and XMP boxes.
constexpr std::uint8_t MakerUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                        0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr std::uint8_t PreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                          0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
constexpr std::uint8_t XmpUuid[16] = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                      0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};

// Whether ABox is a uuid box of AUuid; its content follows the uuid.
bool IsUuid(const IFileReader& AFile, const TBox& ABox, const std::uint8_t (&AUuid)[16]) {
    // False when the payload is shorter than 16 bytes or cannot be read, so such a box is simply
    // skipped.
    std::uint8_t uuid[16];
    return ABox.Type == FourCC("uuid") && ABox.PayloadSize() >= 16 && AFile.ReadAt(ABox.Payload(), uuid, 16) &&
           std::memcmp(uuid, AUuid, 16) == 0;
}

// Reads a carrier box's content (from AContentAt to its end) and notes it when it holds a position.
bool Carrier(const IFileReader& AFile, const TBox& ABox, std::uint64_t AContentAt, TChunkContent AContent,
             TChunkSurvey& ASurvey) {
    // The content runs to the box's end; for a uuid box the caller passes a start 16 bytes into
    // the payload.
    const std::uint64_t size = ABox.End() - AContentAt;
    // Both failures set Damage and return false, and SurveyCr3 then returns the survey at once.
    if (size > MaxChunkRead) {
        ASurvey.Damage = "the box at " + std::to_string(ABox.Pos) + " is too large to be read";
        return false;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!AFile.ReadAt(AContentAt, data.data(), data.size())) {
        ASurvey.Damage = "the box at " + std::to_string(ABox.Pos) + " cannot be read";
        return false;
    }
    TChunkCarrier carrier;
    carrier.Content = AContent;
    carrier.ChunkAt = ABox.Pos;
    carrier.ChunkSize = ABox.Size;
    carrier.DataAt = AContentAt;
    carrier.DataSize = size;
    // XMP coordinates found are written into the survey's findings.
    carrier.Places = ContentPlaces(AContent, data.data(), data.size(), &ASurvey.Findings.XMPLatitude,
                                   &ASurvey.Findings.XMPLongitude);
    if (AContent == TChunkContent::Exif)
        NoteExifBlock(ASurvey, AContentAt, size);
    // Only the first CMT1 whose content starts with a bare TIFF header becomes ExifTiff; CMT2, or
    // a CMT1 with an Exif prefix, is not taken.
    if (ABox.Type == FourCC("CMT1") && ASurvey.ExifTiff.empty() && TiffStart(data.data(), data.size()) == 0)
        ASurvey.ExifTiff = data;
    // A box with no places is not kept as a carrier, though its Exif block is still noted above.
    if (!carrier.Places.Empty())
        NoteCarrier(ASurvey, carrier);
    return true;
}

} // namespace

bool IsCr3(const std::uint8_t* AHead, std::size_t ASize) {
    // The box size comes first, then ftyp at 4 and the crx brand at 8, so 12 bytes are needed.
    return ASize >= 12 && std::memcmp(AHead + 4, "ftyp", 4) == 0 && std::memcmp(AHead + 8, "crx ", 4) == 0;
}

TChunkSurvey SurveyCr3(const IFileReader& AFile) {
    TChunkSurvey survey;
    // A size of 0 runs to the end of its level on every level, as in the files the camera writes.
    const TBoxLevel level{.MayRunToEnd = true};
    try {
        for (const TBox& box : ReadBoxes(AFile, 0, AFile.Size(), level)) {
            if (IsUuid(AFile, box, XmpUuid)) {
                if (!Carrier(AFile, box, box.Payload() + 16, TChunkContent::Xmp, survey))
                    return survey;
                continue;
            }
            if (box.Type != FourCC("moov"))
                continue;
            for (const TBox& child : ReadBoxes(AFile, box.Payload(), box.End(), level)) {
                if (!IsUuid(AFile, child, MakerUuid))
                    continue;
                // Records start after the 16-byte identifier in the maker box's payload.
                for (const TBox& record : ReadBoxes(AFile, child.Payload() + 16, child.End(), level)) {
                    const bool gps = record.Type == FourCC("CMT4");
                    if ((gps || record.Type == FourCC("CMT1") || record.Type == FourCC("CMT2")) &&
                        !Carrier(AFile, record, record.Payload(), gps ? TChunkContent::GpsTiff : TChunkContent::Exif,
                                 survey))
                        return survey;
                }
            }
        }
    } catch (const EBoxStructureError& e) {
        // The error's text and file position become Damage; carriers noted before it stay in the
        // survey.
        survey.Damage = e.What + " at " + std::to_string(e.Pos);
    }
    return survey;
}

// Returns true only when the PRVW content starts with FF D8 FF; AOffset and ASize are set before
// that check, so they hold the candidate range even on false.
bool Cr3Preview(const IFileReader& AFile, std::uint64_t& AOffset, std::uint64_t& ASize) {
    std::uint8_t head[12];
    if (!AFile.ReadAt(0, head, sizeof head) || !IsCr3(head, sizeof head))
        return false;
    try {
        for (const TBox& box : ReadBoxes(AFile, 0, AFile.Size(), {.MayRunToEnd = true})) {
            if (!IsUuid(AFile, box, PreviewUuid))
                continue;
            // Eight bytes of the uuid box's own after the uuid, then the PRVW box: a header of 16 bytes and the JPEG.
            const std::uint64_t from = box.Payload() + 16 + 8;
            // A uuid box too small for its identifier and the 8 bytes after it holds no preview.
            if (from >= box.End())
                return false;
            const std::vector<TBox> inner = ReadBoxes(AFile, from, box.End(), {.MayRunToEnd = true});
            // The PRVW payload needs its 16-byte header and the 3 bytes checked below. With PRVW
            // at 5000 and an 8-byte header, the JPEG starts at 5024 and ASize runs to the box's
            // end.
            if (inner.empty() || inner[0].Type != FourCC("PRVW") || inner[0].PayloadSize() < 16 + 3)
                return false;
            std::uint8_t soi[3];
            AOffset = inner[0].Payload() + 16;
            ASize = inner[0].End() - AOffset;
            return AFile.ReadAt(AOffset, soi, 3) && soi[0] == 0xFF && soi[1] == 0xD8 && soi[2] == 0xFF;
        }
    } catch (const EBoxStructureError&) {
        // no preview to be found
    }
    return false;
}
