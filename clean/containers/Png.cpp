/*
 * Surveys a PNG file chunk by chunk for positions, reading each chunk through IFileReader at its
 * offset. Each chunk sits in a 12-byte frame of length, type and CRC around its data, and only
 * eXIf and the three text chunk types are opened. For a text chunk the keyword is peeked first and
 * KeywordContent decides whether the chunk matters. TextField then finds where its text starts,
 * and that text, inflated when compressed, goes to ContentPlaces. Each chunk whose places are not
 * empty is recorded as a carrier with its file offsets, and the first Exif block with a TIFF start
 * is also kept.
 */
#include "clean/containers/Png.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t MaxKeyword = 79;

std::uint32_t Big32(const std::uint8_t* AData) {
    return (std::uint32_t{AData[0]} << 24) | (std::uint32_t{AData[1]} << 16) | (std::uint32_t{AData[2]} << 8) | AData[3];
}

// What a text chunk's keyword says its text is; false for text that holds no position.
bool KeywordContent(std::string_view AKeyword, TChunkContent& AContent) {
    // Keywords are matched exactly, and the two exif profile names share one content kind.
    if (AKeyword == "XML:com.adobe.xmp")
        AContent = TChunkContent::Xmp;
    else if (AKeyword == "Raw profile type exif" || AKeyword == "Raw profile type APP1")
        AContent = TChunkContent::HexExif;
    else if (AKeyword == "Raw profile type xmp")
        AContent = TChunkContent::HexXmp;
    else if (AKeyword.substr(0, 8) == "exif:GPS")
        AContent = TChunkContent::Dropped;
    else
        return false;
    return true;
}

// Where the text of a text chunk starts (after its keyword and fields) and whether it is compressed; false for
// a chunk whose fields do not fit.
bool TextField(std::string_view AType, const std::vector<std::uint8_t>& AData, std::size_t AKeywordEnd,
               std::size_t& AText, bool& ACompressed) {
    // AKeywordEnd is the index of the keyword's NUL, so the fields begin one byte past it.
    std::size_t at = AKeywordEnd + 1;
    ACompressed = false;
    if (AType == "tEXt") {
        AText = at;
        // A start equal to the size is accepted, and the text is then empty.
        return at <= AData.size();
    }
    if (AType == "zTXt") {
        ACompressed = true;
        AText = at + 1; // the method byte
        return AText <= AData.size();
    }
    // iTXt: compression flag and method, language tag, translated keyword.
    if (at + 2 > AData.size())
        return false;
    // Each of the two fields must end in a NUL. Example: a keyword in bytes 0 to 16 with its NUL
    // at 17, flag and method at 18 and 19, and an empty language tag and translated keyword with
    // NULs at 20 and 21 give a text start of 22.
    ACompressed = AData[at] != 0;
    at += 2;
    for (int field = 0; field < 2; ++field) {
        const auto nul = std::find(AData.begin() + static_cast<std::ptrdiff_t>(at), AData.end(), 0);
        if (nul == AData.end())
            return false;
        at = static_cast<std::size_t>(nul - AData.begin()) + 1;
    }
    AText = at;
    return true;
}

} // namespace

bool IsPng(const std::uint8_t* AHead, std::size_t ASize) {
    return ASize >= sizeof Signature && std::memcmp(AHead, Signature, sizeof Signature) == 0;
}

TChunkSurvey SurveyPng(const IFileReader& AFile) {
    TChunkSurvey survey;
    const std::uint64_t size = AFile.Size();
    std::uint8_t signature[8];
    // A short file and an unreadable one are reported the same way as a wrong signature.
    if (!AFile.ReadAt(0, signature, sizeof signature) || !IsPng(signature, sizeof signature)) {
        survey.Damage = "not a PNG file";
        return survey;
    }
    std::uint64_t at = 8;
    // Returns a copy of the survey carrying findings gathered so far, with a message naming the
    // offset of the chunk being read.
    const auto damage = [&](const char* AWhat) {
        survey.Damage = "the PNG chunk at " + std::to_string(at) + " " + AWhat;
        return survey;
    };
    while (at < size) {
        std::uint8_t head[8];
        // Checked before reading, so a final fragment under 12 bytes is reported rather than read.
        if (size - at < 12 || !AFile.ReadAt(at, head, sizeof head))
            return damage("is cut short");
        const std::uint64_t length = Big32(head);
        // The 12 frame bytes come on top of the data. The subtraction cannot wrap because at + 12
        // <= size here. Lengths above 0x7FFFFFFF are rejected the same way as overruns.
        if (length > 0x7FFFFFFF || length > size - at - 12)
            return damage("runs past the end of the file");
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        // Chunks after IEND are never looked at. A file without IEND simply ends the loop, with no
        // damage reported.
        if (type == "IEND")
            break;
        const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (!text && type != "eXIf") {
            at += 12 + length;
            continue;
        }
        TChunkCarrier carrier;
        carrier.ChunkAt = at;
        carrier.ChunkSize = 12 + length;
        carrier.Crc = true;
        std::size_t contentAt = 0;
        if (text) {
            // The keyword decides whether the rest is read at all.
            std::uint8_t keyword[MaxKeyword + 1];
            // At most 80 bytes are peeked. A chunk with no NUL in that peek is skipped, the same
            // as an unknown keyword.
            const std::size_t peek = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof keyword));
            if (!AFile.ReadAt(at + 8, keyword, peek))
                return damage("cannot be read");
            const std::size_t end = static_cast<std::size_t>(std::find(keyword, keyword + peek, 0) - keyword);
            if (end == peek || !KeywordContent(std::string_view(reinterpret_cast<const char*>(keyword), end),
                                               carrier.Content)) {
                at += 12 + length;
                continue;
            }
            // The size cap applies only once a chunk is known to matter, so a large unrelated text
            // chunk never damages the survey.
            if (length > MaxChunkRead)
                return damage("is too large to be read");
            std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
            if (!AFile.ReadAt(at + 8, data.data(), data.size()))
                return damage("cannot be read");
            if (!TextField(type, data, end, contentAt, carrier.Compressed))
                return damage("has text fields that do not fit");
            // DataAt and DataSize cover the stored text, which may be compressed, not the inflated
            // text.
            carrier.DataAt = at + 8 + contentAt;
            carrier.DataSize = length - contentAt;
            // A dropped chunk is recorded without its text being parsed; the whole chunk counts as
            // an Exif place.
            if (carrier.Content == TChunkContent::Dropped) {
                carrier.Places.Include(TLocationPlace::lpOtherExif);
                NoteCarrier(survey, carrier);
                at += 12 + length;
                continue;
            }
            std::vector<std::uint8_t> content;
            if (carrier.Compressed) {
                // The inflated output is bounded by MaxChunkRead as well.
                if (!Inflate(data.data() + contentAt, data.size() - contentAt, MaxChunkRead, content))
                    return damage("holds compressed text that cannot be read");
            } else {
                content.assign(data.begin() + static_cast<std::ptrdiff_t>(contentAt), data.end());
            }
            // Any XMP position found here is written into the survey's findings.
            carrier.Places = ContentPlaces(carrier.Content, content.data(), content.size(),
                                           &survey.Findings.XMPLatitude, &survey.Findings.XMPLongitude);
        } else {
            if (length > MaxChunkRead)
                return damage("is too large to be read");
            std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
            if (!AFile.ReadAt(at + 8, data.data(), data.size()))
                return damage("cannot be read");
            carrier.Content = TChunkContent::Exif;
            carrier.DataAt = at + 8;
            carrier.DataSize = length;
            carrier.Places = ContentPlaces(carrier.Content, data.data(), data.size());
            // Every eXIf block is noted, but only the first one with a TIFF start supplies
            // ExifTiff.
            NoteExifBlock(survey, carrier.DataAt, carrier.DataSize);
            const std::int64_t tiff = TiffStart(data.data(), data.size());
            if (survey.ExifTiff.empty() && tiff >= 0)
                survey.ExifTiff.assign(data.begin() + tiff, data.end());
        }
        // Chunks whose content holds no place are not recorded.
        if (!carrier.Places.Empty())
            NoteCarrier(survey, carrier);
        at += 12 + length;
    }
    return survey;
}
