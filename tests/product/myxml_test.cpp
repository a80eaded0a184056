/*
 * Tests the XML item store that loads a language file, reads the Text and Hint attributes of the
 * root's direct child elements, and writes changes back. Each test writes its input into a
 * fixture-owned temporary folder, loads it into a fresh TMyXML, then checks the returned values.
 * For writes it also checks the bytes on disk, which AttributeOrder re-parses with libxml2
 * directly. Loading is always the first call. A successful WriteText saves the whole document,
 * while lookups and description changes stay in memory until then.
 */
#include "product/MyXML.h"

#include "exif/Exceptions.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace {

// Converts to std::string so gtest failure output prints the values readably.
std::string S(const QString& AText) { return AText.toStdString(); }

class MyXML : public ::testing::Test {
protected:
    // If the temporary folder could not be created, every path Write returns would be invalid, so
    // the test stops here.
    void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }
    // Writes ABytes under AName in the temporary folder, replacing any earlier file of that name,
    // and returns the full path. Reusing a name, as the broken-file loop does, overwrites the
    // previous content.
    QString Write(const char* AName, const QByteArray& ABytes) {
        const QString path = FTemp.path() + "/" + AName;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ABytes);
        return path;
    }
    // Returns an empty array when the file cannot be opened, so a missing file compares equal to
    // an empty one.
    static QByteArray ReadAll(const QString& APath) {
        QFile file(APath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The attribute names of the element ANode below the root of the file, in document order, read by libxml2
    // itself (so the check does not trust the code under test).
    static std::vector<std::string> AttributeOrder(const QString& APath, const char* ANode) {
        std::vector<std::string> names;
        // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while it checks
        // the saved file.
        xmlDoc* doc = xmlReadFile(QFile::encodeName(APath).constData(), nullptr, XML_PARSE_NONET);
        // The sentinel makes a mismatch visible in the failure output. An empty list would not do,
        // because that is a valid answer for an element without attributes.
        if (!doc)
            return {"<not well-formed>"};
        // Only direct children of the root are scanned, and the first element with the name wins.
        // An absent element also yields an empty vector.
        for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(n->name)) == ANode) {
                // properties is libxml2's attribute list, kept in document order.
                for (xmlAttr* a = n->properties; a; a = a->next)
                    names.emplace_back(reinterpret_cast<const char*>(a->name));
                break;
            }
        xmlFreeDoc(doc);
        return names;
    }

    QTemporaryDir FTemp;
};

TEST_F(MyXML, ReadsItemsOfTheRootOnly) {
    // The nested deep element and the element content must be invisible to lookups. Entity and
    // character references in attribute values are decoded, so amp reads back as x & y <z>
    // followed by the CJK character.
    const QString path = Write("en.xml",
                               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<L description=\"English\">\n"
                               "  <a.b Text=\"first\" Hint=\"tip\">content is ignored</a.b>\n"
                               "  <a.b Text=\"second\"/>\n"
                               "  <group><deep Text=\"deep\"/></group>\n"
                               "  <amp Text=\"x &amp; y &lt;z&gt; &#x4E2D;\"/>\n"
                               "</L>\n");
    TMyXML xml;
    xml.LoadFromFile(path);
    ASSERT_TRUE(xml.HasRoot());
    EXPECT_EQ(S(xml.Path()), S(path));
    EXPECT_EQ(S(xml.ReadDesc()), "English");
    EXPECT_EQ(S(xml.ReadText("a.b")), "first");  // the first of two
    EXPECT_EQ(S(xml.ReadHint("a.b")), "tip");
    EXPECT_EQ(S(xml.ReadText("deep")), "");      // only direct children
    EXPECT_EQ(S(xml.ReadText("amp")), "x & y <z> 中");
    QString text, hint;
    xml.ReadTextHint("a.b", text, hint);
    EXPECT_EQ(S(text + "|" + hint), "first|tip");
}

TEST_F(MyXML, BrokenOrHostileFilesLoadNothing) {
    TMyXML xml;
    // The good load comes first to prove that a later failed load clears the earlier root rather
    // than leaving it in place.
    xml.LoadFromFile(Write("good.xml", "<L description=\"English\"/>"));
    ASSERT_TRUE(xml.HasRoot());

    // Each input is either not well-formed or declares an external entity. The not-well-formed
    // ones are: empty, plain text, an unclosed element, a second root, and a truncated start tag
    // after a byte-order mark. All must leave the object without root, path or values.
    const std::vector<QByteArray> broken = {
        "",
        "not xml",
        "<L description=\"x\"><unclosed></L>",
        "<L description=\"x\"/><second/>",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><L description=\"x\"",
        // An external entity must not be fetched into an attribute.
        "<!DOCTYPE L [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><L description=\"&e;\"/>",
    };
    for (const QByteArray& bytes : broken) {
        xml.LoadFromFile(Write("bad.xml", bytes));
        EXPECT_FALSE(xml.HasRoot()) << bytes.constData();
        EXPECT_EQ(S(xml.Path()), "");
        EXPECT_EQ(S(xml.ReadDesc()), "");
        EXPECT_EQ(S(xml.ReadText("a")), "");
    }
    // A missing file and a directory both throw, unlike malformed content, which only leaves the
    // object empty.
    EXPECT_THROW(xml.LoadFromFile(FTemp.path() + "/missing.xml"), EFOpenError);
    EXPECT_THROW(xml.LoadFromFile(FTemp.path()), EFOpenError);
    EXPECT_FALSE(xml.HasRoot());
}

// Internal entities stay literal text: &b; would expand to a hundred a's (10 × 10) if substituted.
// The predefined &amp; is still decoded, so u reads &a;&.
TEST_F(MyXML, EntitiesAreNotSubstitutedAndNoDtdIsLoaded) {
    TMyXML xml;
    xml.LoadFromFile(Write("ent.xml",
                           "<!DOCTYPE L SYSTEM \"http://127.0.0.1:9/never.dtd\" [\n"
                           "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
                           "<L description=\"English\"><t Text=\"&b;\"/><u Text=\"&a;&amp;\"/></L>"));
    ASSERT_TRUE(xml.HasRoot());
    EXPECT_EQ(S(xml.ReadDesc()), "English");
    EXPECT_EQ(S(xml.ReadText("t")), "&b;");
    EXPECT_EQ(S(xml.ReadText("u")), "&a;&");
}

TEST_F(MyXML, WritingKeepsAttributeOrderAndSaves) {
    const QString path = Write("w.xml",
                               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<L description=\"English\">"
                               "<old Text=\"t\" Hint=\"h\" Extra=\"e\"/></L>");
    TMyXML xml;
    xml.LoadFromFile(path);
    // A new element with an empty hint gets only a Text attribute. With both values, Hint is
    // written before Text. An existing element keeps its original attribute order, including
    // attributes this code never touches.
    ASSERT_TRUE(xml.WriteText("new.plain", "Plain", ""));
    ASSERT_TRUE(xml.WriteText("new.hinted", "Text", "Hint"));
    ASSERT_TRUE(xml.WriteHint("new.hintonly", "only"));
    ASSERT_TRUE(xml.WriteText("old", "T2", "H2"));  // replaced in place
    // AttributeOrder reads the file, so these checks also prove the writes above reached the disk.
    EXPECT_EQ(AttributeOrder(path, "new.plain"), (std::vector<std::string>{"Text"}));
    EXPECT_EQ(AttributeOrder(path, "new.hinted"), (std::vector<std::string>{"Hint", "Text"}));
    EXPECT_EQ(AttributeOrder(path, "new.hintonly"), (std::vector<std::string>{"Hint"}));
    EXPECT_EQ(AttributeOrder(path, "old"), (std::vector<std::string>{"Text", "Hint", "Extra"}));

    // A second object reloads the saved file to confirm the values survive a reload.
    TMyXML again;
    again.LoadFromFile(path);
    EXPECT_EQ(S(again.ReadText("old") + "|" + again.ReadHint("old")), "T2|H2");
    EXPECT_EQ(S(again.ReadText("new.hinted") + "|" + again.ReadHint("new.hinted")), "Text|Hint");
    EXPECT_EQ(S(again.ReadText("new.plain")), "Plain");
}

TEST_F(MyXML, LookupsGrowTheDocumentOnlyWhenSaved) {
    const QString path = Write("g.xml", "<L description=\"English\"><a Text=\"x\"/></L>");
    const QByteArray before = ReadAll(path);
    TMyXML xml;
    xml.LoadFromFile(path);
    // A lookup of an absent key with a valid XML name adds an empty element, but only in memory. A
    // name with a space cannot be an element and is not added.
    EXPECT_EQ(S(xml.ReadText("frmMain.btnNew")), "");
    EXPECT_EQ(S(xml.ReadHint("bad key")), "");  // no XML name: nothing is added
    xml.WriteDesc("Changed");
    EXPECT_EQ(ReadAll(path), before);  // in memory only

    // The next successful write saves everything done in memory so far: the added empty element,
    // the changed description, and an XML declaration at the start.
    ASSERT_TRUE(xml.WriteText("a", "y", ""));
    const QByteArray after = ReadAll(path);
    EXPECT_TRUE(after.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << after.constData();
    EXPECT_TRUE(after.contains("<frmMain.btnNew/>")) << after.constData();
    EXPECT_TRUE(after.contains("description=\"Changed\""));
    EXPECT_FALSE(after.contains("bad key"));
    // The empty vector shows the added element has no attributes; the contains check above already
    // proved it exists.
    EXPECT_EQ(AttributeOrder(path, "frmMain.btnNew"), std::vector<std::string>{});
}

TEST_F(MyXML, ValuesThatNeedEscapingRoundTrip) {
    const QString path = Write("e.xml", "<L description=\"简体中文\"/>");
    TMyXML xml;
    xml.LoadFromFile(path);
    // The value mixes quotes, angle brackets, ampersands, an apostrophe, CJK text and entity-like
    // text. All of it must be escaped on save and come back unchanged.
    const QString tricky = QString::fromUtf8("\"quoted\" <b> & 'apos' 位置 &amp; &e;");
    ASSERT_TRUE(xml.WriteText("k", tricky, tricky));
    TMyXML again;
    again.LoadFromFile(path);
    EXPECT_EQ(S(again.ReadDesc()), "简体中文");
    EXPECT_EQ(S(again.ReadText("k")), S(tricky));
    EXPECT_EQ(S(again.ReadHint("k")), S(tricky));
}

TEST_F(MyXML, WithoutADocumentNothingIsWritten) {
    // With no loaded document, lookups return empty, FindOrAddItem returns null, and every write
    // or save reports false.
    TMyXML xml;
    EXPECT_EQ(S(xml.ReadText("a")), "");
    EXPECT_EQ(xml.FindOrAddItem("a"), nullptr);
    EXPECT_FALSE(xml.WriteText("a", "t", "h"));
    EXPECT_FALSE(xml.WriteHint("a", "h"));
    xml.WriteDesc("x");
    EXPECT_FALSE(xml.SaveDocument());

    // A failed load leaves the object in the same empty state, and the failed write must not
    // overwrite the unparseable file.
    xml.LoadFromFile(Write("bad.xml", "<oops"));
    EXPECT_FALSE(xml.WriteText("a", "t", ""));
    EXPECT_EQ(ReadAll(FTemp.path() + "/bad.xml"), QByteArray("<oops"));
}

TEST_F(MyXML, MovedDocumentKeepsItsState) {
    const QString path = Write("m.xml", "<L description=\"English\"><a Text=\"x\"/></L>");
    TMyXML first;
    first.LoadFromFile(path);
    // Moving transfers the document and its path; the moved-from object reports no root.
    TMyXML second(std::move(first));
    EXPECT_FALSE(first.HasRoot());
    EXPECT_EQ(S(second.ReadText("a")), "x");
    TMyXML third;
    third = std::move(second);
    EXPECT_EQ(S(third.Path()), S(path));
    EXPECT_EQ(S(third.ReadDesc()), "English");
}

}  // namespace
