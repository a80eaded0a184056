// Finding and removing position data in every carrier a JPEG's metadata segments can hold. Segments are walked
// the way tolerant readers walk them (fill bytes and stray bytes between segments are stepped over), each carrier
// is edited where it stands, and everything else keeps its bytes and its place.

#include "exif/LocationData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "exif/Exif.h"
#include "exif/ExifJpegSave.h"
#include "exif/JpegSegmentWalk.h"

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

std::vector<TJpegSegmentSpan> WalkJpegSegments(const std::uint8_t* AData, std::size_t ASize) {
    std::vector<TSegment> segments;
    if (ASize < 4 || AData[0] != 0xFF || AData[1] != jmSOI)
        return segments;
    std::size_t pos = 2;
    while (pos < ASize) {
        if (AData[pos] != 0xFF) {
            ++pos;
            continue;
        }
        while (pos < ASize && AData[pos] == 0xFF)
            ++pos;
        if (pos >= ASize)
            break;
        const std::uint8_t marker = AData[pos++];
        if (marker == jmSOS || marker == jmEOI)
            break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= jmSOI))
            continue;
        if (pos + 2 > ASize)
            break;
        const std::size_t length = (std::size_t{AData[pos]} << 8) | AData[pos + 1];
        if (length < 2 || pos + length > ASize)
            break;
        segments.push_back({pos - 2, marker, pos + 2, pos + length});
        pos += length;
    }
    return segments;
}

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

// --- FLIR: the FFF structure split over APP1 segments, its GPS record ---

constexpr std::uint16_t FLIRGPSRecord = 0x2B;
constexpr std::size_t FLIRGPSValuesSize = 0x68; // validity, version, references, position ... map datum

class TFLIRData {
public:
    void Add(const std::uint8_t* AImage, const TSegment& ASegment) {
        const std::uint8_t* data = AImage + ASegment.DataBegin;
        const std::size_t number = data[6];
        const std::size_t total = std::size_t{data[7]} + 1;
        if (FChunks.empty())
            FChunks.resize(total);
        if (total != FChunks.size() || number >= total || FChunks[number].Size)
            return;
        FChunks[number] = {ASegment.DataBegin + 8, ASegment.Size() - 8};
    }

    // Image positions of the GPS record's bytes (only as many as the record and FLIRGPSValuesSize allow), then
    // of its directory entry's type field; empty when the structure is incomplete or has no GPS record.
    std::vector<std::size_t> GPSRecord(const std::uint8_t* AImage) const {
        std::vector<std::size_t> positions;
        if (FChunks.empty() ||
            std::any_of(FChunks.begin(), FChunks.end(), [](const TChunk& C) { return C.Size == 0; }))
            return positions;
        std::uint8_t header[0x20];
        if (!Read(AImage, 0, header, sizeof header) || std::memcmp(header + 1, "FF\0", 3) != 0)
            return positions;
        bool big = true;
        if (std::uint32_t v = Number(header + 0x14, big); v < 100 || v >= 200) {
            big = false;
            if (v = Number(header + 0x14, big); v < 100 || v >= 200)
                return positions;
        }
        const std::uint64_t directory = Number(header + 0x18, big);
        const std::uint64_t count = Number(header + 0x1C, big);
        for (std::uint64_t i = 0; i < count && i < 4096; ++i) {
            std::uint8_t entry[0x20];
            if (!Read(AImage, directory + i * 0x20, entry, sizeof entry))
                break;
            const std::uint16_t type = big ? static_cast<std::uint16_t>((entry[0] << 8) | entry[1])
                                           : static_cast<std::uint16_t>((entry[1] << 8) | entry[0]);
            if (type != FLIRGPSRecord)
                continue;
            const std::uint64_t offset = Number(entry + 0x0C, big);
            const std::uint64_t length = std::min<std::uint64_t>(Number(entry + 0x10, big), FLIRGPSValuesSize);
            for (std::uint64_t k = 0; k < length; ++k) {
                std::size_t at = 0;
                if (!Map(offset + k, at))
                    return {};
                positions.push_back(at);
            }
            for (std::uint64_t k = 0; k < 2; ++k) {
                std::size_t at = 0;
                if (!Map(directory + i * 0x20 + k, at))
                    return {};
                positions.push_back(at);
            }
            break;
        }
        return positions;
    }

private:
    struct TChunk {
        std::size_t Begin = 0, Size = 0;
    };

    static std::uint32_t Number(const std::uint8_t* P, bool ABig) {
        return ABig ? BigEndian32(P)
                    : (std::uint32_t{P[3]} << 24) | (std::uint32_t{P[2]} << 16) | (std::uint32_t{P[1]} << 8) | P[0];
    }
    bool Map(std::uint64_t AOffset, std::size_t& APosition) const {
        for (const TChunk& c : FChunks) {
            if (AOffset < c.Size) {
                APosition = c.Begin + static_cast<std::size_t>(AOffset);
                return true;
            }
            AOffset -= c.Size;
        }
        return false;
    }
    bool Read(const std::uint8_t* AImage, std::uint64_t AOffset, std::uint8_t* ABuffer, std::size_t ACount) const {
        for (std::size_t k = 0; k < ACount; ++k) {
            std::size_t at = 0;
            if (!Map(AOffset + k, at))
                return false;
            ABuffer[k] = AImage[at];
        }
        return true;
    }

    std::vector<TChunk> FChunks;
};

// A record without a position holds nothing but zeros in its values (the last two positions are its type).
bool FLIRRecordHoldsPosition(const std::uint8_t* AImage, const std::vector<std::size_t>& ARecord) {
    return ARecord.size() > 2 &&
           std::any_of(ARecord.begin(), ARecord.end() - 2, [&](std::size_t AAt) { return AImage[AAt] != 0; });
}

// A coordinate in degrees as a GPS tag text, to 1/10000 of a second ("48,51,288000/10000"); false when out of range.
bool CoordinateTagText(double ADegrees, double ALimit, std::string& AText) {
    if (!(ADegrees >= 0 && ADegrees <= ALimit))
        return false;
    const auto total = static_cast<std::int64_t>(std::llround(ADegrees * 3600.0 * 10000.0));
    AText = std::to_string(total / 36000000) + "," + std::to_string(total / 600000 % 60) + "," +
            std::to_string(total % 600000) + "/10000";
    return true;
}

// The position a FLIR GPS record holds when it is marked valid: a little-endian record of validity (0x00), the
// references (0x08, 0x0A) and latitude and longitude as doubles (0x10, 0x18), signed where no reference is given.
void ReadFLIRPosition(const std::uint8_t* AImage, const std::vector<std::size_t>& ARecord, TLocationFindings& AFound) {
    if (ARecord.size() < 0x20 + 2)
        return;
    const auto byte = [&](std::size_t AAt) { return AImage[ARecord[AAt]]; };
    const auto value = [&](std::size_t AAt) {
        std::uint64_t bits = 0;
        for (int k = 7; k >= 0; --k)
            bits = (bits << 8) | byte(AAt + static_cast<std::size_t>(k));
        double result = 0;
        std::memcpy(&result, &bits, sizeof result);
        return result;
    };
    if (byte(0) != 1 || byte(1) != 0 || byte(2) != 0 || byte(3) != 0)
        return;
    const auto reference = [](double& AValue, std::uint8_t AGiven, char APositive, char ANegative) {
        char ref = AGiven == static_cast<std::uint8_t>(ANegative) ? ANegative : APositive;
        if (AValue < 0) {
            ref = ref == APositive ? ANegative : APositive;
            AValue = -AValue;
        }
        return std::string(1, ref);
    };
    double latitude = value(0x10), longitude = value(0x18);
    std::string latRef = reference(latitude, byte(0x08), 'N', 'S');
    std::string lonRef = reference(longitude, byte(0x0A), 'E', 'W');
    std::string lat, lon;
    if (!CoordinateTagText(latitude, 90, lat) || !CoordinateTagText(longitude, 180, lon))
        return;
    AFound.MakerLatRef = latRef;
    AFound.MakerLatitude = lat;
    AFound.MakerLonRef = lonRef;
    AFound.MakerLongitude = lon;
}

// Zeroes the record's values where they stand and marks its directory entry free (record type 0): a GPS record
// that is still listed reads as "GPS not valid", which is GPS data all the same.
void ClearFLIRRecord(std::uint8_t* AImage, const std::vector<std::size_t>& ARecord) {
    for (const std::size_t at : ARecord)
        AImage[at] = 0;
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

const char* LocationPlaceName(TLocationPlace APlace) {
    switch (APlace) {
    case TLocationPlace::lpExif: return "exif";
    case TLocationPlace::lpXMP: return "xmp";
    case TLocationPlace::lpOtherExif: return "exif2";
    case TLocationPlace::lpOtherXMP: return "xmp2";
    case TLocationPlace::lpMakerRecord: return "maker";
    case TLocationPlace::lpVideo: return "video";
    case TLocationPlace::lpMPF: return "mpf";
    }
    return "";
}

std::string LocationPlacesText(TLocationPlaces APlaces) {
    std::string text;
    for (const TLocationPlace place : AllLocationPlaces)
        if (APlaces.Contains(place)) {
            if (!text.empty())
                text += '+';
            text += LocationPlaceName(place);
        }
    return text;
}

TLocationFindings FindLocationData(const std::uint8_t* AImage, std::size_t ASize) {
    return Survey(AImage, WalkJpegSegments(AImage, ASize)).Findings;
}

bool RemoveExifLocation(TExifData& AExif) {
    bool removed = false;
    TExifSection& gps = AExif.GetSection(TExifSectionKind::esGPS);
    if (gps.Count() > 0) {
        gps.Clear();
        removed = true;
    }
    // A GPS pointer outside IFD0 (IFD1 holds one in some files) is a plain tag of its section: it would be
    // written back pointing at where the GPS directory was.
    for (const TExifSectionKind kind : {TExifSectionKind::esDetails, TExifSectionKind::esInterop,
                                        TExifSectionKind::esThumbnail})
        removed = AExif.GetSection(kind).Remove(ExifTag::GPSSubDirectory) || removed;
    if (TExifTag* tag = AExif.GetSection(TExifSectionKind::esGeneral).Find(ExifTag::XMP); tag && tag->DataBytes()) {
        std::string text(reinterpret_cast<const char*>(tag->DataBytes()), static_cast<std::size_t>(tag->DataSize()));
        // Elements of one byte can shrink; anything else keeps its count.
        const bool bytes = TiffElementSize(static_cast<std::uint16_t>(tag->DataType())) == 1;
        if (RemoveXMPLocation(text, !bytes)) {
            if (bytes)
                tag->UpdateData(tag->DataType(), static_cast<std::int32_t>(text.size()), text.data());
            else
                tag->UpdateData(text.data());
            removed = true;
        }
    }
    return removed;
}

bool RemoveLocationData(TMemoryStream& AImage) {
    std::uint8_t* image = AImage.Memory();
    const std::size_t size = static_cast<std::size_t>(AImage.Size());
    const std::vector<TSegment> segments = WalkJpegSegments(image, size);
    TPlan plan = Survey(image, segments);
    if (plan.Findings.Places.Empty())
        return false;

    // Carriers of a fixed size are edited where they stand.
    for (const auto& [pos, length] : plan.PhotoshopXMP) {
        std::string text(reinterpret_cast<const char*>(image + pos), length);
        RemoveXMPLocation(text, true);
        std::memcpy(image + pos, text.data(), length);
    }
    for (const std::size_t i : plan.OtherSegments) {
        const TSegment& s = segments[i];
        std::string text(reinterpret_cast<const char*>(image + s.DataBegin), s.Size());
        RemoveXMPLocation(text, true);
        std::memcpy(image + s.DataBegin, text.data(), s.Size());
    }
    for (const TExtendedPacket& packet : plan.ExtendedXMP) {
        std::string text = packet.Assemble(image);
        RemoveXMPLocation(text, true);
        packet.Scatter(text, image);
    }
    ClearFLIRRecord(image, plan.FLIRRecord);

    // Exif blocks and XMP packets of their own segment get new segment data.
    std::map<std::size_t, std::vector<std::uint8_t>> replaced;
    for (const auto& [i, exif] : plan.ExifSegments)
        replaced[i] = CleanExifBlock(*exif, image + segments[i].DataBegin, segments[i].Size());
    for (const std::size_t i : plan.XMPSegments) {
        const TSegment& s = segments[i];
        std::string text(reinterpret_cast<const char*>(image + s.DataBegin + XMPHeader.size()),
                         s.Size() - XMPHeader.size());
        RemoveXMPLocation(text, false);
        std::vector<std::uint8_t>& data = replaced[i];
        data.assign(XMPHeader.begin(), XMPHeader.end());
        data.insert(data.end(), text.begin(), text.end());
    }
    if (replaced.empty())
        return true;

    TMemoryStream out;
    std::size_t copied = 0;
    for (const auto& [i, data] : replaced) {
        const TSegment& s = segments[i];
        out.WriteBuffer(image + copied, static_cast<std::int64_t>(s.MarkerPos - copied));
        TUserMemoryStream view(data.data(), static_cast<std::int64_t>(data.size()));
        WriteJPEGSegment(out, s.Marker, view);
        copied = s.DataEnd;
    }
    out.WriteBuffer(image + copied, static_cast<std::int64_t>(size - copied));
    AImage.SetSize(out.Size());
    std::memcpy(AImage.Memory(), out.Memory(), static_cast<std::size_t>(out.Size()));
    AImage.SetPosition(0);
    return true;
}
