// The shipped language files: complete, consistent with each other and actually translated.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include "clean/Places.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Every item the program looks up, with the attributes its reader takes: a message or a caption needs "Text",
// a tool-tip needs "Hint". A missing one shows as an empty caption or tool-tip, never as an error.
struct TRequiredItem {
    // Looked up directly as an element name, so the whole dotted text must be the name of the
    // element in the file.
    const char* Key;
    bool NeedsText;
    bool NeedsHint;
};
// A missing key is reported as a missing item. NeedsText and NeedsHint then require the matching
// attribute on that item.
constexpr TRequiredItem kRequiredItems[] = {
    {"Text.LanguageIsNotExist", true, false},
    {"Text.PhotosAndVideos", true, false},
    {"Text.InvalidLanguageFormat", true, false},
    {"Text.NewVersionIsAvailable", true, false},
    {"Text.GoToTheDownloadPage", true, false},
    {"Text.IsTheLatestVersion", true, false},
    {"Text.LoadingAndScanning", true, false},
    {"Text.GPSLocation", true, false},
    {"Text.ErrorMessage", true, false},
    {"Text.LoadingGoogleMap", true, false},
    {"Text.FolderToSaveYourPhotos", true, false},
    {"Text.Processing", true, false},
    {"Text.NoLocationFound", true, false},
    {"Text.DragAndDrop", true, false},
    {"Text.NoUpdateSite", true, false},
    {"Text.NoVendorSite", true, false},
    {"Text.VersionCheckFailed", true, false},
    {"Text.CleanInPlace", true, false},
    {"Text.ErrorCannotOpen", true, false},
    {"Text.ErrorCannotRead", true, false},
    {"Text.ErrorNotRemovable", true, false},
    {"Text.ErrorCannotWrite", true, false},
    {"Text.FailOpen", true, false},
    {"Text.FailNewFile", true, false},
    {"Text.FailWrite", true, false},
    {"Text.FailDamaged", true, false},
    {"Text.FailDamagedShort", true, false},
    {"Text.FailNotRemovable", true, false},
    {"Text.NotAPhoto", true, false},
    {"Text.SysDiskFull", true, false},
    {"Text.SysQuota", true, false},
    {"Text.SysReadOnly", true, false},
    {"Text.SysIO", true, false},
    {"Text.SysNameTooLong", true, false},
    {"Text.SysIsFolder", true, false},
    {"Text.SysNotFolder", true, false},
    {"Text.SysTooLarge", true, false},
    {"Text.SysExists", true, false},
    {"Text.ErrorNoSuchFile", true, false},
    {"Text.ErrorPermissionDenied", true, false},
    {"Text.OutputFolderNotMade", true, false},
    {"Text.CliCannotWrite", true, false},
    {"Text.CliFailed", true, false},
    {"Text.CliNoPosition", true, false},
    {"Text.StatusRemoved", true, false},
    {"Text.StatusFailed", true, false},
    {"Text.StatusNotSupported", true, false},
    {"Text.StatusRenamed", true, false},
    {"Text.SummaryPhotos", true, false},
    {"Text.SkippedDuplicates", true, false},
    {"Text.OpenOnSite", true, false},
    {"Text.AskOpenOnSite", true, false},
    {"Text.StreetDetail", true, false},
    {"Text.OpenFailed", true, false},
    {"Text.HelpMissing", true, false},
    {"Text.SettingsFolder", true, false},
    {"Text.AboutLicences", true, false},
    {"Text.Cancel", true, false},
    {"Text.Cancelling", true, false},
    {"Text.CountNoPosition", true, false},
    {"Text.CountHasPosition", true, false},
    {"Text.CountRemoved", true, false},
    {"Text.CountFailed", true, false},
    {"Text.CountNotSupported", true, false},
    {"Text.CountRenamed", true, false},
    {"frmMain.wcMenu", false, true},
    {"frmMain.wcMinisize", false, true},
    {"frmMain.wcRestore", false, true},
    {"frmMain.wcClose", false, true},
    {"frmMain.btnAddPhoto", true, false},
    {"frmMain.btnRemovePhoto", true, false},
    {"frmMain.btnClearPhoto", true, false},
    {"frmMain.btnClean", true, false},
    {"frmMain.colPath", true, false},
    {"frmMain.colStatus", true, false},
    {"frmMain.btnOpenOutput", true, false},
    {"frmMain.btnShowFailures", true, false},
    {"frmMain.colCopy", true, false},
    {"frmMain.gbPreview", true, false},
    {"frmMain.imgPreview", true, false},
    {"frmMain.gbLocation", true, false},
    {"frmMain.imgMap", true, false},
    {"frmMain.btnRefresh", true, false},
    {"frmMain.btnZoomIn", false, true},
    {"frmMain.btnZoomOut", false, true},
    {"frmMain.btnHelp", true, true},
    {"frmMain.btnHome", true, true},
    {"frmMain.btnCheckVersion", true, true},
    {"frmMain.btnAbout", true, true},
    {"frmMain.btnCleanCurrent", true, true},
    {"frmMain.pmAddPhoto", true, true},
    {"frmMain.btnAddFolder", true, true},
    {"frmMain.pmRemovePhoto", true, true},
    {"frmMain.pmRemoverAll", true, true},
};

// Texts that the program follows directly with a language name or a count, so they must end in a separator.
constexpr const char* kRunOnKeys[] = {"Text.LanguageIsNotExist", "Text.InvalidLanguageFormat",
                                      "Text.LoadingAndScanning"};

// Items whose text may stay in Latin letters in a translation (a product name shown on its own). None so far.
const std::set<std::string> kLatinAllowed = {};

using TAttributes = std::map<std::string, std::string>;

// The items of one parsed language file, kept both in document order and by name, together with
// the XML declaration and the root's description.
struct TLanguageFile {
    std::string Version;
    std::string Encoding;
    std::string Description;
    std::vector<std::string> Keys;  // document order, repeats kept
    // Element name -> its attributes. Repeated elements share one entry, where a later attribute
    // value overwrites an earlier one, so repeats are found through Keys instead.
    std::map<std::string, TAttributes> Items;
};

// Deleter for unique_ptr, so the document is freed on every return path of ParseLanguageFile.
struct TXmlDocFree {
    void operator()(xmlDoc* ADoc) const { xmlFreeDoc(ADoc); }
};

// A null libxml string becomes an empty std::string. libxml text is UTF-8 bytes, copied here
// unchanged.
std::string ToStd(const xmlChar* AText) { return AText ? reinterpret_cast<const char*>(AText) : std::string(); }

// The last argument 1 resolves entity references in the value. The returned buffer belongs to the
// caller, hence xmlFree.
std::string AttrValue(xmlDoc* ADoc, const xmlAttr* AAttr) {
    xmlChar* value = xmlNodeListGetString(ADoc, AAttr->children, 1);
    std::string result = ToStd(value);
    xmlFree(value);
    return result;
}

// False when the file is missing or not well-formed.
bool ParseLanguageFile(const std::filesystem::path& APath, TLanguageFile& AOut) {
    // No network access. Parser messages are muted, so a failure shows only as a null document.
    const std::unique_ptr<xmlDoc, TXmlDocFree> doc(
        xmlReadFile(APath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) return false;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return false;
    // Both come from the XML declaration. A declaration without an encoding gives an empty string,
    // which then fails the utf-8 check.
    AOut.Version = ToStd(doc->version);
    AOut.Encoding = ToStd(doc->encoding);
    // Only the root's description attribute is kept; its other attributes are ignored.
    for (const xmlAttr* a = root->properties; a; a = a->next)
        if (ToStd(a->name) == "description") AOut.Description = AttrValue(doc.get(), a);
    for (const xmlNode* n = root->children; n; n = n->next) {
        // Text, comment and other non-element children are skipped, so whitespace between items
        // adds no keys.
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string key = ToStd(n->name);
        AOut.Keys.push_back(key);
        TAttributes& attrs = AOut.Items[key];
        for (const xmlAttr* a = n->properties; a; a = a->next) attrs[ToStd(a->name)] = AttrValue(doc.get(), a);
    }
    return true;
}

// Item key -> names of its attributes.
std::map<std::string, std::set<std::string>> Shape(const TLanguageFile& AFile) {
    // Keeps only attribute names and drops their values, so two files in different languages can
    // be compared by structure.
    std::map<std::string, std::set<std::string>> result;
    for (const auto& [key, attrs] : AFile.Items) {
        std::set<std::string>& names = result[key];
        for (const auto& attr : attrs) names.insert(attr.first);
    }
    return result;
}

// In UTF-8, every byte of a non-ASCII character is 0x80 or above. Chinese text therefore returns
// false, and text in Latin letters alone returns true.
bool IsAsciiOnly(const std::string& AText) {
    for (const unsigned char c : AText)
        if (c >= 0x80) return false;
    return true;
}

// An empty string also counts as blank, since find_first_not_of then returns npos.
bool IsBlank(const std::string& AText) { return AText.find_first_not_of(" \t\r\n") == std::string::npos; }

bool EndsWith(const std::string& AText, const std::string& ATail) {
    // The size check comes first, so the start position given to compare cannot wrap below zero.
    return AText.size() >= ATail.size() && AText.compare(AText.size() - ATail.size(), ATail.size(), ATail) == 0;
}

// Returns an empty path when the variable is unset, and the test then skips.
std::filesystem::path LanguageFolder() {
    const char* source = std::getenv("TESSALY_SOURCE_DIR");
    return source ? std::filesystem::path(source) / "Language" : std::filesystem::path();
}

struct TLanguageCase {
    const char* Name;
    const char* File;
    const char* Description;  // must equal the caption of the language menu entry
    bool Translated;          // compared against English and expected to hold no untranslated text
};

// Prints only the file name when gtest shows a case.
void PrintTo(const TLanguageCase& ACase, std::ostream* AOut) { *AOut << ACase.File; }

class LanguageFile : public ::testing::TestWithParam<TLanguageCase> {};

TEST_P(LanguageFile, IsCompleteConsistentAndTranslated) {
    const TLanguageCase& c = GetParam();
    const std::filesystem::path folder = LanguageFolder();
    if (folder.empty()) GTEST_SKIP() << "TESSALY_SOURCE_DIR is not set";

    TLanguageFile file;
    ASSERT_TRUE(ParseLanguageFile(folder / c.File, file)) << c.File << " is missing or not well-formed";
    // The encoding is compared ignoring case, so both "UTF-8" and "utf-8" pass.
    EXPECT_EQ(file.Version, "1.0");
    EXPECT_STRCASEEQ(file.Encoding.c_str(), "utf-8");
    EXPECT_EQ(file.Description, c.Description);

    // Only the first of two same-named items is ever read, so a repeat hides an edit.
    std::set<std::string> seen;
    // insert returns false as its second value for a key already seen, and each repeat is reported
    // once.
    for (const std::string& key : file.Keys) EXPECT_TRUE(seen.insert(key).second) << "repeated item " << key;

    for (const TRequiredItem& item : kRequiredItems) {
        const auto it = file.Items.find(item.Key);
        if (it == file.Items.end()) {
            ADD_FAILURE() << "missing item " << item.Key;
            continue;
        }
        // count is 0 or 1 on a map, so it serves as the truth value.
        EXPECT_TRUE(!item.NeedsText || it->second.count("Text")) << item.Key << " lacks Text";
        EXPECT_TRUE(!item.NeedsHint || it->second.count("Hint")) << item.Key << " lacks Hint";
    }

    for (const auto& [key, attrs] : file.Items) {
        for (const auto& [name, value] : attrs) {
            // Any other attribute name (a typo such as "text") is silently ignored by the reader.
            EXPECT_TRUE(name == "Text" || name == "Hint") << key << " has attribute " << name;
            EXPECT_FALSE(IsBlank(value)) << key << "/" << name << " is empty";
            // English is never checked for Latin text; a translated file may keep Latin only for
            // keys in kLatinAllowed.
            const bool mayBeLatin = !c.Translated || kLatinAllowed.count(key);
            EXPECT_TRUE(mayBeLatin || !IsAsciiOnly(value)) << key << "/" << name << " looks untranslated: " << value;
        }
    }

    // Each place that can hold a position has its text, named by the table the list and the messages read.
    for (const TLocationPlaceRow& row : LocationPlaceTable()) {
        // The && stops before operator[] when the item is missing, so the check adds no empty
        // entry to Items.
        EXPECT_TRUE(file.Items.count(row.LanguageKey) && file.Items[row.LanguageKey].count("Text"))
            << "missing item " << row.LanguageKey << " for the place " << row.Name;
    }

    for (const char* key : kRunOnKeys) {
        // A missing item becomes an empty text here and fails the separator check; the missing
        // item itself was already reported above.
        const std::string text = file.Items[key]["Text"];
        // The full-width colon "：" is accepted for the Chinese files.
        EXPECT_TRUE(EndsWith(text, ": ") || EndsWith(text, "："))
            << key << " runs into what follows it: " << text;
    }

    // English is the reference, so it is not compared with itself.
    if (!c.Translated) return;
    TLanguageFile english;
    ASSERT_TRUE(ParseLanguageFile(folder / "English.xml", english));
    auto shape = Shape(file);
    auto englishShape = Shape(english);
    std::set<std::string> keys;
    for (const auto& entry : shape) keys.insert(entry.first);
    for (const auto& entry : englishShape) keys.insert(entry.first);
    // Uses the union of both key sets. operator[] gives an empty set for a key that only one file
    // has, so an extra item and a missing item both show up as a difference.
    for (const std::string& key : keys)
        EXPECT_EQ(shape[key], englishShape[key]) << key << ": attributes differ from English.xml";
}

// The descriptions are each language's own name for itself, as the language menu shows it.
INSTANTIATE_TEST_SUITE_P(Shipped, LanguageFile,
                         ::testing::Values(TLanguageCase{"English", "English.xml", "English", false},
                                           TLanguageCase{"SimplifiedChinese", "SimplifiedChinese.xml",
                                                         "简体中文", true},
                                           TLanguageCase{"TraditionalChinese", "TraditionalChinese.xml",
                                                         "繁體中文", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
