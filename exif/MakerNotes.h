#pragma once

#include <cstdint>

#include "exif/Exif.h"

// Maker notes: recognising the kind of the camera maker's private block (tag 0x927C of esDetails) and reading
// its directory into the esMakerNote section for display. The section is a read-only view: saving writes the
// maker note's raw bytes, never this section.

// How offsets inside a maker note's directory are counted (a stored offset X addresses data byte B + X + C).
enum class TExifDataOffsetsType : std::uint8_t {
    doFromExifStart,      // B = -OriginalDataOffset of the maker note tag, C = OffsetSchema
    doFromMakerNoteStart, // B = 0, C = OffsetSchema
    doFromIFDStart,       // B = HeaderSize, C = -8 (an embedded TIFF header 8 bytes before the directory)
    doCustomFormat        // nothing is parsed
};

class TMakerNoteClassBase;

// The parsed view of one maker note. Creating it parses the maker note into ASection (the container's
// esMakerNote section, not owned). Throws EInvalidMakerNoteFormat when the container has no tag 0x927C or the
// kind's format test fails for it.
class TExifMakerNote {
public:
    TExifMakerNote(const TMakerNoteClassBase& AClass, TExifSection& ASection);
    virtual ~TExifMakerNote() = default;
    TExifMakerNote(const TExifMakerNote&) = delete;
    TExifMakerNote& operator=(const TExifMakerNote&) = delete;

    TExifDataOffsetsType DataOffsetsType() const { return FDataOffsetsType; }
    TEndianness Endianness() const { return FEndianness; }
    TExifSection& Tags() const { return *FTags; }
    const TExifMakerNoteClass& ClassType() const { return *FClass; }

    // Class-level defaults of the kinds below: keep the byte order and offset rule.
    static void GetLayout(TExifTag&, TEndianness&, TExifDataOffsetsType&) {}

    // How many of AFollowing (the bytes that followed the maker note's data in its file) its directory uses:
    // values that run past the data's end, and directories that entries point to there. 0 when nothing does,
    // or when nothing was parsed.
    std::int64_t FollowingBytesUsed(const std::vector<std::uint8_t>& AFollowing) const;

private:
    void ParseDirectory(TExifSection& ASection, TExifTag& ATag, std::int64_t ABase, std::int64_t AOffset,
                        std::int64_t ACorrection);

    TExifDataOffsetsType FDataOffsetsType = TExifDataOffsetsType::doFromExifStart;
    TEndianness FEndianness = TEndianness::SmallEndian;
    TExifSection* FTags = nullptr;
    const TExifMakerNoteClass* FClass = nullptr;
    bool FParsed = false; // the parse parameters below were used
    std::int64_t FBase = 0, FOffset = 0, FCorrection = 0;
};

// The class-level operations of a kind: its format test and its layout.
class TMakerNoteClassBase : public TExifMakerNoteClass {
public:
    // Whether ASourceTag is of this kind; AHeaderSize is the length of the header before the directory.
    virtual bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) const = 0;
    // May change the byte order and the offset rule from their defaults.
    virtual void GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness,
                           TExifDataOffsetsType& ADataOffsetsType) const = 0;
    // Type UNDEFINED, at least 2 elements, and IdentifyFormat.
    bool FormatIsOK(TExifTag& ASourceTag) const final;
    // TUnrecognizedMakerNote: keeps the section and parses nothing.
    virtual bool ParsesNothing() const { return false; }
};

// Reads no directory; the kind of "no maker note we can read". Not in the registry.
class TUnrecognizedMakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TUnrecognizedMakerNote";
    static bool IdentifyFormat(TExifTag&, int&) { return false; }
    static const TExifMakerNoteClass& Class();
};

// A directory right at the first byte of the data, in the Exif data's byte order. The fallback; not in the
// registry.
class THeaderlessMakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "THeaderlessMakerNote";
    static bool IdentifyFormat(TExifTag&, int& AHeaderSize) {
        AHeaderSize = 0;
        return true;
    }
    static const TExifMakerNoteClass& Class();
};

// The registered kinds, in the order detection tries them after start-up.

// "Apple iOS" 00 00 01 "MM", header 14; offsets count from the maker note's first byte.
class TAppleMakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TAppleMakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static void GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness, TExifDataOffsetsType& ADataOffsetsType);
    static const TExifMakerNoteClass& Class();
};

// "QVC" 00 00 00, header 6.
class TCasio2MakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TCasio2MakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static const TExifMakerNoteClass& Class();
};

// "Panasonic" 00 00 00, header 12, little-endian.
class TPanasonicMakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TPanasonicMakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static void GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness, TExifDataOffsetsType& ADataOffsetsType);
    static const TExifMakerNoteClass& Class();
};

// "Nikon" 00 02, header 18: an embedded TIFF header at byte 10 ("MM" there means big-endian);
// offsets count from it.
class TNikonType3MakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TNikonType3MakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static void GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness, TExifDataOffsetsType& ADataOffsetsType);
    static const TExifMakerNoteClass& Class();
};

// "Nikon" 00 01 00, header 8.
class TNikonType1MakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TNikonType1MakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static const TExifMakerNoteClass& Class();
};

// "SONY DSC", header 12, little-endian except for the "DSLR-A100" model.
class TSonyMakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TSonyMakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static void GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness, TExifDataOffsetsType& ADataOffsetsType);
    static const TExifMakerNoteClass& Class();
};

// "AOC" 00, header 4.
class TPentaxMakerNote : public TExifMakerNote {
public:
    using TExifMakerNote::TExifMakerNote;
    static constexpr const char* ClassNameText = "TPentaxMakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static const TExifMakerNoteClass& Class();
};

// Camera make "Canon"; little-endian whatever the Exif data's order.
class TCanonMakerNote : public THeaderlessMakerNote {
public:
    using THeaderlessMakerNote::THeaderlessMakerNote;
    static constexpr const char* ClassNameText = "TCanonMakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static void GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness, TExifDataOffsetsType& ADataOffsetsType);
    static const TExifMakerNoteClass& Class();
};

// Camera make beginning with "NIKON".
class TNikonType2MakerNote : public THeaderlessMakerNote {
public:
    using THeaderlessMakerNote::THeaderlessMakerNote;
    static constexpr const char* ClassNameText = "TNikonType2MakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static const TExifMakerNoteClass& Class();
};

// Camera make "KONICA MINOLTA".
class TKonicaMinoltaMakerNote : public THeaderlessMakerNote {
public:
    using THeaderlessMakerNote::THeaderlessMakerNote;
    static constexpr const char* ClassNameText = "TKonicaMinoltaMakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static const TExifMakerNoteClass& Class();
};

// Camera make "CASIO".
class TCasioMakerNote : public THeaderlessMakerNote {
public:
    using THeaderlessMakerNote::THeaderlessMakerNote;
    static constexpr const char* ClassNameText = "TCasioMakerNote";
    static bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize);
    static const TExifMakerNoteClass& Class();
};

// The OffsetSchema value: tag 0xEA1D of esDetails as a signed 32-bit number, 0 when absent or unreadable.
std::int32_t MakerNoteOffsetSchema(TCustomExifData& AExifData);
