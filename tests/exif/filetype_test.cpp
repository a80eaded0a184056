// What a file is by its first bytes, and the do-not-replace final step of a save.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exif/Exceptions.h"
#include "exif/ExifJpegSave.h"
#include "exif/FileType.h"
#include "support/ExifFixtures.h"

namespace {

namespace fs = std::filesystem;

std::string Sniffed(const std::string& AHead) {
    const TFileType* type = SniffFileType(reinterpret_cast<const std::uint8_t*>(AHead.data()), AHead.size());
    return type ? std::string(type->Name) : std::string("-");
}

// An ftyp box of AMajor with ACompatible brands, then the start of the next box.
std::string Ftyp(const std::string& AMajor, const std::string& ACompatible) {
    const std::size_t size = 16 + ACompatible.size();
    return std::string{'\0', '\0', '\0', static_cast<char>(size)} + "ftyp" + AMajor + std::string(4, '\0') +
           ACompatible + std::string("\0\0\0\x08" "free", 8);
}

// A little-endian TIFF whose first directory holds one entry with ATag.
std::string TiffWithTag(std::uint16_t ATag) {
    std::string tiff("II*\0\x08\0\0\0", 8);
    tiff += std::string("\x01\0", 2);
    tiff += std::string{static_cast<char>(ATag & 0xFF), static_cast<char>(ATag >> 8), 1, 0, 4, 0, 0, 0, 1, 1, 0, 0};
    return tiff + std::string(4, '\0');
}

TEST(FileType, FirstBytesNameTheType) {
    struct TCase {
        std::string Head;
        std::string Want;
    };
    const TCase cases[] = {
        {"\xFF\xD8\xFF\xE1rest", "JPEG"},
        {Ftyp("heic", "mif1heic"), "HEIC"},
        {Ftyp("mif1", "mif1miafheic"), "HEIC"},
        {Ftyp("avif", "avifmif1miaf"), "AVIF"},
        {Ftyp("mif1", "avifmif1"), "AVIF"},
        {Ftyp("qt  ", "qt  "), "MOV"},
        {std::string("\0\0\0\x08wide", 8), "MOV"},
        {Ftyp("isom", "isomiso2avc1mp41"), "MP4"},
        {Ftyp("mp42", "mp42isom"), "MP4"},
        {Ftyp("3gp5", "3gp5isom"), "3GP"},
        {Ftyp("M4V ", "M4V M4A mp42isom"), "M4V"},
        {Ftyp("crx ", "crx isom"), "CR3"},
        {Ftyp("M4A ", "M4A mp42isom"), "MP4"}, // a named brand among the compatible ones decides
        {Ftyp("abcd", "efgh"), "-"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WebP"},
        {std::string("RIFF\x10\0\0\0AVI LIST", 16), "AVI"},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "-"},
        {"\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", "PNG"},
        {std::string("II*\0\x08\0\0\0\0\0", 10), "TIFF"},
        {std::string("MM\0*\0\0\0\x08\0\0", 10), "TIFF"},
        {TiffWithTag(0xC612), "DNG"},
        {std::string("II*\0\x10\0\0\0CR\x02\0", 12), "CR2"},
        {std::string("IIRO\x08\0\0\0", 8), "ORF"},
        {std::string("IIU\0\x08\0\0\0", 8), "RW2"},
        {"FUJIFILMCCD-RAW 0201FF383501", "RAF"},
        {"GIF89a\x01\0\x01\0", "GIF"},
        {"GIF87a", "GIF"},
        {"\xFF\x0A\xFA\x7F", "JPEG XL"},
        {std::string("\0\0\0\x0CJXL \r\n\x87\n\0\0\0\x14", 16), "JPEG XL"},
        {std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), "JPEG 2000"},
        {std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18), "BMP"},
        {"BMW drivers: a text that starts like a bitmap", "-"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", "MKV"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", "WebM"},
        {"8BPS\0\x01", "PSD"},
        {"", "-"},
        {"\xFF", "-"},
        {"\xFF\xD8", "-"}, // a JPEG needs its first marker
        {"hello, this is text\n", "-"},
        {std::string(64, '\0'), "-"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Sniffed(c.Head), c.Want) << "head of " << c.Head.size() << " bytes";
}

// A head cut anywhere never reads past its end (the sanitizers watch), and only the types whose every place of
// a position the cleaner knows are cleanable.
TEST(FileType, CutHeadsAreSafeAndOnlyKnownTypesAreCleanable) {
    const std::string heads[] = {Ftyp("heic", "mif1heicavifmiaf"), TiffWithTag(0x010F), TiffWithTag(0xC612),
                                 "\x1A\x45\xDF\xA3\x9F\x42\x86\x81webm", std::string("RIFF\0\0\0\0WEBP", 12)};
    for (const std::string& head : heads)
        for (std::size_t cut = 0; cut <= head.size(); ++cut) {
            std::vector<std::uint8_t> bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(cut));
            SniffFileType(bytes.data(), bytes.size());
        }
    for (const char* name : {"ORF", "RW2", "RAF", "GIF", "JPEG XL", "BMP", "MKV", "AVI"}) {
        ASSERT_NE(FileTypeNamed(name), nullptr) << name;
        EXPECT_FALSE(FileTypeNamed(name)->Cleanable) << name;
    }
    for (const char* name : {"JPEG", "HEIC", "AVIF", "MP4", "MOV", "3GP", "M4V", "WebP", "PNG", "TIFF", "DNG", "CR2",
                             "NEF", "ARW", "CR3"}) {
        ASSERT_NE(FileTypeNamed(name), nullptr) << name;
        EXPECT_TRUE(FileTypeNamed(name)->Cleanable) << name;
    }
}

// KeepOther: a file of other content at the name stays and the new one is gone; the same bytes are replaced
// silently; a free name is simply taken.
TEST(FileSave, KeepOtherNeverReplacesOtherContent) {
    fx::TTempDir dir;
    const fs::path target = dir / "IMG_0001.jpg";
    TFileReplaceOptions options;
    options.Durable = false;
    options.KeepOther = true;
    const auto write = [&](const std::string& AText) {
        ReplaceFileAtomically(target.string(), [&](TStream& AOut) {
            AOut.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
        }, options);
    };
    write("first");
    EXPECT_EQ(fx::ReadFile(target), fx::Bytes("first"));
    write("first"); // the same bytes again
    EXPECT_EQ(fx::ReadFile(target), fx::Bytes("first"));
    try {
        write("other!");
        ADD_FAILURE() << "another file's content was replaced";
    } catch (const ETargetTaken& e) {
        EXPECT_EQ(e.NewSize, 6);
    }
    try {
        write("frist"); // same size, other bytes
        ADD_FAILURE() << "another file's content was replaced";
    } catch (const ETargetTaken& e) {
        EXPECT_EQ(e.NewSize, 5);
    }
    EXPECT_EQ(fx::ReadFile(target), fx::Bytes("first"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1) << "temporary file left";
    options.KeepOther = false;
    write("other!");
    EXPECT_EQ(fx::ReadFile(target), fx::Bytes("other!"));
}

} // namespace
