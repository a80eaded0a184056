/*
 * Tests for the XMP packet: holding a raw metadata block without parsing it, parsing RDF into
 * schemas and properties, updating properties under a write policy, and the three ways a packet
 * writes itself back (held bytes, the cleaned source text, or regenerated markup). The helpers
 * wrap text in a block behind the XMP identifier, load text through TryLoadFromBytes, save through
 * a memory stream, and look up one property with "<missing>" as the fallback. Later tests feed
 * malformed texts, texts with a DOCTYPE, deep nesting and randomly damaged packets. Each must
 * either fail with EInvalidXMPPacket and leave the packet empty, or regenerate into markup that
 * reads back the same.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "exif/BaseUtils.h"
#include "exif/StreamHelper.h"
#include "exif/XMPPacket.h"

namespace {

using enum TXMPNamespace;
using enum TXMPPropertyKind;

// Built with an explicit length of 29 so the trailing NUL byte belongs to the string; a plain
// literal would end before it. Saving a held block strips this prefix when it is there and writes
// the data unchanged when it is not.
const std::string XMPId("http://ns.adobe.com/xap/1.0/\0", 29);

// A camera-like packet: GPS and pixel size in the Exif schema, TIFF properties in attribute form, the array
// kinds, and a sequence of structures whose fields live in a namespace of their own.
const std::string TypicalPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Camera 1.0\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"uuid:1\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
    "    xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    tiff:Make=\"Maker\" tiff:Orientation=\"1\" exif:PixelXDimension=\"4000\">\n"
    "   <exif:GPSLatitude>51,30.4N</exif:GPSLatitude>\n"
    "   <exif:GPSLongitude>0,7.5W</exif:GPSLongitude>\n"
    "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Bridge</rdf:li>"
    "<rdf:li xml:lang=\"de\">Br\xC3\xBC"
    "cke</rdf:li></rdf:Alt></dc:title>\n"
    "   <dc:subject><rdf:Bag><rdf:li>river</rdf:li><rdf:li>city</rdf:li></rdf:Bag></dc:subject>\n"
    "   <xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</stEvt:action>"
    "</rdf:li></rdf:Seq></xmpMM:History>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// Copies byte for byte into a std::string, so zero bytes and UTF-8 sequences survive the
// comparison.
std::string Text(const std::vector<std::uint8_t>& ABytes) {
    return {ABytes.begin(), ABytes.end()};
}

// Each call makes a new block, and pointer identity matters: SetDataToLazyLoad with the block
// already set keeps what was parsed, while a different block drops it and notifies.
std::shared_ptr<IMetadataBlock> Block(const std::string& AData) {
    auto block = std::make_shared<TMetadataBlock>();
    block->Data().WriteBuffer(AData.data(), static_cast<std::int64_t>(AData.size()));
    return block;
}

// Copies exactly Size() bytes from Memory(), so embedded zero bytes stay in the result instead of
// ending the string.
std::string SavedThroughStream(const TXMPPacket& APacket) {
    TMemoryStream stream;
    APacket.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// Returns the boolean from TryLoadFromBytes rather than throwing, so one helper serves both
// accepted and rejected texts.
bool Load(TXMPPacket& APacket, const std::string& AText) {
    return APacket.TryLoadFromBytes(reinterpret_cast<const std::uint8_t*>(AText.data()), AText.size());
}

// A missing schema and a missing property both give "<missing>", so one comparison covers both
// cases; for arrays ReadValue joins the items, e.g. "river,city".
std::string ValueOf(TXMPPacket& APacket, TXMPNamespace AKind, const std::string& AName) {
    TXMPSchema* schema = APacket.FindSchema(AKind);
    TXMPProperty* prop = schema ? schema->FindProperty(AName) : nullptr;
    return prop ? prop->ReadValue() : "<missing>";
}

// Creates a uniquely named directory under the system temp path on construction and removes it
// recursively, contents included, on destruction.
class TTempDir {
public:
    TTempDir() {
        std::random_device rd;
        // Two random_device draws are concatenated so that concurrent test runs are unlikely to
        // pick the same directory.
        FPath = std::filesystem::temp_directory_path() / ("tessaly-xmp-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(FPath);
    }
    ~TTempDir() { std::filesystem::remove_all(FPath); }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// ---------------------------------------------------------------------------------------------------------------
// Lazy hold

TEST(XMPPacket, HeldBlockIsNotParsedUntilContentIsAsked) {
    TContainedXMPPacket packet;
    EXPECT_TRUE(packet.Empty());
    int changes = 0;
    // Counts OnChange notifications so the test can tell a dropped parse from a kept one.
    packet.OnChange = [&](TXMPPacket&) { ++changes; };

    // Not even XML: holding and writing back must not look inside.
    const std::string garbage = "<?xpacket not xml at all \x01\x02";
    // Holding is not parsing: Empty turns false only because a block is held, and saving writes
    // the block data minus the identifier without looking inside, so no change is reported.
    packet.SetDataToLazyLoad(Block(XMPId + garbage));
    EXPECT_FALSE(packet.Empty());
    EXPECT_EQ(SavedThroughStream(packet), garbage);
    EXPECT_EQ(changes, 0);

    // A new block replaces the held one; asking for the content parses it and takes it out.
    packet.SetDataToLazyLoad(Block(XMPId + TypicalPacket));
    // The block is still held until content is asked for; SchemaCount parses it and takes it out,
    // leaving DataToLazyLoad null. The count is 4 (exif, tiff, xmpMM, dc): stEvt is only a field
    // namespace inside a structure, so it forms no schema.
    ASSERT_NE(packet.DataToLazyLoad(), nullptr);
    EXPECT_EQ(packet.SchemaCount(), 4);
    EXPECT_EQ(packet.DataToLazyLoad(), nullptr);
    EXPECT_FALSE(packet.Empty());

    // Setting the same block again keeps what was parsed; a different one drops it with a notification.
    const auto other = Block(XMPId + TypicalPacket);
    changes = 0;
    // The consumed block and this one are different pointers, so the parsed content is dropped and
    // OnChange fires once; setting the same pointer again fires nothing.
    packet.SetDataToLazyLoad(other);
    EXPECT_EQ(changes, 1);
    packet.SetDataToLazyLoad(other);
    EXPECT_EQ(changes, 1);
    // Nothing has been parsed since the drop, so no source text is cached; a contained packet
    // starts with xwUpdateIfExists, unlike a plain TXMPPacket, which adds missing properties.
    EXPECT_TRUE(packet.RawXMLCache().empty());
    EXPECT_EQ(packet.UpdatePolicy(), TXMPWritePolicy::xwUpdateIfExists);
}

TEST(XMPPacket, BrokenHeldBlockFailsOnDemandAndLeavesThePacketEmpty) {
    TContainedXMPPacket packet;
    // The held text leaves xmpmeta unclosed, so it is not well-formed; UpdateProperty must parse
    // first and throws from the parse.
    packet.SetDataToLazyLoad(Block(XMPId + "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"));
    try {
        packet.UpdateProperty(xsExif, "PixelXDimension", std::int64_t{640});
        FAIL() << "no exception";
    } catch (const EInvalidXMPPacket& e) {
        EXPECT_STREQ(e.what(), "XMP packet is not valid");
    }
    EXPECT_TRUE(packet.Empty());
    // A failed parse also takes the block out, so a later query sees an empty packet instead of
    // parsing and throwing again.
    EXPECT_EQ(packet.SchemaCount(), 0); // the block was taken out: no second failure
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing

TEST(XMPPacket, ParsesTypicalPacket) {
    TXMPPacket packet;
    // TryLoadFromBytes accepts data that starts with the identifier, just as a held block does.
    ASSERT_TRUE(Load(packet, XMPId + TypicalPacket));
    EXPECT_EQ(packet.AboutAttributeValue(), "uuid:1");

    // Sorted by namespace name, without regard to case.
    ASSERT_EQ(packet.SchemaCount(), 4);
    // Schemas are sorted by namespace URI, ignoring case: the exif, tiff and media-management URIs
    // share a host and sort by path, and the Dublin Core URI sorts last.
    EXPECT_EQ(packet.Schemas(0).Kind(), xsExif);
    EXPECT_EQ(packet.Schemas(1).Kind(), xsTIFF);
    EXPECT_EQ(packet.Schemas(2).Kind(), xsXMPMediaManagement);
    EXPECT_EQ(packet.Schemas(3).Kind(), xsDublinCore);

    TXMPSchema& exif = *packet.FindSchema(xsExif);
    EXPECT_EQ(exif.PreferredPrefix(), "exif");
    // PixelXDimension comes from an attribute and the GPS pair from child elements, giving 3
    // properties with the attribute first.
    ASSERT_EQ(exif.PropertyCount(), 3); // attributes first, then child elements
    EXPECT_EQ(exif.Properties(0).Name(), "PixelXDimension");
    EXPECT_EQ(ValueOf(packet, xsExif, "GPSLatitude"), "51,30.4N");
    EXPECT_EQ(ValueOf(packet, xsExif, "GPSLongitude"), "0,7.5W");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "Make"), "Maker");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "Orientation"), "1");
    EXPECT_EQ(exif.FindProperty("gpslatitude"), nullptr); // names are case-sensitive

    TXMPProperty& title = *packet.FindSchema(xsDublinCore)->FindProperty("title");
    // Alt items are named after their xml:lang value, and ReadValue on the array returns the
    // x-default item.
    EXPECT_EQ(title.Kind(), xpAltArray);
    EXPECT_EQ(title.ReadValue(), "Bridge");
    ASSERT_EQ(title.SubPropertyCount(), 2);
    EXPECT_EQ(title.SubProperties(1).Name(), "de");
    EXPECT_EQ(title.SubProperties(1).ReadValue(), "Br\xC3\xBC"
                                                  "cke");

    TXMPProperty& subject = *packet.FindSchema(xsDublinCore)->FindProperty("subject");
    EXPECT_EQ(subject.Kind(), xpBagArray);
    EXPECT_EQ(subject.ReadValue(), "river,city");
    // Bag items carry no language, so their names are empty.
    EXPECT_EQ(subject.SubProperties(0).Name(), "");

    TXMPProperty& history = *packet.FindSchema(xsXMPMediaManagement)->FindProperty("History");
    ASSERT_EQ(history.Kind(), xpSeqArray);
    TXMPProperty& event = history.SubProperties(0);
    EXPECT_EQ(event.Kind(), xpStructure);
    // A structure has no single value, so ReadValue returns the given default.
    EXPECT_EQ(event.ReadValue("none"), "none");
    TXMPProperty& action = event.SubProperties(0);
    EXPECT_EQ(action.QualifiedName(), "stEvt:action");
    // The field is declared in its own namespace rather than its parent's, so QualifiedName uses
    // the stEvt prefix and NamespaceInfo reports the resource-event kind.
    EXPECT_FALSE(action.ParentNamespace());
    EXPECT_EQ(action.NamespaceInfo().Kind(), xsResourceEvent);
    EXPECT_EQ(action.ReadValue(), "saved");
}

// RDF is accepted as the child of xmpmeta or xapmeta or as the document root, but not one level
// deeper. A missing RDF element, an undeclared prefix, a mismatched end tag or an empty text all
// fail the load, and Empty mirrors the outcome in every case.
TEST(XMPPacket, FindsTheRdfElementInEveryPlaceItMayStand) {
    const std::string description = "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>"
                                    "<exif:GPSLatitude>1,2N</exif:GPSLatitude></rdf:Description>";
    const std::string rdfOpen = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    const struct {
        const char* Name;
        std::string Text;
        bool Valid;
    } cases[] = {
        {"xmpmeta", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdfOpen + description + "</rdf:RDF></x:xmpmeta>", true},
        {"xapmeta", "<x:xapmeta xmlns:x='adobe:ns:meta/'>" + rdfOpen + description + "</rdf:RDF></x:xapmeta>", true},
        {"bare RDF", rdfOpen + description + "</rdf:RDF>", true},
        {"no RDF", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><other/></x:xmpmeta>", false},
        {"RDF too deep",
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><w>" + rdfOpen + description + "</rdf:RDF></w></x:xmpmeta>", false},
        {"undeclared prefix",
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description><exif:A>1</exif:A></rdf:Description></rdf:RDF>",
         false},
        {"not well-formed", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdfOpen + description + "</x:xmpmeta>", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TXMPPacket packet;
        EXPECT_EQ(Load(packet, c.Text), c.Valid);
        EXPECT_EQ(packet.Empty(), !c.Valid);
        if (c.Valid) {
            EXPECT_EQ(ValueOf(packet, xsExif, "GPSLatitude"), "1,2N");
        }
    }
}

// Emptiness is judged twice: before the parse a held block counts as content, and after it a
// Description with no namespaced properties yields zero schemas and an empty packet.
TEST(XMPPacket, PacketWithoutNamespacedPropertiesIsEmptyAfterParsing) {
    TContainedXMPPacket packet;
    packet.SetDataToLazyLoad(Block(XMPId + "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                                           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                           "<rdf:Description rdf:about='a'/></rdf:RDF></x:xmpmeta>"));
    EXPECT_FALSE(packet.Empty());
    EXPECT_EQ(packet.SchemaCount(), 0);
    EXPECT_TRUE(packet.Empty());
}

// ---------------------------------------------------------------------------------------------------------------
// Update under the write policy

struct TPolicyCase {
    const char* Name;
    TXMPWritePolicy Policy;
    TXMPNamespace Schema;
    const char* Property;
    const char* Value;
    const char* WantValue; // afterwards, "<missing>" when the property is gone or was never there
    bool WantCacheKept;    // written back as the source text
};

class XMPWritePolicy : public ::testing::TestWithParam<TPolicyCase> {};

// The policy is set before the held block is parsed; UpdateProperty parses and then applies the
// change. When nothing effectively changes, the source text stays cached and is saved with one
// space appended, since the text ends in "?>". Otherwise the markup is regenerated, and a reread
// shows that unrelated properties, GPS included, survive.
TEST_P(XMPWritePolicy, UpdatesOnlyWhatThePolicyAllows) {
    const TPolicyCase& c = GetParam();
    TXMPPacket packet;
    packet.SetUpdatePolicy(c.Policy);
    packet.SetDataToLazyLoad(Block(XMPId + TypicalPacket));
    packet.UpdateProperty(c.Schema, c.Property, c.Value);
    EXPECT_EQ(ValueOf(packet, c.Schema, c.Property), c.WantValue);
    EXPECT_EQ(!packet.RawXMLCache().empty(), c.WantCacheKept);
    const std::string saved = SavedThroughStream(packet);
    if (c.WantCacheKept) {
        EXPECT_EQ(saved, TypicalPacket + " ");
    } else {
        EXPECT_EQ(saved.rfind("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta", 0), 0u);
        // Everything else survives the regeneration, GPS properties included.
        TXMPPacket reread;
        ASSERT_TRUE(Load(reread, saved));
        EXPECT_EQ(ValueOf(reread, xsExif, "GPSLatitude"), "51,30.4N");
        EXPECT_EQ(ValueOf(reread, xsTIFF, "Make"), "Maker");
        EXPECT_EQ(ValueOf(reread, xsDublinCore, "subject"), "river,city");
        EXPECT_EQ(ValueOf(reread, c.Schema, c.Property), c.WantValue);
    }
}

using enum TXMPWritePolicy;
// Trailing blanks are stripped before comparing, so "4000  " equals the existing value and keeps
// the text. An empty value removes the property even under xwUpdateIfExists, and removing a
// property that is not there leaves the cache intact.
INSTANTIATE_TEST_SUITE_P(
    XMP, XMPWritePolicy,
    ::testing::Values(
        TPolicyCase{"IfExistsChangesExisting", xwUpdateIfExists, xsExif, "PixelXDimension", "640", "640", false},
        TPolicyCase{"IfExistsEqualValueKeepsText", xwUpdateIfExists, xsExif, "PixelXDimension", "4000", "4000", true},
        TPolicyCase{"IfExistsTrailingBlanksStripped", xwUpdateIfExists, xsExif, "PixelXDimension", "4000  ", "4000",
                    true},
        TPolicyCase{"IfExistsMissingPropertyNotAdded", xwUpdateIfExists, xsExif, "PixelYDimension", "480", "<missing>",
                    true},
        TPolicyCase{"IfExistsMissingSchemaNotAdded", xwUpdateIfExists, xsPhotoshop, "City", "Bath", "<missing>", true},
        TPolicyCase{"AlwaysAddsProperty", xwAlwaysUpdate, xsExif, "PixelYDimension", "480", "480", false},
        TPolicyCase{"AlwaysAddsSchema", xwAlwaysUpdate, xsPhotoshop, "City", "Bath", "Bath", false},
        TPolicyCase{"RemovePolicyRemoves", xwRemove, xsExif, "GPSLongitude", "1,2E", "<missing>", false},
        TPolicyCase{"EmptyValueRemoves", xwUpdateIfExists, xsTIFF, "Orientation", "", "<missing>", false},
        TPolicyCase{"RemovingMissingKeepsText", xwRemove, xsExif, "GPSAltitude", "", "<missing>", true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// With a lowercase imagewidth already present, writing ImageWidth also writes the lowercase copy.
// ImageLength has no such copy and none is created, and clearing ImageWidth removes both names.
TEST(XMPPacket, TiffPropertyKeepsLowerCaseCopyInStepButNeverCreatesIt) {
    TXMPPacket packet;
    ASSERT_TRUE(Load(packet, "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                             "<rdf:Description xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:imagewidth='1'/>"
                             "</rdf:RDF>"));
    packet.SetUpdatePolicy(TXMPWritePolicy::xwAlwaysUpdate);
    packet.UpdateProperty(xsTIFF, "ImageWidth", std::int64_t{640});
    EXPECT_EQ(ValueOf(packet, xsTIFF, "ImageWidth"), "640");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "imagewidth"), "640");
    packet.UpdateProperty(xsTIFF, "ImageLength", std::int64_t{480});
    EXPECT_EQ(ValueOf(packet, xsTIFF, "imagelength"), "<missing>");
    packet.UpdateProperty(xsTIFF, "ImageWidth", "");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "ImageWidth"), "<missing>");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "imagewidth"), "<missing>");
}

TEST(XMPPacket, ArrayAndStructureValues) {
    // A plain packet adds missing schemas and properties. "a;b,c," splits on both ';' and ',' and
    // drops the empty trailing item, giving 3 items that ReadValue joins as "a,b,c"; WriteValue
    // replaces all items with a single one.
    TXMPPacket packet; // always update
    packet.UpdateProperty(xsDublinCore, "subject", "a;b,c,", xpBagArray);
    TXMPProperty& subject = *packet.FindSchema(xsDublinCore)->FindProperty("subject");
    EXPECT_EQ(subject.SubPropertyCount(), 3);
    EXPECT_EQ(subject.ReadValue(), "a,b,c");
    subject.WriteValue("x");
    EXPECT_EQ(subject.SubPropertyCount(), 1);

    // Alternative: writes the x-default item, adding it when missing; kinds convert their items' names.
    subject.SetKind(xpAltArray);
    EXPECT_EQ(subject.SubProperties(0).Name(), "SubProp0");
    subject.WriteValue("def");
    EXPECT_EQ(subject.SubPropertyCount(), 2);
    EXPECT_EQ(subject.ReadValue(), "def");
    subject.SetKind(xpSeqArray);
    EXPECT_EQ(subject.SubProperties(1).Name(), "");
    subject.SetKind(xpStructure);
    try {
        subject.WriteValue("v");
        FAIL() << "no exception";
    } catch (const EInvalidXMPOperation& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a single value to a structure property");
    }
    subject.SetKind(xpSimple);
    EXPECT_EQ(subject.SubPropertyCount(), 0);

    // An unrecognised URI gets kind xsUnknown and no prefix, so AddProperty throws until
    // SetPreferredPrefix supplies the prefix used in qualified names.
    TXMPSchema& custom = packet.FindOrAddSchema("http://example.com/ns/");
    EXPECT_EQ(custom.Kind(), xsUnknown);
    try {
        custom.AddProperty("x");
        FAIL() << "no exception";
    } catch (const EInvalidXMPOperation& e) {
        EXPECT_STREQ(e.what(), "The schema's PreferredPrefix property must be set before a new item can be added");
    }
    custom.SetPreferredPrefix("ex");
    EXPECT_EQ(custom.AddProperty("x").QualifiedName(), "ex:x");
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

TEST(XMPPacket, GeneratesExactMarkup) {
    TXMPPacket packet;
    ASSERT_TRUE(Load(packet, XMPId + TypicalPacket));
    packet.SetUpdatePolicy(TXMPWritePolicy::xwUpdateIfExists);
    // Changing the value under xwUpdateIfExists drops the source text, so the expected markup
    // below is fully regenerated.
    packet.UpdateProperty(xsExif, "PixelXDimension", std::int64_t{640});
    packet.FindSchema(xsTIFF)->FindProperty("Make")->WriteValue("A<B & \"C\" 'D' >E \xC3\xA9");
    // The regenerated form has one rdf:Description per schema, each repeating the about value,
    // with tab indentation and attributes turned into elements in their parsed order. The five
    // markup characters are escaped while UTF-8 passes through, the header has an empty begin
    // value and the writer's own version attribute in place of x:xmptk, and a structure's fields
    // sit in a nested Description that declares their namespace on the field element.
    const std::string want =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" OrvikExifVersion=\"1.5.3\">\n"
        "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "\t\t<rdf:Description rdf:about=\"uuid:1\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
        "\t\t\t<exif:PixelXDimension>640</exif:PixelXDimension>\n"
        "\t\t\t<exif:GPSLatitude>51,30.4N</exif:GPSLatitude>\n"
        "\t\t\t<exif:GPSLongitude>0,7.5W</exif:GPSLongitude>\n"
        "\t\t</rdf:Description>\n"
        "\t\t<rdf:Description rdf:about=\"uuid:1\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">\n"
        "\t\t\t<tiff:Make>A&lt;B &amp; &quot;C&quot; &apos;D&apos; &gt;E \xC3\xA9</tiff:Make>\n"
        "\t\t\t<tiff:Orientation>1</tiff:Orientation>\n"
        "\t\t</rdf:Description>\n"
        "\t\t<rdf:Description rdf:about=\"uuid:1\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">\n"
        "\t\t\t<xmpMM:History>\n"
        "\t\t\t\t<rdf:Seq>\n"
        "\t\t\t\t\t<rdf:li>\n"
        "\t\t\t\t\t\t<rdf:Description>\n"
        "\t\t\t\t\t\t\t<stEvt:action xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\">saved"
        "</stEvt:action>\n"
        "\t\t\t\t\t\t</rdf:Description>\n"
        "\t\t\t\t\t</rdf:li>\n"
        "\t\t\t\t</rdf:Seq>\n"
        "\t\t\t</xmpMM:History>\n"
        "\t\t</rdf:Description>\n"
        "\t\t<rdf:Description rdf:about=\"uuid:1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "\t\t\t<dc:title>\n"
        "\t\t\t\t<rdf:Alt>\n"
        "\t\t\t\t\t<rdf:li xml:lang=\"x-default\">Bridge</rdf:li>\n"
        "\t\t\t\t\t<rdf:li xml:lang=\"de\">Br\xC3\xBC"
        "cke</rdf:li>\n"
        "\t\t\t\t</rdf:Alt>\n"
        "\t\t\t</dc:title>\n"
        "\t\t\t<dc:subject>\n"
        "\t\t\t\t<rdf:Bag>\n"
        "\t\t\t\t\t<rdf:li>river</rdf:li>\n"
        "\t\t\t\t\t<rdf:li>city</rdf:li>\n"
        "\t\t\t\t</rdf:Bag>\n"
        "\t\t\t</dc:subject>\n"
        "\t\t</rdf:Description>\n"
        "\t</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?> ";
    EXPECT_EQ(SavedThroughStream(packet), want);

    // What was generated reads back to the same values.
    TXMPPacket reread;
    // Rereading the generated text undoes the escaping and rebuilds the nested structure, so
    // values round-trip.
    ASSERT_TRUE(Load(reread, want));
    EXPECT_EQ(ValueOf(reread, xsTIFF, "Make"), "A<B & \"C\" 'D' >E \xC3\xA9");
    EXPECT_EQ(
        reread.FindSchema(xsXMPMediaManagement)->FindProperty("History")->SubProperties(0).SubProperties(0).ReadValue(),
        "saved");
}

TEST(XMPPacket, EmptyPacketGeneratesFrameOnly) {
    TXMPPacket packet;
    // An empty packet still writes the header, an empty RDF element and the trailer with its
    // space.
    EXPECT_EQ(Text(packet.SaveToBytes()), "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" OrvikExifVersion=\"1.5.3\">\n"
                                          "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                                          "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ");
}

TEST(XMPPacket, WritesItselfBackInThreeWays) {
    // The padded text has 3 zero bytes and a newline. After parsing they become 3 spaces, and
    // because the cleaned text ends in "\n", not a space, the save appends one more space.
    const std::string padded = TypicalPacket + std::string(3, '\0') + "\n";
    std::string cleaned = TypicalPacket + "   \n";

    // 1. Held: the block's data as it was (zero bytes included), without the identifier.
    TXMPPacket held;
    held.SetDataToLazyLoad(Block(XMPId + padded));
    EXPECT_EQ(SavedThroughStream(held), padded);
    TXMPPacket heldNoId;
    heldNoId.SetDataToLazyLoad(Block(padded));
    EXPECT_EQ(SavedThroughStream(heldNoId), padded);

    // 2. Parsed and unchanged: the source text, zero bytes turned into spaces, one space appended unless the
    // text already ends with one.
    held.GetSchemaCount();
    EXPECT_EQ(SavedThroughStream(held), cleaned + " ");
    TXMPPacket endsWithSpace;
    ASSERT_TRUE(Load(endsWithSpace, TypicalPacket + "  "));
    // This text already ends with a space, so nothing is appended.
    EXPECT_EQ(SavedThroughStream(endsWithSpace), TypicalPacket + "  ");

    // A text that does not begin with "<?xpacket " is written as the parser serialises it.
    const std::string bare = TypicalPacket.substr(TypicalPacket.find("<x:xmpmeta"));
    TXMPPacket fromBare;
    ASSERT_TRUE(Load(fromBare, bare));
    const std::string serialised = SavedThroughStream(fromBare);
    EXPECT_EQ(serialised.rfind("<?xml", 0), 0u);
    EXPECT_NE(serialised.find("51,30.4N"), std::string::npos);
    TXMPPacket reread;
    ASSERT_TRUE(Load(reread, serialised));
    EXPECT_EQ(ValueOf(reread, xsTIFF, "Make"), "Maker");

    // 3. Changed: generated; a change after parsing always drops the source text.
    held.FindSchema(xsExif)->RemoveProperty("GPSLongitude");
    EXPECT_TRUE(held.RawXMLCache().empty());
    EXPECT_EQ(SavedThroughStream(held).find("GPSLongitude"), std::string::npos);
    EXPECT_NE(SavedThroughStream(held).find("OrvikExifVersion=\"1.5.3\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------------
// Load errors and hostile input

// A packet that is not well-formed says at which line libxml2 gave up, whatever the reason.
TEST(XMPPacket, LoadErrorSaysWhereThePacketBreaks) {
    struct TCase { const char* Name; std::string Text; int Line; };
    const std::string head = "<?xpacket begin=''?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n";
    const TCase cases[] = {
        {"TagMismatch", head + "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n<a>\n</rdf:RDF>", 5},
        {"CutShort", head + "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n<a b='", 4},
        {"UndeclaredPrefix", head + "\n\n<rdf:RDF/>\n</x:xmpmeta>", 5},
        {"DocumentType", "<!DOCTYPE x [<!ENTITY e 'x'>]>\n<x/>", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        stream.WriteBuffer(c.Text.data(), static_cast<std::int64_t>(c.Text.size()));
        stream.SetPosition(0);
        TXMPPacket packet;
        try {
            packet.LoadFromStream(stream);
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidXMPPacket& e) {
            EXPECT_STREQ(e.what(), "XMP packet is not valid");
            // what() stays generic, while Detail() begins with a fixed prefix carrying the line
            // number, followed by a non-empty reason.
            const std::string want = "the XMP packet is not well-formed at line " + std::to_string(c.Line) + ": ";
            EXPECT_EQ(e.Detail().rfind(want, 0), 0u) << e.Detail();
            EXPECT_GT(e.Detail().size(), want.size()) << "libxml2's reason is missing";
        }
    }
}

TEST(XMPPacket, LoadErrorGoesToHandlerOrThrows) {
    const std::string broken = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><unclosed></x:xmpmeta>";
    TMemoryStream stream;
    // Four junk bytes come before the packet, and loading starts at position 4, so the junk is
    // never read.
    stream.WriteBuffer("junk", 4);
    stream.WriteBuffer(broken.data(), static_cast<std::int64_t>(broken.size()));

    TXMPPacket packet;
    stream.SetPosition(4);
    try {
        packet.LoadFromStream(stream);
        FAIL() << "no exception";
    } catch (const EInvalidXMPPacket& e) {
        EXPECT_STREQ(e.what(), "XMP packet is not valid");
        // ErrorText yields the same detailed message as Detail, including the line number.
        EXPECT_EQ(ErrorText(e).rfind("the XMP packet is not well-formed at line 1: ", 0), 0u) << ErrorText(e);
    }

    std::int64_t handlerPosition = -1;
    // With a handler set, LoadFromStream reports the failure to it instead of throwing; the
    // handler sees the stream at 4, where the load began, and the packet stays empty.
    packet.OnLoadError = [&](TXMPPacket&, TStream& ASource) { handlerPosition = ASource.Position(); };
    stream.SetPosition(4);
    EXPECT_NO_THROW(packet.LoadFromStream(stream));
    EXPECT_EQ(handlerPosition, 4);
    EXPECT_TRUE(packet.Empty());
}

TEST(XMPPacket, RejectsDocTypeAndEntitiesWithoutReadingFiles) {
    TTempDir dir;
    const auto secretFile = dir.Path() / "secret.txt";
    std::ofstream(secretFile) << "TOP-SECRET-4711";
    const std::string body = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                             "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                             "<dc:title>&e;</dc:title></rdf:Description></rdf:RDF>";
    // e0 is "lol" and each of e1 to e11 repeats the previous entity ten times, so e11 would expand
    // to 10^11 copies, 3×10^11 bytes in all.
    std::string laughs = "<!ENTITY e0 'lol'>";
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY e" + std::to_string(i) + " '" + [&] {
            std::string s;
            for (int k = 0; k < 10; ++k)
                s += "&e" + std::to_string(i - 1) + ";";
            return s;
        }() + "'>";
    laughs += "<!ENTITY e '&e11;'>";
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"external entity",
         "<?xml version='1.0'?><!DOCTYPE rdf:RDF [<!ENTITY e SYSTEM 'file://" + secretFile.string() + "'>]>" + body},
        {"external DTD", "<!DOCTYPE rdf:RDF SYSTEM '" + secretFile.string() + "'>" + body},
        {"internal entity", "<!DOCTYPE rdf:RDF [<!ENTITY e 'inline'>]>" + body},
        {"entity expansion", "<!DOCTYPE rdf:RDF [" + laughs + "]>" + body},
        {"undeclared entity", body},
        {"network DTD", "<!DOCTYPE rdf:RDF PUBLIC '-//x//y' 'http://127.0.0.1:9/x.dtd'>" +
                            std::string("<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>")},
    };
    // Every declaration form, internal or external, and even an undeclared entity reference must
    // fail on demand, finish within 5 seconds, leave the packet empty and keep the file's content
    // out of the saved bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TContainedXMPPacket packet;
        packet.SetDataToLazyLoad(Block(XMPId + "<?xpacket begin=''?>" + c.Text));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(packet.GetSchemaCount(), EInvalidXMPPacket);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(packet.Empty());
        EXPECT_EQ(Text(packet.SaveToBytes()).find("TOP-SECRET"), std::string::npos);
    }
}

TEST(XMPPacket, DeepNestingIsRejectedWithoutCrash) {
    // Builds ADepth structure levels of ex:s, each with parseType Resource, around a single leaf
    // property.
    auto nested = [](int ADepth) {
        std::string text = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                           "<rdf:Description xmlns:ex='http://example.com/ns/'>";
        for (int i = 0; i < ADepth; ++i)
            text += "<ex:s rdf:parseType='Resource'>";
        text += "<ex:leaf>v</ex:leaf>";
        for (int i = 0; i < ADepth; ++i)
            text += "</ex:s>";
        return text + "</rdf:Description></rdf:RDF>";
    };
    {
        TXMPPacket packet;
        ASSERT_TRUE(Load(packet, nested(20)));
        const TXMPProperty* prop = &packet.Schemas(0).Properties(0);
        // From the outermost structure, 19 steps reach the innermost ex:s and the 20th reaches the
        // leaf.
        for (int i = 0; i < 20; ++i)
            prop = &prop->SubProperties(0);
        EXPECT_EQ(prop->ReadValue(), "v");
    }
    // Depths of 100 and 200000 are both refused, by TryLoadFromBytes returning false and by the
    // lazy parse throwing, and the packet stays empty.
    for (const int depth : {100, 200000}) {
        SCOPED_TRACE(depth);
        TXMPPacket packet;
        EXPECT_FALSE(Load(packet, nested(depth)));
        EXPECT_TRUE(packet.Empty());
        TContainedXMPPacket held;
        held.SetDataToLazyLoad(Block(XMPId + nested(depth)));
        EXPECT_THROW(held.GetSchemaCount(), EInvalidXMPPacket);
    }
}

} // namespace

namespace {

// Whatever a damaged packet parses into, the packet generated from it is well-formed and reads back the same.
TEST(XMPPacket, DamagedPacketsNeverYieldBrokenOutput) {
    // The variants are prefixes of the typical packet every 7 bytes, then 2000 single-character
    // replacements drawn from a fixed seed so that runs repeat.
    std::vector<std::string> variants;
    for (std::size_t n = 0; n <= TypicalPacket.size(); n += 7)
        variants.push_back(TypicalPacket.substr(0, n));
    std::mt19937 random(4711);
    const char replacements[] = {'<', '>', '&', '"', '\'', ':', ' ', '/', '\0', 'x'};
    for (int i = 0; i < 2000; ++i) {
        std::string text = TypicalPacket;
        text[random() % text.size()] = replacements[random() % sizeof(replacements)];
        variants.push_back(text);
    }
    // Texts that are fine XML but need care when written: a default namespace (no prefix), markup characters in
    // the about text, a namespace name and a language.
    const std::string rdf = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    variants.push_back(rdf +
                       "<rdf:Description><Rating xmlns='http://example.com/d/'>3</Rating></rdf:Description></rdf:RDF>");
    variants.push_back(rdf + "<rdf:Description rdf:about='a\"b&amp;&lt;c' xmlns:ex='http://example.com/?a=1&amp;b=2'>"
                             "<ex:t><rdf:Alt><rdf:li xml:lang='x\"&amp;'>v</rdf:li></rdf:Alt></ex:t>"
                             "</rdf:Description></rdf:RDF>");
    // Only the last two texts are known to be valid XML; any of the earlier damaged variants may
    // fail.
    const std::size_t mustParse = variants.size() - 2;
    int parsed = 0;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        const std::string& text = variants[v];
        TXMPPacket packet;
        if (!Load(packet, text)) {
            EXPECT_LT(v, mustParse) << text;
            EXPECT_TRUE(packet.Empty());
            continue;
        }
        ++parsed;
        // Adding the property ensures the save regenerates markup instead of reusing source text.
        packet.UpdateProperty(xsExif, "PixelYDimension", std::int64_t{1}); // forces regeneration
        const std::vector<std::uint8_t> generated = packet.SaveToBytes();
        TXMPPacket reread;
        ASSERT_TRUE(reread.TryLoadFromBytes(generated.data(), generated.size())) << text;
        EXPECT_EQ(reread.SchemaCount(), packet.SchemaCount());
        EXPECT_EQ(reread.AboutAttributeValue(), packet.AboutAttributeValue());
        // Writing 2 and then 1 forces a fresh regeneration with the same content; the output must
        // equal the earlier generation, so regenerating a reread packet reproduces it byte for
        // byte.
        reread.UpdateProperty(xsExif, "PixelYDimension", std::int64_t{2});
        reread.UpdateProperty(xsExif, "PixelYDimension", std::int64_t{1});
        EXPECT_EQ(Text(reread.SaveToBytes()), Text(generated)) << text;
    }
    // Requires that more than 100 variants parsed, so the round-trip checks were actually
    // exercised.
    EXPECT_GT(parsed, 100);
}

} // namespace
