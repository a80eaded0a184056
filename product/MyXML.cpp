/*
 * Holds one parsed libxml2 document together with its root element and the path it came from, and
 * reads and writes attributes on the root and on the root's direct child elements. The three
 * members are set together only when LoadFromFile succeeds and are cleared together by Reset, so a
 * root pointer never outlives its document. Every item lookup goes through FindOrAddItem, which
 * may append empty elements in memory. WriteHint and WriteText then save the whole document,
 * including such additions, back to the loaded path through SaveDocument.
 */
#include "product/MyXML.h"

#include "exif/Exceptions.h"

#include <QFile>
#include <QSaveFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <utility>

namespace {

// Language files are small; a larger file is not a language file and is not read into memory.
constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

// Never the network, no entity substitution, no DTD loading; quiet (a broken file is simply not loaded).
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Reinterprets UTF-8 bytes as libxml's unsigned xmlChar, with no conversion or copy.
const xmlChar* X(const char* AText) {
    return reinterpret_cast<const xmlChar*>(AText);
}

// A null libxml string gives a null QString, so callers can test the result with isEmpty either
// way.
QString FromXml(const xmlChar* AText) {
    return AText ? QString::fromUtf8(reinterpret_cast<const char*>(AText)) : QString();
}

// An attribute's value as written, entity references left as "&name;" (never expanded: no entity substitution).
QString AttributeValue(xmlNode* ANode, const char* AName) {
    if (!ANode)
        return {};
    // The type test keeps out anything that is not a real attribute node on the element, such as a
    // DTD attribute declaration.
    xmlAttr* attr = xmlHasProp(ANode, X(AName));
    if (!attr || attr->type != XML_ATTRIBUTE_NODE)
        return {};
    QString value;
    // Concatenates the value's child nodes in order. For Text="a &foo; b" the children are the
    // text "a ", a reference to foo and the text " b", which gives back "a &foo; b". Other child
    // types are skipped.
    for (xmlNode* child = attr->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE)
            value += FromXml(child->content);
        else if (child->type == XML_ENTITY_REF_NODE)
            value += QLatin1Char('&') + FromXml(child->name) + QLatin1Char(';');
    }
    return value;
}

void SetAttribute(xmlNode* ANode, const char* AName, const QString& AValue) {
    // The UTF-8 buffer from toUtf8 lives until the end of this statement, long enough for
    // xmlSetProp. An existing attribute of that name is replaced.
    if (ANode)
        xmlSetProp(ANode, X(AName), X(AValue.toUtf8().constData()));
}

} // namespace

TMyXML::TMyXML() = default;

TMyXML::~TMyXML() {
    Reset();
}

// Taking the pointers with exchange leaves AOther with nulls, so only one object ever frees the
// document.
TMyXML::TMyXML(TMyXML&& AOther) noexcept
    : FPath(std::move(AOther.FPath)), FRootNode(std::exchange(AOther.FRootNode, nullptr)),
      FXMLDoc(std::exchange(AOther.FXMLDoc, nullptr)) {
    AOther.FPath.clear();
}

TMyXML& TMyXML::operator=(TMyXML&& AOther) noexcept {
    // Without the self-check, Reset would free the very document that is about to be taken over.
    if (this != &AOther) {
        Reset();
        FPath = std::exchange(AOther.FPath, QString());
        FRootNode = std::exchange(AOther.FRootNode, nullptr);
        FXMLDoc = std::exchange(AOther.FXMLDoc, nullptr);
    }
    return *this;
}

void TMyXML::Reset() {
    FPath.clear();
    // The root lives inside the document, so it is only forgotten here and is freed along with
    // xmlFreeDoc.
    FRootNode = nullptr;
    if (FXMLDoc) {
        xmlFreeDoc(FXMLDoc);
        FXMLDoc = nullptr;
    }
}

void TMyXML::LoadFromFile(const QString& APath) {
    // Reset comes first, so every early return below, and the throw, leaves the object empty
    // rather than holding the previous file.
    Reset();
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + APath.toStdString() + "\". " + file.errorString().toStdString());
    // The size limit also keeps the int cast below in range.
    if (file.size() > MaxFileSize)
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    // The path, in the local file-name encoding, serves only as the document's base URL. A null
    // encoding lets the parser take the encoding from the XML declaration or its default.
    const QByteArray url = QFile::encodeName(APath);
    xmlDoc* doc =
        xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), url.constData(), nullptr, ParseOptions);
    if (!doc)
        return;
    // A document with no root element is freed here, so a held document always has a root.
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root) {
        xmlFreeDoc(doc);
        return;
    }
    FXMLDoc = doc;
    FRootNode = root;
    FPath = APath;
}

QString TMyXML::ReadDesc() {
    return AttributeValue(FRootNode, "description");
}

// Reading a missing key appends an empty element in memory. It reaches the file only if a later
// write saves the document.
QString TMyXML::ReadText(const QString& NodeName) {
    return AttributeValue(FindOrAddItem(NodeName), "Text");
}

QString TMyXML::ReadHint(const QString& NodeName) {
    return AttributeValue(FindOrAddItem(NodeName), "Hint");
}

// One lookup serves both attributes.
void TMyXML::ReadTextHint(const QString& NodeName, QString& AText, QString& AHint) {
    xmlNode* item = FindOrAddItem(NodeName);
    AText = AttributeValue(item, "Text");
    AHint = AttributeValue(item, "Hint");
}

// Not saved here; the next successful WriteHint or WriteText writes it out with the rest of the
// document.
void TMyXML::WriteDesc(const QString& ADesc) {
    SetAttribute(FRootNode, "description", ADesc);
}

bool TMyXML::WriteHint(const QString& NodeName, const QString& AHint) {
    xmlNode* item = FindOrAddItem(NodeName);
    if (!item)
        return false;
    SetAttribute(item, "Hint", AHint);
    return SaveDocument();
}

bool TMyXML::WriteText(const QString& NodeName, const QString& AText, const QString& AHint) {
    xmlNode* item = FindOrAddItem(NodeName);
    if (!item)
        return false;
    // An empty AHint leaves any existing Hint as it is, so only WriteHint can set the hint to
    // empty.
    if (!AHint.isEmpty())
        SetAttribute(item, "Hint", AHint);
    SetAttribute(item, "Text", AText);
    return SaveDocument();
}

_xmlNode* TMyXML::FindOrAddItem(const QString& NodeName) {
    if (!FRootNode || NodeName.isEmpty())
        return nullptr;
    const QByteArray name = NodeName.toUtf8();
    // Only element children of the root are compared, by exact UTF-8 bytes. With duplicate keys,
    // the first in document order wins.
    for (xmlNode* child = FRootNode->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, X(name.constData())))
            return child;
    // A key that is no XML name cannot become an element without breaking the file when it is saved.
    if (xmlValidateName(X(name.constData()), 0) != 0)
        return nullptr;
    return xmlNewChild(FRootNode, nullptr, X(name.constData()), nullptr);
}

bool TMyXML::SaveDocument() {
    if (FPath.isEmpty() || !FXMLDoc)
        return false;
    // An absent or empty version or encoding is replaced with a fresh copy from libxml's
    // allocator, so the declaration written out is complete.
    if (!FXMLDoc->version || !*FXMLDoc->version) {
        xmlFree(const_cast<xmlChar*>(FXMLDoc->version));
        FXMLDoc->version = xmlStrdup(X("1.0"));
    }
    if (!FXMLDoc->encoding || !*FXMLDoc->encoding) {
        xmlFree(const_cast<xmlChar*>(FXMLDoc->encoding));
        FXMLDoc->encoding = xmlStrdup(X("utf-8"));
    }
    xmlChar* buffer = nullptr;
    int size = 0;
    // The output is encoded in the document's own encoding, matching its declaration. Format 1
    // indents, and because whitespace-only text was dropped at parse, the indentation comes from
    // this dump alone.
    xmlDocDumpFormatMemoryEnc(FXMLDoc, &buffer, &size, reinterpret_cast<const char*>(FXMLDoc->encoding), 1);
    if (!buffer)
        return false;
    // The buffer is copied and then returned to libxml's allocator before any early return could
    // leak it.
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), size);
    xmlFree(buffer);
    // Through a temporary file: a failed write leaves the old file whole.
    QSaveFile file(FPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write discards the temporary file; commit replaces FPath only when everything was
    // written.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
