#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "exif/BaseUtils.h"
#include "exif/XMPPacket.h"
#include "support/ExifFixtures.h"

// The XMP packets of the real photos: each parses, is written back unchanged when nothing changed, and a
// regenerated packet carries every property with the same value, as this parser and exiftool read it.

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Data of the first APP1 segment that carries XMP, identifier included; empty when there is none.
std::string FirstXMPSegment(const std::string& AFile) {
    const std::string id("http://ns.adobe.com/xap/1.0/\0", 29);
    std::size_t pos = 2;
    while (pos + 4 <= AFile.size() && static_cast<unsigned char>(AFile[pos]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(AFile[pos + 1]);
        if (marker == 0xDA || marker == 0xD9)
            break;
        const std::size_t length =
            (static_cast<unsigned char>(AFile[pos + 2]) << 8) | static_cast<unsigned char>(AFile[pos + 3]);
        if (length < 2 || pos + 2 + length > AFile.size())
            break;
        const std::string data = AFile.substr(pos + 4, length - 2);
        if (marker == 0xE1 && data.compare(0, id.size(), id) == 0)
            return data;
        pos += 2 + length;
    }
    return {};
}

std::shared_ptr<IMetadataBlock> Block(const std::string& AData) {
    auto block = std::make_shared<TMetadataBlock>();
    block->Data().WriteBuffer(AData.data(), static_cast<std::int64_t>(AData.size()));
    return block;
}

// Every property as "namespace name | path" -> "kind: value".
void Flatten(const TXMPProperty& AProp, const std::string& APath, std::map<std::string, std::string>& AOut) {
    AOut[APath] = std::to_string(static_cast<int>(AProp.Kind())) + ": " +
                  (AProp.Kind() == TXMPPropertyKind::xpSimple ? AProp.ReadValue() : std::string());
    for (int i = 0; i < AProp.SubPropertyCount(); ++i) {
        const TXMPProperty& sub = AProp.SubProperties(i);
        Flatten(sub, APath + "/" + std::to_string(i) + ":" + sub.NamespaceInfo().NamespaceName() + "|" + sub.Name(),
                AOut);
    }
}

std::map<std::string, std::string> Flatten(TXMPPacket& APacket) {
    std::map<std::string, std::string> result;
    for (int s = 0; s < APacket.SchemaCount(); ++s) {
        const TXMPSchema& schema = APacket.Schemas(s);
        for (int p = 0; p < schema.PropertyCount(); ++p) {
            const TXMPProperty& prop = schema.Properties(p);
            Flatten(prop, schema.NamespaceName() + "|" + std::to_string(p) + ":" + prop.Name(), result);
        }
    }
    return result;
}

bool HaveExifTool() {
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

// exiftool's reading of an XMP file as sorted lines (a regenerated packet groups properties by schema), without
// the toolkit lines (it names another writer).
std::string ExifToolView(const fs::path& AFile) {
    const fs::path out = AFile.string() + ".txt";
    const std::string command =
        "exiftool -q -q -a -G1 -s -n -XMP:all '" + AFile.string() + "' > '" + out.string() + "'";
    if (std::system(command.c_str()) != 0)
        return "<exiftool failed>";
    std::istringstream in(ReadFile(out));
    std::string line, result;
    std::multiset<std::string> lines;
    while (std::getline(in, line))
        if (line.rfind("[XMP-x]", 0) != 0)
            lines.insert(line);
    for (const std::string& l : lines)
        result += l + "\n";
    return result;
}

TEST(XMPCorpus, RealPacketsSurviveWriteBackAndRegeneration) {
    const fs::path corpus = fx::CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "corpus not found";
    std::random_device rd;
    const fs::path temp =
        fs::temp_directory_path() / ("tessaly-xmpcorpus-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(temp);
    const bool exiftool = HaveExifTool();

    int withXMP = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".jpg")
            continue;
        const std::string segment = FirstXMPSegment(ReadFile(entry.path()));
        if (segment.empty())
            continue;
        ++withXMP;
        SCOPED_TRACE(entry.path().filename().string());
        std::string text = segment.substr(29);
        for (char& c : text)
            if (c == '\0')
                c = ' ';

        // Held, then parsed by the pixel-size update; an equal or missing value changes nothing.
        TContainedXMPPacket packet;
        packet.SetDataToLazyLoad(Block(segment));
        const TXMPSchema* exifSchema = packet.FindSchema(TXMPNamespace::xsExif);
        const TXMPProperty* widthProp = exifSchema ? exifSchema->FindProperty("PixelXDimension") : nullptr;
        const bool hadWidth = widthProp != nullptr;
        const std::string width = hadWidth ? widthProp->ReadValue() : std::string();
        if (hadWidth)
            packet.UpdateProperty(TXMPNamespace::xsExif, "PixelXDimension", width);
        const std::vector<std::uint8_t> unchanged = packet.SaveToBytes();
        EXPECT_EQ(std::string(unchanged.begin(), unchanged.end()), text.back() == ' ' ? text : text + " ");

        if (packet.Empty())
            continue; // nothing to regenerate (a packet with no properties)
        auto before = Flatten(packet);

        // Regenerated: every property is still there with its value, and nothing else was added.
        packet.SetUpdatePolicy(TXMPWritePolicy::xwAlwaysUpdate);
        packet.UpdateProperty(TXMPNamespace::xsExif, "PixelXDimension", std::int64_t{12345});
        EXPECT_TRUE(packet.RawXMLCache().empty());
        const std::vector<std::uint8_t> generated = packet.SaveToBytes();
        TXMPPacket reread;
        ASSERT_TRUE(reread.TryLoadFromBytes(generated.data(), generated.size()));
        EXPECT_EQ(reread.FindSchema(TXMPNamespace::xsExif)->FindProperty("PixelXDimension")->ReadValue(), "12345");
        auto after = Flatten(reread);
        const auto isWidth = [](const auto& AEntry) {
            return AEntry.first.ends_with("|PixelXDimension") || AEntry.first.ends_with(":PixelXDimension");
        };
        std::erase_if(before, isWidth);
        std::erase_if(after, isWidth);
        EXPECT_EQ(after, before);

        if (exiftool) {
            // exiftool as an outside reader: same tags and values from the source and the regenerated packet,
            // except the changed width.
            TXMPPacket restored;
            ASSERT_TRUE(restored.TryLoadFromBytes(generated.data(), generated.size()));
            restored.SetUpdatePolicy(TXMPWritePolicy::xwAlwaysUpdate);
            if (hadWidth)
                restored.UpdateProperty(TXMPNamespace::xsExif, "PixelXDimension", width);
            else
                restored.RemoveProperty(TXMPNamespace::xsExif, "PixelXDimension");
            const fs::path original = temp / (std::to_string(withXMP) + "-original.xmp");
            const fs::path regenerated = temp / (std::to_string(withXMP) + "-regenerated.xmp");
            std::ofstream(original, std::ios::binary) << text;
            const std::vector<std::uint8_t> restoredBytes = restored.SaveToBytes();
            std::ofstream(regenerated, std::ios::binary) << std::string(restoredBytes.begin(), restoredBytes.end());
            EXPECT_EQ(ExifToolView(regenerated), ExifToolView(original));
        }
    }
    fs::remove_all(temp);
    EXPECT_GE(withXMP, 1);
}

} // namespace
