/*
 * Finds the GPS samples of GPMF ("gpmd") and "camm" tracks in an MP4 moov box and turns their
 * coordinates into zeroing edits, so the file keeps its layout. SurveyTimedTracks walks each trak
 * down to its sample table, keeps only tracks whose sample descriptions name these formats, and
 * reads their size, chunk-offset and sample-to-chunk tables. CleanTrack runs TSampleWalk over them
 * to get each sample's file position and size. It reads every sample, cleans a copy with
 * CleanGpmfSample or CleanCammSample, and records the changed bytes as edits. A byte budget shared
 * by all tracks limits how much sample data is read. Any structure it cannot follow throws
 * EVideoStructureError.
 */
#include "clean/carriers/TimedTracks.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

// MaxTableSize caps any sample table read whole. MaxGpmfDepth caps GPMF nesting so a crafted
// sample cannot recurse without limit.
constexpr std::uint64_t MaxTableSize = MaxAtomPayloadRead;
constexpr int MaxGpmfDepth = 8;

// Adds the common prefix to every whole-file error message.
[[noreturn]] void Fail(const std::string& AWhat) {
    throw EVideoStructureError("The video cannot be read safely: " + AWhat);
}

// Within a sample: the track and sample are named by the caller.
[[noreturn]] void SampleFail(const std::string& AWhat) {
    // Sample-level errors go out without the prefix. CleanTrack catches them and rethrows through
    // Fail with the track, sample and byte position.
    throw EVideoStructureError(AWhat);
}

std::string At(std::uint64_t APos) {
    return " at byte " + std::to_string(APos);
}

// Box errors become video structure errors that carry the byte position. Fail never returns, so
// the function needs no return after the catch.
std::vector<TBox> Boxes(const IFileReader& AFile, const TBox& AParent) {
    try {
        return ReadBoxes(AFile, AParent.Payload(), AParent.End(), TBoxLevel{});
    } catch (const EBoxStructureError& e) {
        Fail(e.What + At(e.Pos));
    }
}

// The boxes inside the box that APath leads to from AParent (the first box of each type on the way); none when
// one on the way is missing.
std::vector<TBox> BoxesAlong(const IFileReader& AFile, const TBox& AParent, std::initializer_list<std::uint32_t> APath) {
    // For example, the path mdia, minf, stbl from a trak gives the boxes inside its stbl.
    std::vector<TBox> level = Boxes(AFile, AParent);
    for (const std::uint32_t type : APath) {
        const TBox* next = FindBox(level, type);
        if (!next)
            return {};
        // The box is copied first, because next points into level, which the following line
        // replaces.
        const TBox box = *next;
        level = Boxes(AFile, box);
    }
    return level;
}

// A box's payload read whole; the tables of a GPS track are small, so a large one is refused.
std::vector<std::uint8_t> Table(const IFileReader& AFile, const TBox& ABox, const std::string& ATrack) {
    if (ABox.PayloadSize() > MaxTableSize)
        Fail(ATrack + ": its '" + BoxTypeText(ABox.Type) + "' box is larger than " + std::to_string(MaxTableSize) +
             " bytes");
    // Reads the whole payload, which the size check above keeps at MaxTableSize bytes or less.
    return ReadPayload(AFile, ABox, ABox.PayloadSize());
}

std::uint16_t Little16(const std::uint8_t* P) {
    return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}

bool AnyByte(const std::uint8_t* P, std::size_t ACount) {
    return std::any_of(P, P + ACount, [](std::uint8_t B) { return B != 0; });
}

// --- GPMF: key (4), type (1), structure size (1), repeat (2, big-endian), data padded to 4 bytes ---

struct TGpmfScale {
    // With no SCAL record every field divides by 1. At reuses the last value for indices past the
    // list, so a single scale serves every field. A scale of 0 reads as 1, so no division by zero
    // happens.
    std::vector<double> Values{1.0};
    double At(std::size_t AIndex) const {
        const double v = AIndex < Values.size() ? Values[AIndex] : Values.back();
        return v == 0 ? 1.0 : v;
    }
};

class TGpmfWalk {
public:
    TGpmfWalk(std::uint8_t* AData, TAppendedPosition& APosition) : P(AData), Position(APosition) {}

    void Walk(std::size_t ABegin, std::size_t AEnd, int ADepth) {
        if (ADepth > MaxGpmfDepth)
            SampleFail("GPMF records nested deeper than " + std::to_string(MaxGpmfDepth) + " levels");
        // Each call has its own scale, so a SCAL record applies only to later records at the same
        // level. The SCAL must come before the GPS record it scales.
        TGpmfScale scale;
        std::size_t pos = ABegin;
        // Fewer than 8 bytes left cannot hold a record header, so they are not read.
        while (AEnd - pos >= 8) {
            const std::string_view key(reinterpret_cast<const char*>(P + pos), 4);
            if (key == std::string_view("\0\0\0\0", 4)) {
                // Padding to the sample's end; a record hidden behind it would be read by no one but could be.
                if (AnyByte(P + pos, AEnd - pos))
                    SampleFail("GPMF records after a zero key");
                return;
            }
            const std::uint8_t type = P[pos + 4];
            const std::size_t structure = P[pos + 5];
            const std::size_t repeat = BoxBig16(P + pos + 6);
            // A structure size of at most 255 times a repeat of at most 65535 cannot overflow.
            const std::size_t length = structure * repeat;
            const std::size_t data = pos + 8;
            if (length > AEnd - data)
                SampleFail("GPMF record '" + BoxTypeText(BoxBig32(P + pos)) + "' of " + std::to_string(length) + " bytes where " +
                     std::to_string(AEnd - data) + " are left");
            if (type == 0)
                Walk(data, data + length, ADepth + 1);
            else
                Record(key, type, structure, repeat, data, scale);
            // Data is padded to 4 bytes, so 6 bytes of data advance by 8. The min keeps pos at or
            // below AEnd when padding runs past the end, so AEnd - pos never wraps.
            pos = data + std::min((length + 3) & ~std::size_t{3}, AEnd - data);
        }
    }

    bool Found = false;

private:
    void Record(std::string_view AKey, std::uint8_t AType, std::size_t AStructure, std::size_t ARepeat,
                std::size_t AData, TGpmfScale& AScale) {
        // The number of scale values is the record's bytes over its element size. An unknown
        // element type gives no values and falls back to 1.
        if (AKey == "SCAL") {
            AScale.Values.clear();
            const std::size_t count = AStructure * ARepeat / std::max<std::size_t>(ElementSize(AType), 1);
            for (std::size_t k = 0; k < count && ElementSize(AType) > 0; ++k)
                AScale.Values.push_back(Number(AType, AData + k * ElementSize(AType)));
            if (AScale.Values.empty())
                AScale.Values.push_back(1.0);
            return;
        }
        if (!AKey.starts_with("GPS"))
            return;
        if (AKey == "GPSU" || AKey == "GPSP" || AKey == "GPSA")
            return; // time, precision and altitude system: no position
        if (AKey == "GPSF") {
            // The fix: 0 none, 2 2D, 3 3D.
            std::memset(P + AData, 0, AStructure * ARepeat);
            return;
        }
        // GPS5: latitude, longitude, altitude, 2D and 3D speed (int32 each). GPS9 adds days, seconds, DOP and the
        // fix (uint16) to the same first five.
        const bool five = AKey == "GPS5" && AType == 'l' && AStructure == 20;
        // GPS9 is recognized by its 32-byte structure whatever its type byte. GPS5 must also be of
        // type 'l'.
        const bool nine = AKey == "GPS9" && AStructure == 32;
        if (!five && !nine)
            SampleFail("GPMF record '" + BoxTypeText(BoxBig32(reinterpret_cast<const std::uint8_t*>(AKey.data()))) +
                       "' of type " + std::to_string(AType) + " and size " + std::to_string(AStructure) +
                       " is not known");
        // Each repeat is one reading. Its first 12 bytes (latitude, longitude, altitude) are
        // zeroed, and for GPS9 so are the two bytes at 30.
        for (std::size_t k = 0; k < ARepeat; ++k) {
            std::uint8_t* fix = P + AData + k * AStructure;
            if (AnyByte(fix, 12)) {
                Found = true;
                if (!Position.Complete()) {
                    const auto lat = static_cast<std::int32_t>(BoxBig32(fix));
                    const auto lon = static_cast<std::int32_t>(BoxBig32(fix + 4));
                    // For example, lat 488580000 with a first scale value of 10000000 gives 48.858
                    // degrees. A reading of exactly 0, 0 is counted as found but gives no
                    // position.
                    if (lat != 0 || lon != 0)
                        DegreesToPosition(lat / AScale.At(0), lon / AScale.At(1), Position);
                }
            }
            std::memset(fix, 0, 12);
            if (nine)
                std::memset(fix + 30, 0, 2);
        }
    }

    // Byte size of one value of a GPMF type letter. Types not listed give 0, which makes SCAL read
    // no values.
    static std::size_t ElementSize(std::uint8_t AType) {
        switch (AType) {
        case 'b':
        case 'B':
            return 1;
        case 's':
        case 'S':
            return 2;
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'd':
            return 8;
        default:
            return 0;
        }
    }

    // GPMF numbers are big-endian. An unknown type reads as 1.0, a harmless scale.
    double Number(std::uint8_t AType, std::size_t AAt) const {
        const std::uint8_t* p = P + AAt;
        switch (AType) {
        case 'b':
            return static_cast<std::int8_t>(p[0]);
        case 'B':
            return p[0];
        case 's':
            return static_cast<std::int16_t>(BoxBig16(p));
        case 'S':
            return BoxBig16(p);
        case 'l':
            return static_cast<std::int32_t>(BoxBig32(p));
        case 'L':
            return BoxBig32(p);
        case 'f': {
            const std::uint32_t bits = BoxBig32(p);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        case 'd': {
            const std::uint64_t bits = BoxBig64(p);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        default:
            return 1.0;
        }
    }

    std::uint8_t* P;
    TAppendedPosition& Position;
};

// --- camm: reserved (2), packet type (2), then the packet, little-endian ---

std::size_t CammPacketSize(std::uint16_t AType) {
    // Packet body size by packet type, not counting the 4-byte header. Types past the table give
    // 0, which CleanCammSample rejects.
    static constexpr std::size_t Sizes[] = {12, 8, 12, 12, 12, 24, 56, 12};
    return AType < std::size(Sizes) ? Sizes[AType] : 0;
}

// Assembles the eight bytes least significant first, independent of host byte order.
double LittleDouble(const std::uint8_t* P) {
    std::uint64_t bits = 0;
    for (int k = 7; k >= 0; --k)
        bits = (bits << 8) | P[k];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// --- the track's samples ---

struct TTrackTables {
    std::string Name; // "track 3 (gpmd)"
    std::uint32_t Format = 0;
    // The raw payloads as read by Table, version and flags included. The matching Type fields tell
    // stsz from stz2 and stco from co64.
    std::vector<std::uint8_t> Sizes, Offsets, Chunks; // stsz/stz2, stco/co64, stsc payloads
    std::uint32_t SizesType = 0, OffsetsType = 0;
};

class TSampleWalk {
public:
    TSampleWalk(const TTrackTables& ATrack, const std::vector<TBox>& AMediaData)
        : T(ATrack), MediaData(AMediaData) {}

    // Calls AVisit(index, file offset, size) for every sample in file order. The tables are
    // checked as it goes: any inconsistency throws before a sample outside the media data is
    // visited.
    template <typename F> void Run(F AVisit) {
        std::uint64_t count = 0, fixedSize = 0;
        int fieldBits = 32;
        const std::vector<std::uint8_t>& z = T.Sizes;
        if (z.size() < 12)
            Bad("'" + BoxTypeText(T.SizesType) + "' box cut short");
        // After the version and flags, stsz holds a fixed size, and a nonzero fixed size means
        // every sample has that size. stz2 instead holds its field width in byte 7. Both hold the
        // sample count at byte 8.
        if (T.SizesType == FourCC("stsz")) {
            fixedSize = BoxBig32(z.data() + 4);
        } else {
            fieldBits = z[7];
            if (fieldBits != 4 && fieldBits != 8 && fieldBits != 16)
                Bad("'stz2' field size " + std::to_string(fieldBits));
        }
        count = BoxBig32(z.data() + 8);
        // Checks the per-sample table fits. For example, 10 samples at 4 bits need (40 + 7) / 8 =
        // 5 bytes after the 12-byte header. Plain stsz keeps fieldBits 32.
        if (fixedSize == 0 && (count * static_cast<std::uint64_t>(fieldBits) + 7) / 8 > z.size() - 12)
            Bad("'" + BoxTypeText(T.SizesType) + "' lists " + std::to_string(count) + " samples that do not fit it");
        const auto sizeOf = [&](std::uint64_t K) -> std::uint64_t {
            if (fixedSize != 0)
                return fixedSize;
            const std::uint8_t* p = z.data() + 12;
            switch (fieldBits) {
            case 4:
                // In 4-bit fields the even sample takes the high nibble and the odd one the low
                // nibble of the same byte.
                return K % 2 == 0 ? p[K / 2] >> 4 : p[K / 2] & 0x0F;
            case 8:
                return p[K];
            case 16:
                return BoxBig16(p + 2 * K);
            default:
                return BoxBig32(p + 4 * K);
            }
        };

        const std::vector<std::uint8_t>& o = T.Offsets;
        const bool wide = T.OffsetsType == FourCC("co64");
        if (o.size() < 8)
            Bad("'" + BoxTypeText(T.OffsetsType) + "' box cut short");
        const std::uint64_t chunks = BoxBig32(o.data() + 4);
        // Counts come from 32-bit fields held in 64-bit values, so the multiplication cannot
        // overflow.
        if (chunks * (wide ? 8 : 4) > o.size() - 8)
            Bad("'" + BoxTypeText(T.OffsetsType) + "' lists " + std::to_string(chunks) + " chunks that do not fit it");
        const auto chunkOffset = [&](std::uint64_t C) {
            return wide ? BoxBig64(o.data() + 8 + 8 * C) : std::uint64_t{BoxBig32(o.data() + 8 + 4 * C)};
        };

        const std::vector<std::uint8_t>& c = T.Chunks;
        if (c.size() < 8)
            Bad("'stsc' box cut short");
        const std::uint64_t entries = BoxBig32(c.data() + 4);
        if (entries * 12 > c.size() - 8)
            Bad("'stsc' lists " + std::to_string(entries) + " entries that do not fit it");
        if (count > 0 && entries == 0)
            Bad("'stsc' names no chunk for " + std::to_string(count) + " samples");

        std::uint64_t sample = 0;
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::uint8_t* entry = c.data() + 8 + 12 * e;
            const std::uint64_t first = BoxBig32(entry), perChunk = BoxBig32(entry + 4);
            // An entry runs up to one chunk before the next entry's first chunk, and the last
            // entry runs to the final chunk. For example, entries (1, 2 per chunk) and (3, 1 per
            // chunk) over 4 chunks place 2 + 2 + 1 + 1 = 6 samples.
            const std::uint64_t last = e + 1 < entries ? std::uint64_t{BoxBig32(entry + 12)} - 1 : chunks;
            if ((e == 0 && first != 1) || first == 0 || first > last + 1 || last > chunks || perChunk == 0)
                Bad("'stsc' entry " + std::to_string(e + 1) + " (chunk " + std::to_string(first) + ", " +
                    std::to_string(perChunk) + " samples) does not fit its " + std::to_string(chunks) + " chunks");
            for (std::uint64_t chunk = first; chunk <= last; ++chunk) {
                // Samples of a chunk lie back to back from the chunk's offset.
                std::uint64_t at = chunkOffset(chunk - 1);
                for (std::uint64_t s = 0; s < perChunk; ++s, ++sample) {
                    if (sample >= count)
                        Bad("'stsc' places more samples than the " + std::to_string(count) + " of '" +
                            BoxTypeText(T.SizesType) + "'");
                    const std::uint64_t size = sizeOf(sample);
                    if (!InMediaData(at, size))
                        Bad("sample " + std::to_string(sample + 1) + " (" + std::to_string(size) + " bytes at byte " +
                            std::to_string(at) + ") lies outside the media data");
                    AVisit(sample, at, size);
                    at += size;
                }
            }
        }
        // The table must place exactly as many samples as the size table lists. Too many is caught
        // inside the loop, too few here.
        if (sample != count)
            Bad("'stsc' places " + std::to_string(sample) + " of the " + std::to_string(count) + " samples");
    }

private:
    [[noreturn]] void Bad(const std::string& AWhat) const {
        Fail(T.Name + ": " + AWhat);
    }

    // A sample must lie wholly inside one mdat payload. The check subtracts instead of adding, so
    // a huge size cannot wrap.
    bool InMediaData(std::uint64_t AAt, std::uint64_t ASize) const {
        return std::any_of(MediaData.begin(), MediaData.end(), [&](const TBox& M) {
            return AAt >= M.Payload() && AAt <= M.End() && ASize <= M.End() - AAt;
        });
    }

    const TTrackTables& T;
    const std::vector<TBox>& MediaData;
};

// ABudget: what the GPS samples may still add up to. Chunks may point at the same bytes, so without it a small
// table could have the same megabytes read millions of times.
void CleanTrack(const IFileReader& AFile, const TTrackTables& ATrack, const std::vector<TBox>& AMediaData,
                std::uint64_t& ABudget, TPartLocation& AResult) {
    // Buffers are reused from sample to sample.
    std::vector<std::uint8_t> original, cleaned;
    TSampleWalk(ATrack, AMediaData).Run([&](std::uint64_t ASample, std::uint64_t AAt, std::uint64_t ASize) {
        if (ASize > MaxGpsSampleSize)
            Fail(ATrack.Name + ": sample " + std::to_string(ASample + 1) + " has " + std::to_string(ASize) +
                 " bytes, more than a GPS sample holds");
        // The budget starts at the total mdat payload. Overlapping chunks that re-read the same
        // bytes use it up and fail instead of repeating reads.
        if (ASize > ABudget)
            Fail(ATrack.Name + ": its samples overlap (the GPS samples add up to more than the media data)");
        ABudget -= ASize;
        original.resize(static_cast<std::size_t>(ASize));
        if (!AFile.ReadAt(AAt, original.data(), original.size()))
            throw EReadError();
        // The sample is cleaned in a copy, so the original is left to diff against.
        cleaned = original;
        bool found = false;
        try {
            // Only gpmd and camm tracks reach here, so anything not gpmd is camm.
            found = ATrack.Format == FourCC("gpmd") ? CleanGpmfSample(cleaned.data(), cleaned.size(), AResult.Position)
                                                    : CleanCammSample(cleaned.data(), cleaned.size(), AResult.Position);
        } catch (const EVideoStructureError& e) {
            Fail(ATrack.Name + ", sample " + std::to_string(ASample + 1) + At(AAt) + ": " + e.what());
        }
        // A sample without a coordinate stays as it is, its fix flag too: a file without a position is copied
        // byte for byte.
        if (!found)
            return;
        AResult.Found = true;
        AResult.Places.Include(TLocationPlace::lpVideoTrack);
        // Edits cover only the bytes that changed, at their file positions.
        for (TByteEdit& edit : DiffAsEdits(original.data(), cleaned.data(), cleaned.size(), AAt))
            AResult.Edits.push_back(std::move(edit));
    });
}

} // namespace

// Found is set only by a GPS5 or GPS9 reading with a nonzero coordinate byte. APosition is filled
// only while it is still incomplete.
bool CleanGpmfSample(std::uint8_t* ASample, std::size_t ASize, TAppendedPosition& APosition) {
    TGpmfWalk walk(ASample, APosition);
    walk.Walk(0, ASize, 0);
    return walk.Found;
}

bool CleanCammSample(std::uint8_t* ASample, std::size_t ASize, TAppendedPosition& APosition) {
    bool found = false;
    std::size_t pos = 0;
    // A sample is a run of packets, each a 4-byte header and a body of the size for its type. A
    // truncated header, unknown type or cut-short body throws for the whole sample.
    while (pos < ASize) {
        if (ASize - pos < 4)
            throw EVideoStructureError("camm packet header cut short");
        const std::uint16_t type = Little16(ASample + pos + 2);
        const std::size_t size = CammPacketSize(type);
        if (size == 0)
            throw EVideoStructureError("camm packet of unknown type " + std::to_string(type));
        if (size > ASize - pos - 4)
            throw EVideoStructureError("camm packet of type " + std::to_string(type) + " cut short");
        std::uint8_t* p = ASample + pos + 4;
        // Type 5: latitude, longitude, altitude (doubles). Type 6: time (double), fix type (int32), latitude,
        // longitude (doubles), altitude (float), then accuracies and velocities.
        std::uint8_t* coordinates = type == 5 ? p : type == 6 ? p + 12 : nullptr;
        // Type 5 holds three doubles (24 bytes). Type 6 holds two doubles and a float (20 bytes)
        // after 12 bytes of time and the int32 that follows it.
        const std::size_t coordinateBytes = type == 5 ? 24 : 20;
        if (coordinates) {
            if (AnyByte(coordinates, coordinateBytes)) {
                found = true;
                const double lat = LittleDouble(coordinates), lon = LittleDouble(coordinates + 8);
                if (!APosition.Complete() && (lat != 0 || lon != 0))
                    DegreesToPosition(lat, lon, APosition);
            }
            std::memset(coordinates, 0, coordinateBytes);
            // For type 6, the int32 between the time and the latitude is zeroed as well.
            if (type == 6)
                std::memset(p + 8, 0, 4);
        }
        pos += 4 + size;
    }
    return found;
}

TPartLocation SurveyTimedTracks(const IFileReader& AFile, const TBox& AMoov, const std::vector<TBox>& AMediaData) {
    TPartLocation result;
    const std::vector<TBox> moov = Boxes(AFile, AMoov);
    // An mvex box marks a fragmented file, whose samples the sample tables do not list.
    const bool fragmented = FindBox(moov, FourCC("mvex")) != nullptr;
    std::uint64_t budget = 0;
    // The budget is the sum of all mdat payloads, shared by every GPS track of the file.
    for (const TBox& mdat : AMediaData)
        budget += mdat.PayloadSize();
    int number = 0;
    // Tracks are numbered by their order among the trak boxes, counting those without a sample
    // table too, so messages name the file's own track numbers.
    for (const TBox& trak : moov) {
        if (trak.Type != FourCC("trak"))
            continue;
        ++number;
        const std::vector<TBox> stblBoxes =
            BoxesAlong(AFile, trak, {FourCC("mdia"), FourCC("minf"), FourCC("stbl")});
        const TBox* stsd = FindBox(stblBoxes, FourCC("stsd"));
        if (!stsd)
            continue;
        TTrackTables track;
        track.Name = "track " + std::to_string(number);
        const std::vector<std::uint8_t> descriptions = Table(AFile, *stsd, track.Name);
        // The formats of its sample descriptions; a GPS track has one.
        std::vector<std::uint32_t> formats;
        // The stsd payload opens with 8 bytes of version, flags and entry count. Each description
        // then starts with its 32-bit size and format code.
        for (std::size_t at = 8; at + 8 <= descriptions.size();) {
            const std::uint64_t size = BoxBig32(descriptions.data() + at);
            if (size < 8 || size > descriptions.size() - at)
                Fail(track.Name + ": a sample description of " + std::to_string(size) + " bytes" +
                     At(stsd->Payload() + at));
            formats.push_back(BoxBig32(descriptions.data() + at + 4));
            // An mebx description holding the text "location" anywhere fails the whole survey, not
            // just this track.
            if (formats.back() == FourCC("mebx") &&
                std::string_view(reinterpret_cast<const char*>(descriptions.data() + at), size).find("location") !=
                    std::string_view::npos)
                Fail(track.Name + ": a timed metadata track (mebx) with location keys, which cannot be cleaned");
            at += size;
        }
        const auto gps = [](std::uint32_t F) { return F == FourCC("gpmd") || F == FourCC("camm"); };
        if (std::none_of(formats.begin(), formats.end(), gps))
            continue;
        // The first format names the track. The line below requires every description to share it.
        track.Format = formats.front();
        track.Name += " (" + BoxTypeText(track.Format) + ")";
        if (!std::all_of(formats.begin(), formats.end(), [&](std::uint32_t F) { return F == track.Format; }))
            Fail(track.Name + ": a GPS track with several sample formats");
        // Only a GPS track in a fragmented file fails. Fragmented files without one pass.
        if (fragmented)
            Fail(track.Name + ": a GPS track in a fragmented file, whose samples the moov box does not list");
        // stsz is preferred over stz2 and stco over co64 when both are present.
        const TBox* sizes = FindBox(stblBoxes, FourCC("stsz"));
        if (!sizes)
            sizes = FindBox(stblBoxes, FourCC("stz2"));
        const TBox* offsets = FindBox(stblBoxes, FourCC("stco"));
        if (!offsets)
            offsets = FindBox(stblBoxes, FourCC("co64"));
        const TBox* chunks = FindBox(stblBoxes, FourCC("stsc"));
        if (!sizes || !offsets || !chunks)
            Fail(track.Name + ": its sample table lacks sizes, chunk offsets or the sample-to-chunk table");
        track.SizesType = sizes->Type;
        track.OffsetsType = offsets->Type;
        track.Sizes = Table(AFile, *sizes, track.Name);
        track.Offsets = Table(AFile, *offsets, track.Name);
        track.Chunks = Table(AFile, *chunks, track.Name);
        CleanTrack(AFile, track, AMediaData, budget, result);
    }
    return result;
}
