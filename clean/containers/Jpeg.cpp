// The JPEG container: every carrier its metadata segments can hold, found by the one segment walk, each cleaned
// where it stands by its carrier's cleaner; everything else keeps its bytes and its place.

#include "clean/containers/Jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/FlirRecord.h"
#include "clean/carriers/Xmp.h"
#include "exif/Exif.h"
#include "exif/ExifJpegSave.h"

namespace {

constexpr std::string_view ExifHeader{"Exif\0\0", 6};
constexpr std::string_view XMPHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view ExtendedXMPHeader{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::size_t ExtendedXMPPrefix = 35 + 32 + 4 + 4; // header, GUID, full length, chunk offset
constexpr std::string_view FLIRHeader{"FLIR\0", 5};
constexpr std::string_view PhotoshopHeader{"Photoshop 3.0\0", 14};
constexpr std::uint16_t PhotoshopXMPResource = 1060;
// More than any camera writes; a larger claim is not believed.
constexpr std::uint32_t MaxExtendedXMPSize = 64u * 1024 * 1024;

using TSegment = TJpegSegmentSpan;

std::uint32_t BigEndian32(const std::uint8_t* P) {
    return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) | P[3];
}

bool Starts(const std::uint8_t* AData, std::size_t ASize, std::string_view AText) {
    return ASize >= AText.size() && std::memcmp(AData, AText.data(), AText.size()) == 0;
}

} // namespace

namespace {

enum class TApp1Kind : std::uint8_t { Exif, XMP, ExtendedXMP, FLIR, Other };

TApp1Kind App1Kind(const std::uint8_t* AData, std::size_t ASize) {
    if (Starts(AData, ASize, ExifHeader))
        return TApp1Kind::Exif;
    if (Starts(AData, ASize, XMPHeader))
        return TApp1Kind::XMP;
    if (Starts(AData, ASize, ExtendedXMPHeader))
        return ASize >= ExtendedXMPPrefix ? TApp1Kind::ExtendedXMP : TApp1Kind::Other;
    if (Starts(AData, ASize, FLIRHeader) && ASize >= 8)
        return TApp1Kind::FLIR;
    return TApp1Kind::Other;
}

std::string_view TextOf(const std::uint8_t* AData, std::size_t ASize) {
    return {reinterpret_cast<const char*>(AData), ASize};
}

// --- Exif blocks ---

struct TExifLocation {
    bool GPS = false;     // a GPS directory with entries
    bool XMPTag = false;  // an XMP packet in tag 0x02BC with GPS properties
};

// AData is the block the Exif data was loaded from: a GPS directory hanging off IFD1 or a later directory is
// position data too, though the GPS section holds only IFD0's.
TExifLocation InspectExif(TExifData& AExif, const std::uint8_t* AData, std::size_t ASize) {
    TExifLocation result;
    result.GPS = AExif.GetSection(TExifSectionKind::esGPS).Count() > 0;
    if (!result.GPS) {
        const std::size_t skip = Starts(AData, ASize, ExifHeader) ? ExifHeader.size() : 0;
        TUserMemoryStream block(AData + skip, static_cast<std::int64_t>(ASize - skip));
        result.GPS = TiffHoldsGPSDirectory(block);
    }
    if (const TExifTag* tag = AExif.GetSection(TExifSectionKind::esGeneral).Find(ExifTag::XMP))
        if (tag->DataBytes())
            result.XMPTag = XMPHasLocation(TextOf(tag->DataBytes(), static_cast<std::size_t>(tag->DataSize())));
    return result;
}

// Loads an Exif block (TIFF structure, "Exif" header or not) into AExif; false for one that cannot be read.
bool LoadExifBlock(TExifData& AExif, const std::uint8_t* AData, std::size_t ASize) {
    TUserMemoryStream stream(AData, static_cast<std::int64_t>(ASize));
    try {
        AExif.LoadFromStream(stream);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- Extended XMP: one packet split over segments that share a GUID ---

struct TExtendedPacket {
    std::uint32_t FullSize = 0;
    struct TChunk {
        std::size_t SegmentData; // where the chunk's bytes are in the image
        std::uint32_t Offset, Size;
    };
    std::vector<TChunk> Chunks;

    std::string Assemble(const std::uint8_t* AImage) const {
        std::string text(FullSize, ' ');
        for (const TChunk& c : Chunks)
            std::memcpy(text.data() + c.Offset, AImage + c.SegmentData, c.Size);
        return text;
    }
    void Scatter(const std::string& AText, std::uint8_t* AImage) const {
        for (const TChunk& c : Chunks)
            std::memcpy(AImage + c.SegmentData, AText.data() + c.Offset, c.Size);
    }
};

void AddExtendedXMP(std::map<std::string, TExtendedPacket>& APackets, const std::uint8_t* AImage,
                    const TSegment& ASegment) {
    const std::uint8_t* p = AImage + ASegment.DataBegin + ExtendedXMPHeader.size();
    TExtendedPacket& packet = APackets[std::string(reinterpret_cast<const char*>(p), 32)];
    const std::uint32_t fullSize = BigEndian32(p + 32);
    const std::uint32_t offset = BigEndian32(p + 36);
    const std::uint32_t size = static_cast<std::uint32_t>(ASegment.Size() - ExtendedXMPPrefix);
    if (fullSize > MaxExtendedXMPSize)
        return;
    if (packet.Chunks.empty())
        packet.FullSize = fullSize;
    if (fullSize != packet.FullSize || std::uint64_t{offset} + size > fullSize)
        return; // a chunk that does not fit the packet is no part of it
    packet.Chunks.push_back({ASegment.DataBegin + ExtendedXMPPrefix, offset, size});
}

// --- Photoshop APP13: XMP in resource block 1060 ---

// Calls AVisit(data position, size) for each XMP resource of an APP13 segment.
template <typename F> void ForEachPhotoshopXMP(const std::uint8_t* AImage, const TSegment& ASegment, F AVisit) {
    const std::uint8_t* data = AImage + ASegment.DataBegin;
    const std::size_t size = ASegment.Size();
    if (!Starts(data, size, PhotoshopHeader))
        return;
    std::size_t pos = PhotoshopHeader.size();
    while (pos + 12 <= size) {
        const std::uint16_t id = static_cast<std::uint16_t>((data[pos + 4] << 8) | data[pos + 5]);
        const std::size_t nameLength = data[pos + 6];
        std::size_t at = pos + 7 + nameLength + ((nameLength % 2 == 0) ? 1 : 0);
        if (at + 4 > size)
            return;
        const std::size_t length = BigEndian32(data + at);
        at += 4;
        if (length > size - at)
            return;
        if (id == PhotoshopXMPResource)
            AVisit(ASegment.DataBegin + at, length);
        pos = at + length + (length & 1);
    }
}

// --- One walk for finding and removing ---

struct TPlan {
    TLocationFindings Findings;
    // Segments (indexes) whose Exif block holds position data, each with the block as loaded: it is cleaned from
    // this load, not a second one.
    std::vector<std::pair<std::size_t, std::unique_ptr<TExifData>>> ExifSegments;
    std::vector<std::size_t> XMPSegments;   // XMP APP1 segments with GPS properties
    std::vector<std::size_t> OtherSegments; // APP1 of no known kind with GPS properties in its markup
    std::vector<std::pair<std::size_t, std::size_t>> PhotoshopXMP; // position, size
    std::vector<TExtendedPacket> ExtendedXMP;
    std::vector<std::size_t> FLIRRecord;
};

TPlan Survey(const std::uint8_t* AImage, const std::vector<TSegment>& ASegments) {
    TPlan plan;
    TLocationFindings& found = plan.Findings;
    bool exifSeen = false, xmpSeen = false;
    std::string latitude, longitude;
    const auto takeCoordinates = [&] {
        if (found.XMPLatitude.empty() && found.XMPLongitude.empty()) {
            found.XMPLatitude = latitude;
            found.XMPLongitude = longitude;
        }
    };
    std::map<std::string, TExtendedPacket> extended;
    TFLIRData flir;
    for (std::size_t i = 0; i < ASegments.size(); ++i) {
        const TSegment& s = ASegments[i];
        const std::uint8_t* data = AImage + s.DataBegin;
        if (s.Marker == jmApp13) {
            ForEachPhotoshopXMP(AImage, s, [&](std::size_t APos, std::size_t ASize) {
                if (XMPHasLocation(TextOf(AImage + APos, ASize), &latitude, &longitude)) {
                    found.Places.Include(TLocationPlace::lpOtherXMP);
                    plan.PhotoshopXMP.emplace_back(APos, ASize);
                    takeCoordinates();
                }
            });
            continue;
        }
        if (s.Marker != jmApp1) {
            // XMP markup in another application segment or a comment (a damaged marker, a writer of its own):
            // readers that go by the markup find it there.
            if (((s.Marker >= 0xE0 && s.Marker <= 0xEF) || s.Marker == 0xFE) &&
                XMPHasLocation(TextOf(data, s.Size()), &latitude, &longitude)) {
                found.Places.Include(TLocationPlace::lpOtherXMP);
                plan.OtherSegments.push_back(i);
                takeCoordinates();
            }
            continue;
        }
        switch (App1Kind(data, s.Size())) {
        case TApp1Kind::Exif: {
            const bool first = !exifSeen;
            exifSeen = true;
            auto exif = std::make_unique<TExifData>();
            if (!LoadExifBlock(*exif, data, s.Size()))
                break;
            found.ExifBlocks.emplace_back(s.DataBegin, s.DataEnd);
            const TExifLocation where = InspectExif(*exif, data, s.Size());
            if (where.GPS)
                found.Places.Include(first ? TLocationPlace::lpExif : TLocationPlace::lpOtherExif);
            if (where.XMPTag)
                found.Places.Include(TLocationPlace::lpOtherXMP);
            if (where.GPS || where.XMPTag) {
                plan.ExifSegments.emplace_back(i, std::move(exif));
            }
            break;
        }
        case TApp1Kind::XMP: {
            const bool first = !xmpSeen;
            xmpSeen = true;
            if (XMPHasLocation(TextOf(data + XMPHeader.size(), s.Size() - XMPHeader.size()), &latitude,
                               &longitude)) {
                found.Places.Include(first ? TLocationPlace::lpXMP : TLocationPlace::lpOtherXMP);
                plan.XMPSegments.push_back(i);
                takeCoordinates();
            }
            break;
        }
        case TApp1Kind::ExtendedXMP:
            AddExtendedXMP(extended, AImage, s);
            break;
        case TApp1Kind::FLIR:
            flir.Add(AImage, s);
            break;
        case TApp1Kind::Other:
            // A damaged header hides nothing: the markup alone is looked at.
            if (XMPHasLocation(TextOf(data, s.Size()), &latitude, &longitude)) {
                found.Places.Include(TLocationPlace::lpOtherXMP);
                plan.OtherSegments.push_back(i);
                takeCoordinates();
            }
            break;
        }
    }
    for (auto& [guid, packet] : extended) {
        if (XMPHasLocation(packet.Assemble(AImage), &latitude, &longitude)) {
            found.Places.Include(TLocationPlace::lpOtherXMP);
            plan.ExtendedXMP.push_back(std::move(packet));
            takeCoordinates();
        }
    }
    std::vector<std::size_t> record = flir.GPSRecord(AImage);
    if (FLIRRecordHoldsPosition(AImage, record)) {
        found.Places.Include(TLocationPlace::lpMakerRecord);
        ReadFLIRPosition(AImage, record, found);
        plan.FLIRRecord = std::move(record);
    }
    return plan;
}

// AExif is the block AData..ASize as loaded.
std::vector<std::uint8_t> CleanExifBlock(TExifData& AExif, const std::uint8_t* AData, std::size_t ASize) {
    RemoveExifLocation(AExif);
    TMemoryStream out;
    if (Starts(AData, ASize, ExifHeader))
        out.WriteBuffer(ExifHeader.data(), static_cast<std::int64_t>(ExifHeader.size()));
    AExif.SaveToStream(out);
    if (out.Size() > MaxJPEGSegmentDataSize)
        throw EOrvikExifException("The Exif data is too large for a JPEG segment (" + std::to_string(out.Size()) +
                                  " bytes, at most " + std::to_string(MaxJPEGSegmentDataSize) + ")");
    return {out.Memory(), out.Memory() + out.Size()};
}

} // namespace

TLocationFindings FindLocationData(const std::uint8_t* AImage, std::size_t ASize) {
    return Survey(AImage, WalkJpegSegments(AImage, ASize)).Findings;
}

TJpegHeadPlan PlanJpegHead(const std::uint8_t* AHead, std::size_t AHeadSize) {
    TJpegHeadPlan result;
    const std::vector<TSegment> segments = WalkJpegSegments(AHead, AHeadSize);
    TPlan plan = Survey(AHead, segments);
    result.Findings = plan.Findings;
    if (plan.Findings.Places.Empty())
        return result;

    // Every carrier is cleaned where it stands in a copy of the head; the differences become the edits.
    std::vector<std::uint8_t> work(AHead, AHead + AHeadSize);
    std::uint8_t* image = work.data();
    const auto blank = [&](std::size_t APos, std::size_t ALength) {
        std::string text(reinterpret_cast<const char*>(image + APos), ALength);
        RemoveXMPLocation(text, true);
        std::memcpy(image + APos, text.data(), ALength);
    };
    for (const auto& [pos, length] : plan.PhotoshopXMP)
        blank(pos, length);
    for (const std::size_t i : plan.OtherSegments)
        blank(segments[i].DataBegin, segments[i].Size());
    for (const TExtendedPacket& packet : plan.ExtendedXMP) {
        std::string text = packet.Assemble(image);
        RemoveXMPLocation(text, true);
        packet.Scatter(text, image);
    }
    ClearFLIRRecord(image, plan.FLIRRecord);

    // A carrier that cannot keep its length gets new segment data: a JPEG segment may change size alone.
    std::map<std::size_t, std::vector<std::uint8_t>> replaced;
    for (const std::size_t i : plan.XMPSegments) {
        const TSegment& s = segments[i];
        std::string text(reinterpret_cast<const char*>(image + s.DataBegin + XMPHeader.size()),
                         s.Size() - XMPHeader.size());
        try {
            RemoveXMPLocation(text, true);
            std::memcpy(image + s.DataBegin + XMPHeader.size(), text.data(), text.size());
        } catch (const ELocationNotRemovable&) {
            text.assign(reinterpret_cast<const char*>(AHead + s.DataBegin + XMPHeader.size()),
                        s.Size() - XMPHeader.size());
            RemoveXMPLocation(text, false);
            std::vector<std::uint8_t>& data = replaced[i];
            data.assign(XMPHeader.begin(), XMPHeader.end());
            data.insert(data.end(), text.begin(), text.end());
        }
    }
    for (const auto& [i, exif] : plan.ExifSegments) {
        const TSegment& s = segments[i];
        const std::size_t skip = Starts(image + s.DataBegin, s.Size(), ExifHeader) ? ExifHeader.size() : 0;
        if (CleanTiffInPlace(image + s.DataBegin + skip, s.Size() - skip) == TInPlaceResult::Cleaned)
            continue;
        std::memcpy(image + s.DataBegin, AHead + s.DataBegin, s.Size());
        replaced[i] = CleanExifBlock(*exif, AHead + s.DataBegin, s.Size());
    }
    if (replaced.empty()) {
        result.Edits = DiffAsEdits(AHead, image, AHeadSize, 0);
        return result;
    }
    TMemoryStream out;
    std::size_t copied = 0;
    for (const auto& [i, data] : replaced) {
        const TSegment& s = segments[i];
        out.WriteBuffer(image + copied, static_cast<std::int64_t>(s.MarkerPos - copied));
        TUserMemoryStream view(data.data(), static_cast<std::int64_t>(data.size()));
        WriteJPEGSegment(out, s.Marker, view);
        copied = s.DataEnd;
    }
    out.WriteBuffer(image + copied, static_cast<std::int64_t>(AHeadSize - copied));
    result.Rebuilt = true;
    result.Head.assign(out.Memory(), out.Memory() + out.Size());
    return result;
}

bool RemoveLocationData(TMemoryStream& AImage) {
    const std::size_t size = static_cast<std::size_t>(AImage.Size());
    const TJpegHeadPlan plan = PlanJpegHead(AImage.Memory(), size);
    if (plan.Findings.Places.Empty())
        return false;
    if (!plan.Rebuilt) {
        ApplyByteEdits(plan.Edits, 0, AImage.Memory(), size);
    } else {
        AImage.SetSize(static_cast<std::int64_t>(plan.Head.size()));
        std::memcpy(AImage.Memory(), plan.Head.data(), plan.Head.size());
    }
    AImage.SetPosition(0);
    return true;
}
