/*
 * Tests the JPEG segment scanner, the JPEG size measurer, the JPEG and PSD signature checks,
 * single JPEG segments, Adobe APP13 resource blocks and the PSD header reader. Inputs are mostly
 * hand-built byte arrays, so each expected offset and size can be counted by hand, plus builder
 * fixtures for whole images. Scanners are stepped with MoveNext and Current until MoveNext returns
 * false, and a truncated stream must raise EReadError instead of ending quietly. The last group
 * runs every prefix and every byte change of two rich files through all readers and allows only
 * the engine's own exception types to escape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exif/BaseUtils.h"
#include "support/ExifFixtures.h"

namespace {

using fx::TBytes;

// A memory stream that remembers the furthest byte anyone read.
class TWatchedStream : public TMemoryStream {
public:
    // Records the position after each read so a test can prove how far a scanner looked into the
    // stream, even if it later seeks back.
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        const std::int64_t n = TMemoryStream::Read(ABuffer, ACount);
        FurthestRead = std::max(FurthestRead, Position());
        return n;
    }
    std::int64_t FurthestRead = 0;
};

// One scanned segment reduced to marker, start offset and total size, comparable with == so whole
// scans can be checked against one expected vector.
struct TSeen {
    std::uint8_t Marker;
    std::int64_t Offset;
    std::int64_t TotalSize;
    bool operator==(const TSeen&) const = default;
};

// Drains a scanner over the markers in AMarkers. Segments with other markers are not returned, but
// the scanner still has to step over them.
std::vector<TSeen> Scan(TStream& AStream, const TJPEGMarkers& AMarkers) {
    std::vector<TSeen> seen;
    for (const auto& segment : Enumerate(ScanJPEGSegments(AStream, AMarkers)))
        seen.push_back({segment->MarkerNum(), segment->Offset(), segment->TotalSize()});
    return seen;
}

// After the two-byte start marker the stream is empty, so the first step runs out of data. That is
// a read error, not an empty scan.
TEST(JPEGSegments, OnlyStartOfImageRunsOutOfData) {
    TMemoryStream s;
    fx::LoadInto(s, {0xFF, 0xD8});
    auto parser = ScanJPEGSegments(s);
    EXPECT_THROW(parser->MoveNext(), EReadError);
}

// The start marker is checked when the scanner is built, not on the first MoveNext. A single byte
// is too short to read, while a full but wrong marker pair gives the header error with its fixed
// message.
TEST(JPEGSegments, ConstructorChecksTheStartMarker) {
    TMemoryStream s;
    fx::LoadInto(s, {0xFF});
    EXPECT_THROW(ScanJPEGSegments(s), EReadError);
    fx::LoadInto(s, {0xFF, 0xD9, 0xFF, 0xD8});
    try {
        ScanJPEGSegments(s);
        FAIL();
    } catch (const EInvalidJPEGHeader& e) {
        EXPECT_STREQ(e.what(), "JPEG header is not valid");
    }
}

TEST(JPEGSegments, App1BeforeStartOfScan) {
    // FF D8, FF E1 00 08 + six bytes, FF DA 00 02, 12.
    TMemoryStream s;
    // APP1 has length 8, which counts the two length bytes plus six data bytes. The segment starts
    // at offset 2, its data at 2+2+2=6, and its total size is 2 marker bytes + 8 = 10.
    fx::LoadInto(s, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 0xFF, 0xDA, 0x00, 0x02, 0x12});
    auto parser = ScanJPEGSegments(s, {jmApp1});
    ASSERT_TRUE(parser->MoveNext());
    const auto segment = parser->Current();
    EXPECT_EQ(segment->MarkerNum(), jmApp1);
    EXPECT_EQ(segment->Offset(), 2);
    EXPECT_EQ(segment->DataOffset(), 6);
    EXPECT_EQ(segment->TotalSize(), 10);
    EXPECT_EQ(fx::StreamBytes(segment->Data()), (TBytes{1, 2, 3, 4, 5, 6}));
    // Reaching SOS ends the header scan because SOS is not in the requested set. After the end
    // Current is empty and further MoveNext calls keep returning false.
    EXPECT_FALSE(parser->MoveNext());
    EXPECT_FALSE(parser->Current());
    EXPECT_FALSE(parser->MoveNext()) << "stays false";
}

TEST(JPEGSegments, FillBytesBeforeTheMarker) {
    TMemoryStream s;
    // The extra FF bytes at offsets 2 and 3 are fill. The segment is reported at offset 4, the FF
    // directly before E1, with size 2 + length 3 = 5.
    fx::LoadInto(s, {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE1, 0x00, 0x03, 9, 0xFF, 0xDA, 0x00, 0x02, 0x12});
    EXPECT_EQ(Scan(s, {jmApp1}), (std::vector<TSeen>{{jmApp1, 4, 5}}));
}

TEST(JPEGSegments, WalksEveryHeaderSegmentOfARealImage) {
    const TBytes jpeg = fx::TJpegBuilder().Exif(fx::TTiffBuilder().Build()).Comment("hi").Build();
    TMemoryStream s;
    fx::LoadInto(s, jpeg);
    // All markers except EOI, so the scan should stop at SOS without walking the entropy-coded
    // data.
    TJPEGMarkers all = TJPEGMarkers::All();
    all.Exclude(jmEOI);
    std::vector<std::uint8_t> markers;
    for (const TSeen& seen : Scan(s, all))
        markers.push_back(seen.Marker);
    // Builder order: APP1 with the Exif data, the comment, then the tables, frame, two Huffman
    // tables and the scan header.
    EXPECT_EQ(markers, (std::vector<std::uint8_t>{jmApp1, jmComment, jmDQT, jmSOF0, jmDHT, jmDHT, jmSOS}));
}

TEST(JPEGSegments, HeaderScanNeverReadsTheImageData) {
    const TBytes jpeg = fx::TJpegBuilder().Exif(fx::TTiffBuilder().Build()).Build();
    TWatchedStream s;
    fx::LoadInto(s, jpeg);
    // Only APP1 is asked for, yet the scanner must still pass the later header segments and stop
    // at SOS.
    EXPECT_EQ(Scan(s, {jmApp1}).size(), 1u);
    // The SOS header is 10 bytes; reading stops one byte after it (the byte that is not FF).
    const TBytes sosMarker{0xFF, 0xDA};
    const auto sos = std::search(jpeg.begin(), jpeg.end(), sosMarker.begin(), sosMarker.end());
    // Offset of the first FF DA in the file plus the 10-byte SOS header gives the end of the last
    // header segment.
    const auto sosEnd = static_cast<std::int64_t>(sos - jpeg.begin()) + 10;
    EXPECT_LE(s.FurthestRead, sosEnd + 1);
}

TEST(JPEGSegments, EndOfImageIsFoundBehindStuffedData) {
    struct TCase {
        const char* Name;
        TBytes Scan;
        std::int64_t EoiAt;
    };
    // SOI followed by an SOS header whose length 2 holds no data, so the scan bytes start at
    // offset 6.
    const TBytes head{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    // In Stuffing, FF 00 is stuffed data and FF D0 is a restart marker, so the first EOI is the FF
    // at scan index 7, giving 6+7. In TrailingBytes the first FF D9 wins and anything after it is
    // ignored.
    const TCase cases[] = {
        {"Stuffing", {0x11, 0xFF, 0x00, 0x22, 0xFF, 0xD0, 0x33, 0xFF, 0xD9}, 6 + 7},
        {"TrailingBytes", {0x11, 0xFF, 0x00, 0xFF, 0xD9, 0xAA, 0xFF, 0xD9}, 6 + 3},
        // The first scan byte ends the marker run; the byte after it only starts the walk.
        {"SecondByteNeverStartsTheMarker", {0x01, 0xFF, 0xD9, 0x02, 0xFF, 0xD9}, 6 + 4},
        {"FFAfterFFIsNotAStart", {0x01, 0x02, 0xFF, 0xFF, 0xD9, 0xFF, 0xD9}, 6 + 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s;
        fx::LoadInto(s, fx::Concat({head, c.Scan}));
        // An EOI segment is reported as two bytes long, since it has no length field.
        EXPECT_EQ(Scan(s, {jmEOI}), (std::vector<TSeen>{{jmEOI, c.EoiAt, 2}}));
    }
    TMemoryStream noEnd;
    // The data ends on a bare FF with no marker byte after it. The scan then finds nothing and
    // does not throw.
    fx::LoadInto(noEnd, fx::Concat({head, {0x11, 0xFF, 0x00, 0x22, 0xFF}}));
    EXPECT_TRUE(Scan(noEnd, {jmEOI}).empty());
}

TEST(JPEGSegments, FileAndMemoryFindTheSameEnd) {
    // The end marker straddles the 1 MiB pieces in which a file's remainder is read.
    const TBytes head{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    // 2^20 + 100 filler bytes. The FF sits at scan index 2^20, so EOI is expected at absolute
    // offset 6 + 2^20.
    TBytes scan((1 << 20) + 100, 0x55);
    scan[1 << 20] = 0xFF; // scan[0] ends the marker run, the search starts at scan[1]
    scan[(1 << 20) + 1] = 0xD9;
    const TBytes bytes = fx::Concat({head, scan});
    fx::TTempDir dir;
    fx::WriteFile(dir / "big.jpg", bytes);
    TFileStream file((dir / "big.jpg").string(), TFileMode::fmOpenRead);
    TMemoryStream memory;
    fx::LoadInto(memory, bytes);
    // Both stream kinds must give the same single EOI, which shows that the file search carries a
    // marker split across a piece boundary.
    const std::vector<TSeen> want{{jmEOI, 6 + (1 << 20), 2}};
    EXPECT_EQ(Scan(file, {jmEOI}), want);
    EXPECT_EQ(Scan(memory, {jmEOI}), want);
}

TEST(JPEGSegments, TruncatedFilesRaiseReadErrorAfterGoodSegments) {
    // No SOS and no EOI, so even the complete file runs out of data while the scanner is still
    // looking for another marker.
    const TBytes full = fx::TJpegBuilder().Comment("one").Segment(0xE1, TBytes(40, 7)).WithoutImage().Build();
    struct TCase {
        const char* Name;
        std::size_t Keep;
    };
    // SOI(2) + COM(2+2+3=7) + APP1(4+40).
    for (const TCase c : {TCase{"InsideLength", 11}, TCase{"InsideData", 30}, TCase{"AfterLastSegment", full.size()}}) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s;
        fx::LoadInto(s, TBytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.Keep)));
        auto parser = ScanJPEGSegments(s);
        // The comment segment lies wholly inside every kept prefix, so the first step always
        // succeeds.
        ASSERT_TRUE(parser->MoveNext());
        const auto comment = parser->Current();
        EXPECT_THROW(while (parser->MoveNext()){}, EReadError);
        // The scanner is destroyed before the segment is read. The segment's data must not depend
        // on the scanner staying alive.
        parser.reset();
        EXPECT_EQ(fx::StreamBytes(comment->Data()), fx::Bytes("one")) << "handed-out segments stay valid";
    }
}

TEST(JPEGSegments, LengthBelowTwoWrapsTo64K) {
    for (const std::uint8_t low : {0, 1}) {
        TMemoryStream s;
        // Length 0 or 1 minus the 2 length bytes wraps to 65534 or 65535 data bytes, far more than
        // the three present.
        fx::LoadInto(s, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, low, 1, 2, 3});
        auto parser = ScanJPEGSegments(s, {jmApp1});
        EXPECT_THROW(parser->MoveNext(), EReadError) << "65534 or 65535 data bytes are not there";
    }
}

TEST(JPEGSegments, OwnedStreamIsFreedByTheParser) {
    auto stream = std::make_unique<TMemoryStream>();
    fx::LoadInto(*stream, fx::TJpegBuilder().Comment("x").Build());
    // The scanner takes ownership of the stream, so the stream must live as long as the scanner
    // and be freed with it.
    auto parser = ScanJPEGSegments(std::move(stream), {jmComment});
    ASSERT_TRUE(parser->MoveNext());
    EXPECT_EQ(fx::StreamBytes(parser->Current()->Data()), fx::Bytes("x"));
    EXPECT_FALSE(parser->MoveNext());
}

TEST(JPEGMeasure, DistanceToJustAfterTheEndMarker) {
    struct TCase {
        const char* Name;
        TBytes Bytes;
        std::int64_t Want;
    };
    const TBytes tiny = fx::TinyJpeg();
    // Exact and TrailingGarbage both measure to just after EOI. NoEndMarker falls back to the rest
    // of the stream, here size - 2.
    const TCase cases[] = {
        {"Exact", tiny, static_cast<std::int64_t>(tiny.size())},
        {"TrailingGarbage", fx::Concat({tiny, {1, 2, 3}}), static_cast<std::int64_t>(tiny.size())},
        {"NoEndMarker", TBytes(tiny.begin(), tiny.end() - 2), static_cast<std::int64_t>(tiny.size()) - 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s;
        // Two leading bytes and a start position of 2 check that the measure starts at the current
        // position and does not count from 0.
        fx::LoadInto(s, fx::Concat({{9, 9}, c.Bytes}));
        s.SetPosition(2);
        EXPECT_EQ(MeasureJPEGData(s), c.Want);
        // Measuring must restore the position it started from.
        EXPECT_EQ(s.Position(), 2);
    }
    TMemoryStream s;
    fx::LoadInto(s, TBytes(tiny.begin(), tiny.end() - 2));
    // With the second argument true, a missing end marker yields 0 instead of the length of what
    // remains.
    EXPECT_EQ(MeasureJPEGData(s, true), 0);
    fx::LoadInto(s, {1, 2, 3});
    // Data that does not start with the JPEG start marker cannot be measured and raises the header
    // error.
    EXPECT_THROW(MeasureJPEGData(s), EInvalidJPEGHeader);
}

TEST(ContainerTests, SignaturesKeepThePosition) {
    struct TCase {
        const char* Name;
        TBytes Bytes;
        bool Jpeg, Psd;
    };
    // A PSD signature with version 2 is rejected by the PSD check. A single byte and an empty
    // stream must fail both checks without throwing.
    const TCase cases[] = {
        {"Jpeg", fx::TinyJpeg(), true, false},
        {"Psd", fx::PsdFile({}), false, true},
        {"PsdVersion2", fx::Concat({fx::Bytes("8BPS"), {0, 2, 0, 0, 0, 0, 0, 0}}), false, false},
        {"OneByte", {0xFF}, false, false},
        {"Empty", {}, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s;
        fx::LoadInto(s, c.Bytes);
        EXPECT_EQ(IsJPEGStream(s), c.Jpeg);
        EXPECT_EQ(IsPSDStream(s), c.Psd);
        // Both checks restore the position, so they can be run one after the other on the same
        // stream.
        EXPECT_EQ(s.Position(), 0);
    }
}

TEST(JPEGSegment, LoadAndSaveRoundTrip) {
    TMemoryStream s;
    // One leading FF fill byte is skipped on load. Length 5 covers the two length bytes and the
    // three data bytes.
    fx::LoadInto(s, {0xFF, 0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'});
    TUserJPEGSegment segment;
    segment.LoadFromStream(s);
    EXPECT_EQ(segment.MarkerNum(), jmComment);
    EXPECT_EQ(fx::StreamBytes(segment.Data()), fx::Bytes("abc"));
    TMemoryStream out;
    segment.SaveToStream(out);
    // Saving writes a single FF, the marker, the length and the data, so the fill byte is not
    // written back.
    EXPECT_EQ(fx::StreamBytes(out), (TBytes{0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'}));

    fx::LoadInto(s, {0xFF, 0xE1, 0x00, 0x09, 'a', 'b'});
    // Length 9 promises seven data bytes but only two follow. The load throws and must leave the
    // segment empty, keeping none of the old data.
    EXPECT_THROW(segment.LoadFromStream(s), EReadError);
    EXPECT_TRUE(segment.Empty()) << "data cleared when cut short";

    fx::LoadInto(s, {0xFF, 0xD0});
    // RST0 is a standalone marker without a length field, so loading it reads only the two marker
    // bytes.
    segment.LoadFromStream(s);
    EXPECT_EQ(segment.MarkerNum(), jmRST0);
    EXPECT_TRUE(segment.Empty());

    TUserJPEGSegment tooLarge(jmApp1);
    // 65534 data bytes plus 2 length bytes would need a length of 65536, which does not fit in 16
    // bits.
    tooLarge.Data().SetSize(65534);
    TMemoryStream sink;
    EXPECT_ANY_THROW(tooLarge.SaveToStream(sink)) << "a 16-bit length cannot describe it";
}

TEST(AdobeApp13, HeaderNeedsTwentyBytes) {
    struct TCase {
        const char* Name;
        TBytes Data;
        bool Adobe;
    };
    // The header is 14 bytes including its NUL. With 5 more bytes the data is 19 bytes long and is
    // rejected; with 6 it is 20 and accepted.
    const TBytes header30 = fx::Bytes(std::string_view("Photoshop 3.0\0", 14));
    const TCase cases[] = {
        {"Photoshop30With19Bytes", fx::Concat({header30, TBytes(5, 0)}), false},
        {"Photoshop30With20Bytes", fx::Concat({header30, TBytes(6, 0)}), true},
        {"Photoshop25", fx::Concat({fx::Bytes("Adobe_Photoshop2.5:"), TBytes(1, 0)}), true},
        {"Other", TBytes(30, 'x'), false},
    };
    for (const TCase& c : cases) {
        TUserJPEGSegment segment(jmApp13);
        fx::LoadInto(segment.Data(), c.Data);
        EXPECT_EQ(segment.IsAdobeApp13(), c.Adobe) << c.Name;
    }
    TUserJPEGSegment app1(jmApp1);
    // The same 20 accepted bytes under an APP1 marker. The APP13 check needs the APP13 marker, and
    // a non-Adobe segment offers no resource blocks to enumerate.
    fx::LoadInto(app1.Data(), cases[1].Data);
    EXPECT_FALSE(app1.IsAdobeApp13());
    EXPECT_FALSE(app1.GetEnumerator()->MoveNext());
}

TEST(AdobeApp13, EnumeratesResourceBlocksAndFindsIPTC) {
    const TBytes iptc{0x1C, 2, 0x78, 0x00, 0x03, 'c', 'a', 'p'};
    // Two resource blocks, the second carrying the IPTC dataset bytes, so IsIPTCBlock(true) must
    // look inside the resource blocks.
    const TBytes jpeg = fx::TJpegBuilder().Photoshop({{1036, TBytes(3, 1)}, {1028, iptc}}).Build();
    TMemoryStream s;
    fx::LoadInto(s, jpeg);
    auto parser = ScanJPEGSegments(s, {jmApp13});
    ASSERT_TRUE(parser->MoveNext());
    const auto segment = parser->Current();
    EXPECT_TRUE(segment->IsIPTCBlock(true));
    std::vector<std::uint16_t> ids;
    for (const auto& block : Enumerate(segment->GetEnumerator())) {
        ids.push_back(block->TypeID());
        EXPECT_TRUE(block->LoadedCleanly());
        EXPECT_EQ(block->Signature(), "8BIM");
    }
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1036, 1028}));

    // The same file without the IPTC-carrying block must not be detected as IPTC.
    const TBytes noIptc = fx::TJpegBuilder().Photoshop({{1036, TBytes(3, 1)}}).Build();
    fx::LoadInto(s, noIptc);
    parser = ScanJPEGSegments(s, {jmApp13});
    ASSERT_TRUE(parser->MoveNext());
    EXPECT_FALSE(parser->Current()->IsIPTCBlock(true));
}

TEST(AdobeBlock, NamePaddingAndTotalSize) {
    struct TCase {
        const char* Name;
        std::string BlockName;
        TBytes Data;
        std::int64_t Stored;
    };
    // Stored size = 4 signature + 2 type + 1 name length + name, padded to even, + 4 data size +
    // data, padded to even. With an empty name the single length byte is odd, so one pad byte
    // follows; with "A" the 1+1 bytes are even; with "AB" and three data bytes both parts are
    // padded.
    const TCase cases[] = {
        {"EmptyNamePadded", "", {1, 2}, 4 + 2 + 1 + 1 + 4 + 2},
        {"OneCharNameNoPad", "A", {1, 2}, 4 + 2 + 1 + 1 + 4 + 2},
        {"OddDataPadded", "AB", {1, 2, 3}, 4 + 2 + 1 + 2 + 1 + 4 + 3 + 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes stored = fx::AdobeResourceBlock(1060, c.Data, c.BlockName);
        ASSERT_EQ(static_cast<std::int64_t>(stored.size()), c.Stored);
        TMemoryStream s;
        // A trailing 0xEE must stay unread, which shows that padding is consumed exactly and no
        // further.
        fx::LoadInto(s, fx::Concat({stored, {0xEE}}));
        TAdobeBlock block(s);
        EXPECT_TRUE(block.LoadedCleanly());
        EXPECT_EQ(block.Name(), c.BlockName);
        EXPECT_EQ(fx::StreamBytes(block.Data()), c.Data);
        EXPECT_EQ(s.Position(), c.Stored);
        EXPECT_EQ(block.TotalSize(), c.Stored);
        TMemoryStream out;
        // Saving must reproduce the stored bytes, padding included.
        block.SaveToStream(out);
        EXPECT_EQ(fx::StreamBytes(out), stored);
    }
}

TEST(AdobeBlock, CutBlockEndsTheEnumeration) {
    const TBytes good = fx::AdobeResourceBlock(1028, {1, 2, 3, 4});
    TBytes cut = fx::AdobeResourceBlock(1060, TBytes(100, 5));
    // The cut block's size field still says 100 while only 40 block bytes remain, so it ends in
    // the middle of the following good block.
    cut.resize(40); // the data size says 100
    TMemoryStream s;
    fx::LoadInto(s, fx::Concat({good, cut, good}));
    TAdobeResBlockEnumerator blocks(&s, TStreamOwnership::soReference);
    ASSERT_TRUE(blocks.MoveNext());
    EXPECT_TRUE(blocks.Current()->LoadedCleanly());
    ASSERT_TRUE(blocks.MoveNext());
    EXPECT_FALSE(blocks.Current()->LoadedCleanly());
    EXPECT_EQ(blocks.Current()->TypeID(), 1060);
    // After an unclean block the enumeration stops, and the third block is never returned.
    EXPECT_FALSE(blocks.MoveNext());

    TMemoryStream negative;
    // Type 0x0404, empty name and its pad byte, then a size of FF FF FF F0, which is negative as a
    // signed 32-bit value. The block must load as unclean with no data.
    fx::LoadInto(negative, fx::Concat({fx::Bytes("8BIM"), {0x04, 0x04, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0}, TBytes(8, 0)}));
    TAdobeBlock block(negative);
    EXPECT_FALSE(block.LoadedCleanly());
    EXPECT_EQ(block.Data().Size(), 0);
}

TEST(PSD, HeaderAndResourceBlocks) {
    const TBytes exif = fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), fx::TTiffBuilder().Build()});
    const TBytes bytes = fx::PsdFile({{1058, exif}, {1060, fx::Bytes(fx::XmpPacket())}});
    TMemoryStream s;
    fx::LoadInto(s, bytes);
    TPSDInfo info;
    // The scanner fills info from the header before returning, so the header fields can be checked
    // before any block is enumerated.
    auto parser = ScanPSDResourceBlocks(s, info);
    EXPECT_EQ(info.Header.Channels, 1);
    EXPECT_EQ(info.Header.Width, 1);
    EXPECT_EQ(info.Header.Height, 1);
    EXPECT_EQ(info.Header.Depth, 8);
    EXPECT_EQ(info.Header.ColorMode, TAdobeColorMode::cmGrayscale);
    // The fixture's layers section holds only its 4-byte length field.
    EXPECT_EQ(info.LayersSectionSize, 4);
    std::vector<std::uint16_t> ids;
    bool exifFound = false, xmpFound = false;
    // The scanner is cast to the resource-block enumerator interface so it can be drained like an
    // APP13 segment's block list.
    for (const auto& block : Enumerate(std::static_pointer_cast<IAdobeResBlockEnumerator>(parser))) {
        ids.push_back(block->TypeID());
        exifFound |= block->IsExifBlock(true);
        xmpFound |= block->IsXMPBlock(true);
    }
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1058, 1060}));
    EXPECT_TRUE(exifFound);
    EXPECT_TRUE(xmpFound);
}

TEST(PSD, BrokenHeaders) {
    const TBytes good = fx::PsdFile({{1058, {1, 2}}});
    auto patched = [&](std::size_t AAt, TBytes ABytes) {
        TBytes b = good;
        std::copy(ABytes.begin(), ABytes.end(), b.begin() + static_cast<std::ptrdiff_t>(AAt));
        return b;
    };
    TMemoryStream s;
    fx::LoadInto(s, patched(0, fx::Bytes("8BPX")));
    TPSDInfo info;
    EXPECT_THROW(ScanPSDResourceBlocks(s, info), EInvalidPSDHeader);
    // Offset 26 is just after the 26-byte fixed header. A length of -1 is rejected as an invalid
    // header, while a huge positive length fails only when it is read.
    fx::LoadInto(s, patched(26, {0xFF, 0xFF, 0xFF, 0xFF})); // colour-mode data length -1
    EXPECT_THROW(ScanPSDResourceBlocks(s, info), EInvalidPSDHeader);
    fx::LoadInto(s, patched(26, {0x7F, 0xFF, 0xFF, 0x00})); // more palette than the file holds
    EXPECT_THROW(ScanPSDResourceBlocks(s, info), EReadError);
    // Twenty bytes end inside the fixed header.
    fx::LoadInto(s, TBytes(good.begin(), good.begin() + 20));
    EXPECT_THROW(ScanPSDResourceBlocks(s, info), EReadError);
}

} // namespace

namespace {

// Reads every segment, every Adobe block and the PSD header of damaged inputs: only the engine's own errors
// may come out.
void ScanEverything(const TBytes& ABytes) {
    // A PSD file gets its resource blocks checked. Anything else is scanned as JPEG, including
    // every segment's own resource blocks, so every reader path is exercised. Any other exception
    // type escapes and fails the calling test.
    TMemoryStream s;
    fx::LoadInto(s, ABytes);
    try {
        if (IsPSDStream(s)) {
            TPSDInfo info;
            for (const auto& block : Enumerate(ScanPSDResourceBlocks(s, info)))
                block->IsExifBlock(true);
            return;
        }
        for (const auto& segment : Enumerate(ScanJPEGSegments(s))) {
            segment->IsExifBlock(true);
            segment->IsXMPBlock(true);
            segment->IsIPTCBlock(true);
            for (const auto& block : Enumerate(segment->GetEnumerator()))
                block->IsIPTCBlock(true);
        }
    } catch (const EReadError&) {
    } catch (const EInvalidJPEGHeader&) {
    } catch (const EInvalidPSDHeader&) {
    }
}

TEST(SegmentsHostile, EveryTruncationAndByteFlipIsTolerated) {
    const TBytes iptc{0x1C, 2, 0x78, 0x00, 0x03, 'c', 'a', 'p'};
    // One JPEG with Exif, XMP, Photoshop IPTC and comment segments, and one PSD file with three
    // resource blocks, so both scanners and all detectors are covered.
    const TBytes inputs[] = {
        fx::TJpegBuilder()
            .Exif(fx::TTiffBuilder().Build())
            .Xmp(fx::XmpPacket())
            .Photoshop({{1028, iptc}, {1036, TBytes(5, 1)}})
            .Comment("c")
            .Build(),
        fx::PsdFile({{1058, TBytes(9, 2)}, {1028, iptc}, {1060, fx::Bytes(fx::XmpPacket())}}),
    };
    for (const TBytes& good : inputs) {
        // Every prefix, from empty up to the complete file, gives size + 1 inputs.
        for (std::size_t keep = 0; keep <= good.size(); ++keep)
            ScanEverything(TBytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)));
        for (std::size_t at = 0; at < good.size(); ++at) {
            // Each byte in turn is set to 00, FF and 7F, values that can look like fill, markers,
            // stuffing or large lengths, giving three inputs per position.
            for (const std::uint8_t value : {0x00, 0xFF, 0x7F}) {
                TBytes flipped = good;
                flipped[at] = value;
                ScanEverything(flipped);
            }
        }
    }
}

} // namespace
