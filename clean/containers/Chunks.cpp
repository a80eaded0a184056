/*
 * Finds and removes positions in chunk-format carriers. ContentPlaces reads a carrier's bytes
 * according to its TChunkContent and names the places it holds. CleanContent rewrites them in
 * place at the same length, then checks with ContentPlaces that nothing remains. PlanChunks turns
 * a finished TChunkSurvey into same-length byte edits or whole-chunk replacements. Hex text
 * profiles are decoded, cleaned as their inner Exif or XMP, and written back digit by digit;
 * compressed PNG text is inflated, cleaned, deflated and wrapped in a new chunk. Every failure to
 * clean is raised as ELocationNotRemovable through Unremovable.
 */
#include "clean/containers/Chunks.h"

#include <cstring>
#include <string_view>

#include <zlib.h>

#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/Xmp.h"
#include "exif/Exceptions.h"

namespace {

constexpr std::string_view ExifHeader{"Exif\0\0", 6};
constexpr std::string_view XmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};

// Accepts only the two TIFF byte orders with the magic 42, and needs 8 bytes so the first
// directory offset at 4 can be read.
bool IsTiffHeader(const std::uint8_t* AData, std::size_t ASize) {
    return ASize >= 8 && ((AData[0] == 'I' && AData[1] == 'I' && AData[2] == 42 && AData[3] == 0) ||
                          (AData[0] == 'M' && AData[1] == 'M' && AData[2] == 0 && AData[3] == 42));
}

bool Starts(const std::uint8_t* AData, std::size_t ASize, std::string_view AText) {
    return ASize >= AText.size() && std::memcmp(AData, AText.data(), AText.size()) == 0;
}

int HexValue(std::uint8_t C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// A text profile as image tools write it: "\n<name>\n<length in decimal>\n" and the bytes as hex digits over
// lines. Digits holds where each digit stands, two per byte.
struct THexProfile {
    std::vector<std::uint8_t> Bytes;
    // Index into the profile text of each hex digit read: Digits[2k] and Digits[2k+1] hold byte
    // k's high and low digit, and a trailing odd digit is listed without a byte.
    std::vector<std::size_t> Digits;
    // True once any digit A to F is upper case; EncodeHexProfile then writes every digit in upper
    // case.
    bool Upper = false;
};

// Skips leading line breaks, the name line and spacing, then reads the decimal length. It returns
// false when the length has no digits or passes MaxChunkRead. It then collects hex digits until
// that many bytes are read, a NUL appears or the data ends; spacing between digits is skipped and
// any other character gives false. For length 2 and digits 0a 1B the bytes are 0x0A and 0x1B,
// Digits lists four positions and Upper is true.
bool DecodeHexProfile(const std::uint8_t* AData, std::size_t ASize, THexProfile& AProfile) {
    std::size_t i = 0;
    while (i < ASize && (AData[i] == '\n' || AData[i] == '\r'))
        ++i;
    while (i < ASize && AData[i] != '\n') // the name
        ++i;
    while (i < ASize && (AData[i] == ' ' || AData[i] == '\n' || AData[i] == '\r'))
        ++i;
    std::uint64_t length = 0;
    bool number = false;
    for (; i < ASize && AData[i] >= '0' && AData[i] <= '9'; ++i) {
        length = length * 10 + (AData[i] - '0');
        number = true;
        // Checked inside the loop, so a long run of digits cannot overflow length before the cap
        // is seen.
        if (length > MaxChunkRead)
            return false;
    }
    if (!number)
        return false;
    // The cap above limits these reservations, which follow the declared length rather than ASize.
    AProfile.Bytes.reserve(static_cast<std::size_t>(length));
    AProfile.Digits.reserve(static_cast<std::size_t>(length) * 2);
    int high = -1;
    for (; i < ASize && AProfile.Bytes.size() < length; ++i) {
        const std::uint8_t c = AData[i];
        const int value = HexValue(c);
        if (value < 0) {
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
                continue;
            if (c == 0) // a terminator some writers leave
                break;
            return false;
        }
        AProfile.Upper = AProfile.Upper || (c >= 'A' && c <= 'F');
        AProfile.Digits.push_back(i);
        if (high < 0) {
            high = value;
        } else {
            AProfile.Bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    return true;
}

// Overwrites only the recorded digit positions, so line breaks, spacing, the header and the
// declared length stay as they were; Bytes must keep the size it had when decoded.
void EncodeHexProfile(const THexProfile& AProfile, std::uint8_t* AData) {
    const char* digits = AProfile.Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t k = 0; k < AProfile.Bytes.size(); ++k) {
        AData[AProfile.Digits[2 * k]] = static_cast<std::uint8_t>(digits[AProfile.Bytes[k] >> 4]);
        AData[AProfile.Digits[2 * k + 1]] = static_cast<std::uint8_t>(digits[AProfile.Bytes[k] & 15]);
    }
}

// The XMP of an APP1 profile (after its namespace header) or the Exif block; for the hex kinds.
TChunkContent InnerContent(TChunkContent AContent, const std::vector<std::uint8_t>& ABytes, std::size_t& AAt) {
    AAt = 0;
    if (AContent == TChunkContent::HexXmp)
        return TChunkContent::Xmp;
    // A HexExif profile may hold an XMP APP1, which starts with the XMP namespace header; the
    // packet follows it, so AAt skips those 29 bytes. Anything else is taken as an Exif block,
    // with or without its Exif header.
    if (Starts(ABytes.data(), ABytes.size(), XmpHeader)) {
        AAt = XmpHeader.size();
        return TChunkContent::Xmp;
    }
    return TChunkContent::Exif;
}

// Every cleaning failure in this file ends here, so callers see one exception type carrying a
// reason.
[[noreturn]] void Unremovable(const char* AWhy) {
    throw ELocationNotRemovable(std::string("The position could not be removed: ") + AWhy);
}

} // namespace

// Returns 0 for a bare TIFF header and 6 when the 6-byte Exif header comes first; the TIFF header
// must be whole after that prefix, else -1.
std::int64_t TiffStart(const std::uint8_t* AData, std::size_t ASize) {
    if (IsTiffHeader(AData, ASize))
        return 0;
    if (Starts(AData, ASize, ExifHeader) && IsTiffHeader(AData + ExifHeader.size(), ASize - ExifHeader.size()))
        return static_cast<std::int64_t>(ExifHeader.size());
    return -1;
}

TLocationPlaces ContentPlaces(TChunkContent AContent, const std::uint8_t* AData, std::size_t ASize,
                              std::string* ALatitude, std::string* ALongitude) {
    TLocationPlaces places;
    switch (AContent) {
    case TChunkContent::Exif: {
        const std::int64_t at = TiffStart(AData, ASize);
        if (at >= 0)
            places = TiffBlockPlaces(AData + at, ASize - static_cast<std::size_t>(at));
        break;
    }
    case TChunkContent::Xmp:
        if (XMPHasLocation(std::string_view(reinterpret_cast<const char*>(AData), ASize), ALatitude, ALongitude))
            places.Include(TLocationPlace::lpXMP);
        break;
    case TChunkContent::HexExif:
    case TChunkContent::HexXmp: {
        THexProfile profile;
        if (!DecodeHexProfile(AData, ASize, profile)) {
            // Digits that cannot be read may still hold a position for a reader that is less strict.
            places.Include(AContent == TChunkContent::HexXmp ? TLocationPlace::lpOtherXMP : TLocationPlace::lpOtherExif);
            break;
        }
        std::size_t at = 0;
        const TChunkContent inner = InnerContent(AContent, profile.Bytes, at);
        // The decoded bytes are read with the same rules as plain content. Any find is reported as
        // lpOtherXMP or lpOtherExif according to what the bytes turned out to be, not the
        // profile's declared kind.
        const TLocationPlaces found =
            ContentPlaces(inner, profile.Bytes.data() + at, profile.Bytes.size() - at, ALatitude, ALongitude);
        if (!found.Empty())
            places.Include(inner == TChunkContent::Xmp ? TLocationPlace::lpOtherXMP : TLocationPlace::lpOtherExif);
        break;
    }
    case TChunkContent::GpsTiff: {
        // Any entry in the directory, or a structure that cannot be read, counts as a position.
        const bool tiff = TiffStart(AData, ASize) == 0;
        const bool little = tiff && AData[0] == 'I';
        const auto word = [&](std::size_t AAt) {
            return little ? AData[AAt] | (AData[AAt + 1] << 8) : (AData[AAt] << 8) | AData[AAt + 1];
        };
        // The first directory's offset is the 32-bit word at 4, built from two 16-bit reads in the
        // file's byte order; the first 16-bit word at that offset is the entry count.
        const std::size_t ifd = tiff ? (static_cast<std::size_t>(word(little ? 6 : 4)) << 16 | word(little ? 4 : 6)) : 0;
        // An offset before 8, or too near the end to hold the count, counts as a position, as does
        // any nonzero count. For II with bytes 4 to 7 reading 8, 0, 0, 0 and a count of 0 at 8,
        // nothing is reported.
        if (!tiff || ifd < 8 || ifd > ASize - 2 || word(ifd) != 0)
            places.Include(TLocationPlace::lpExif);
        break;
    }
    case TChunkContent::Dropped:
        places.Include(TLocationPlace::lpOtherExif);
        break;
    }
    return places;
}

// Cleans according to the content kind, then reads the result again with ContentPlaces and throws
// if any place is still found, so a normal return means that check sees nothing.
void CleanContent(TChunkContent AContent, std::uint8_t* AData, std::size_t ASize) {
    switch (AContent) {
    case TChunkContent::Exif: {
        const std::int64_t at = TiffStart(AData, ASize);
        // A block without a TIFF header cannot be cleaned and throws just as a refusal from
        // CleanTiffInPlace does.
        if (at < 0 || CleanTiffInPlace(AData + at, ASize - static_cast<std::size_t>(at)) == TInPlaceResult::Refused)
            Unremovable("the Exif data cannot be cleaned where it stands");
        break;
    }
    case TChunkContent::Xmp: {
        std::string text(reinterpret_cast<const char*>(AData), ASize);
        // The packet is copied back over its bytes only when RemoveXMPLocation returns true;
        // otherwise the bytes stay as they were and the final check decides.
        if (RemoveXMPLocation(text, true))
            std::memcpy(AData, text.data(), text.size());
        break;
    }
    case TChunkContent::HexExif:
    case TChunkContent::HexXmp: {
        THexProfile profile;
        // Cleaning needs the decoded bytes, so a profile that cannot be decoded throws here, while
        // ContentPlaces would only report it.
        if (!DecodeHexProfile(AData, ASize, profile))
            Unremovable("a text profile cannot be read");
        std::size_t at = 0;
        const TChunkContent inner = InnerContent(AContent, profile.Bytes, at);
        // Recurses on the inner Exif or XMP, then writes the cleaned bytes back as digits at their
        // old positions.
        CleanContent(inner, profile.Bytes.data() + at, profile.Bytes.size() - at);
        EncodeHexProfile(profile, AData);
        break;
    }
    case TChunkContent::GpsTiff:
        // The header stays; the directory (at 8 in every such box) reads as one without entries.
        if (TiffStart(AData, ASize) != 0)
            Unremovable("the GPS directory cannot be read");
        // TiffStart returning 0 already means at least 8 bytes, so everything after the TIFF
        // header can be zeroed before the size check.
        std::memset(AData + 8, 0, ASize - 8);
        // The zeroed bytes 8 to 13 must read as an entry count of 0 and a next-directory offset of
        // 0, which takes 14 bytes.
        if (ASize < 14) // not even room for an empty directory
            Unremovable("the GPS directory cannot be read");
        // The first-directory offset becomes 8 in the file's byte order: byte 4 for II, byte 7 for
        // MM, with the other three bytes zero.
        AData[AData[0] == 'I' ? 4 : 7] = 8;
        for (const int k : {0, 1, 2})
            AData[AData[0] == 'I' ? 5 + k : 4 + k] = 0;
        break;
    case TChunkContent::Dropped:
        // Dropped chunks are never cleaned in place; PlanChunks handles them before it would call
        // CleanContent.
        Unremovable("a text chunk naming a GPS tag cannot be cleaned where it stands");
    }
    // The check runs for every kind, so a cleaner that leaves a readable position still fails
    // here.
    if (!ContentPlaces(AContent, AData, ASize).Empty())
        Unremovable("the position is still readable after cleaning");
}

// Inflates in 16 KiB passes until Z_STREAM_END. Output past AMax stops with false. A pass that
// produces nothing after all input is used means the stream was cut short. Only a stream that
// reaches its end returns true, and inflateEnd runs on every path after a successful init.
bool Inflate(const std::uint8_t* AData, std::size_t ASize, std::uint64_t AMax, std::vector<std::uint8_t>& AOut) {
    AOut.clear();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(AData);
    stream.avail_in = static_cast<uInt>(ASize);
    int result = Z_OK;
    std::uint8_t buffer[16384];
    while (result == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        const std::size_t produced = sizeof buffer - stream.avail_out;
        // Checked before appending, so AOut never holds more than AMax bytes.
        if (AOut.size() + produced > AMax) {
            result = Z_MEM_ERROR;
            break;
        }
        AOut.insert(AOut.end(), buffer, buffer + produced);
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
            result = Z_DATA_ERROR; // the stream ends before its end
            break;
        }
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& AData) {
    // compressBound gives the most compress2 can need, so the buffer is large enough; the vector
    // is then cut to the real size.
    uLongf size = compressBound(static_cast<uLong>(AData.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, AData.data(), static_cast<uLong>(AData.size()), Z_BEST_COMPRESSION) != Z_OK)
        Unremovable("a compressed chunk cannot be written again");
    out.resize(size);
    return out;
}

void NoteExifBlock(TChunkSurvey& ASurvey, std::uint64_t AAt, std::uint64_t ASize) {
    // The block is stored as a begin and end file position: a block at 300 of 50 bytes becomes 300
    // and 350.
    ASurvey.Findings.ExifBlocks.emplace_back(static_cast<std::size_t>(AAt), static_cast<std::size_t>(AAt + ASize));
}

void NoteCarrier(TChunkSurvey& ASurvey, const TChunkCarrier& ACarrier) {
    // Merges the carrier's places into the survey's findings and keeps the carrier for PlanChunks.
    ASurvey.Findings.Places.Include(ACarrier.Places);
    ASurvey.Carriers.push_back(ACarrier);
}

namespace {

void PutBig32(std::uint8_t* AData, std::uint32_t AValue) {
    AData[0] = static_cast<std::uint8_t>(AValue >> 24);
    AData[1] = static_cast<std::uint8_t>(AValue >> 16);
    AData[2] = static_cast<std::uint8_t>(AValue >> 8);
    AData[3] = static_cast<std::uint8_t>(AValue);
}

std::vector<std::uint8_t> ReadPart(const IFileReader& AFile, std::uint64_t AAt, std::uint64_t ASize) {
    // The 12 extra bytes allow for a PNG chunk's length, type and CRC around content of
    // MaxChunkRead.
    if (ASize > MaxChunkRead + 12)
        Unremovable("a chunk holding it is too large to be read");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ASize));
    if (!AFile.ReadAt(AAt, bytes.data(), bytes.size()))
        throw EReadError();
    return bytes;
}

// A compressed PNG text chunk made again around its cleaned text: the same type and the same fields before the
// text, a new length and CRC.
TChunkReplacement RebuildCompressed(const TChunkCarrier& ACarrier, const IFileReader& AFile) {
    const std::vector<std::uint8_t> chunk = ReadPart(AFile, ACarrier.ChunkAt, ACarrier.ChunkSize);
    // dataAt is the content's offset inside the chunk bytes, after the length, the type and any
    // fields before the text.
    const std::size_t dataAt = static_cast<std::size_t>(ACarrier.DataAt - ACarrier.ChunkAt);
    std::vector<std::uint8_t> text;
    // Only DataSize bytes go to zlib, so the trailing CRC is not inflated; the text is capped at
    // MaxChunkRead.
    if (!Inflate(chunk.data() + dataAt, static_cast<std::size_t>(ACarrier.DataSize), MaxChunkRead, text))
        Unremovable("a compressed chunk cannot be read");
    CleanContent(ACarrier.Content, text.data(), text.size());
    const std::vector<std::uint8_t> packed = Deflate(text);
    TChunkReplacement replacement{ACarrier.ChunkAt, ACarrier.ChunkSize, {}};
    std::vector<std::uint8_t>& out = replacement.Bytes;
    out.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(dataAt)); // length, type, fields
    out.insert(out.end(), packed.begin(), packed.end());
    // PNG's length counts the data without the length and type fields: with 10 bytes of fields and
    // 100 packed bytes, out holds 118 bytes and the length is 110.
    const std::uint64_t length = out.size() - 8;
    if (length > 0x7FFFFFFF)
        Unremovable("a compressed chunk grows too large");
    PutBig32(out.data(), static_cast<std::uint32_t>(length));
    out.resize(out.size() + 4);
    // The CRC covers the type and the data, from offset 4 up to the new 4-byte slot: 114 of the
    // 122 bytes in the example above.
    PutBig32(out.data() + out.size() - 4,
             static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 8))));
    return replacement;
}

} // namespace

// Refuses the whole survey when it recorded damage. Dropped carriers become replacements with no
// bytes and compressed ones a rebuilt chunk. All others become same-length edits, found by
// comparing the bytes read with their cleaned copy.
TChunkPlan PlanChunks(const TChunkSurvey& ASurvey, const IFileReader& AFile) {
    if (!ASurvey.Damage.empty())
        Unremovable(ASurvey.Damage.c_str());
    TChunkPlan plan;
    for (const TChunkCarrier& carrier : ASurvey.Carriers) {
        if (carrier.Content == TChunkContent::Dropped) {
            plan.Replacements.push_back({carrier.ChunkAt, carrier.ChunkSize, {}});
            continue;
        }
        if (carrier.Compressed) {
            plan.Replacements.push_back(RebuildCompressed(carrier, AFile));
            continue;
        }
        // In place: the content keeps its length; a PNG chunk's CRC is made again over its type and data.
        const std::uint64_t from = carrier.Crc ? carrier.ChunkAt + 4 : carrier.DataAt;
        const std::uint64_t to = carrier.Crc ? carrier.ChunkAt + carrier.ChunkSize : carrier.DataAt + carrier.DataSize;
        const std::vector<std::uint8_t> original = ReadPart(AFile, from, to - from);
        std::vector<std::uint8_t> work = original;
        // DataAt - from locates the content inside work; without a CRC it is 0.
        CleanContent(carrier.Content, work.data() + (carrier.DataAt - from), static_cast<std::size_t>(carrier.DataSize));
        // The CRC is the last 4 bytes of work and is computed over every byte before it.
        if (carrier.Crc)
            PutBig32(work.data() + work.size() - 4,
                     static_cast<std::uint32_t>(crc32(0, work.data(), static_cast<uInt>(work.size() - 4))));
        // Edits come from the difference between original and work, placed at file positions
        // starting at from.
        std::vector<TByteEdit> edits = DiffAsEdits(original.data(), work.data(), work.size(), from);
        plan.Edits.insert(plan.Edits.end(), edits.begin(), edits.end());
    }
    return plan;
}
