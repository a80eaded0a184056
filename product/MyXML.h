#pragma once

#include <QString>

#include <memory>

struct _xmlNode;
struct _xmlDoc;

// Reader and writer of one language file: a root element whose "description" names the language, and one child
// element per text item (the element's name is the item key), carrying the attributes "Text" and "Hint".
// Parsing never touches the network, substitutes no entities and loads no DTD. Move-only; owns its document.
class TMyXML {
public:
    TMyXML(); // an empty document: FPath empty, no root
    ~TMyXML();
    TMyXML(const TMyXML&) = delete;
    TMyXML& operator=(const TMyXML&) = delete;
    TMyXML(TMyXML&&) noexcept;
    TMyXML& operator=(TMyXML&&) noexcept;

    // Replaces the content with the file's. A file that is not well-formed XML leaves the document empty (no
    // root, FPath empty) without an error; a file that cannot be opened throws EFOpenError (exif/Exceptions.h).
    void LoadFromFile(const QString& APath);
    // The root's "description"; empty without a root.
    QString ReadDesc();
    // The item's "Text" / "Hint" attribute; empty when absent. Like every lookup, adds an empty item element
    // in memory when the key is missing (and a root exists).
    QString ReadText(const QString& NodeName);
    QString ReadHint(const QString& NodeName);
    void ReadTextHint(const QString& NodeName, QString& AText, QString& AHint);
    // Sets the root's "description", in memory only; nothing without a root.
    void WriteDesc(const QString& ADesc);
    // Sets the item's "Hint" and saves. Nothing without a root. False when the save failed.
    bool WriteHint(const QString& NodeName, const QString& AHint);
    // Sets "Hint" first when AHint is not empty, then "Text", then saves. Nothing without a root.
    // False when the save failed.
    bool WriteText(const QString& NodeName, const QString& AText, const QString& AHint);
    // The first direct child of the root named NodeName, else a new empty one appended to the root (in memory).
    // Null without a root or when NodeName is not a valid XML element name. Owned by the document.
    _xmlNode* FindOrAddItem(const QString& NodeName);
    // Fills in version "1.0" and encoding "utf-8" where the declaration lacks them and writes the document to
    // FPath, through a temporary file so a failed write leaves the old file whole. Writes nothing and returns
    // false when FPath is empty or the write fails.
    bool SaveDocument();

    // FPath: the file last loaded with success; empty otherwise.
    const QString& Path() const { return FPath; }
    // Whether a root element (FRootNode) is present.
    bool HasRoot() const { return FRootNode != nullptr; }

private:
    void Reset();

    QString FPath;
    _xmlNode* FRootNode = nullptr; // owned by FXMLDoc
    _xmlDoc* FXMLDoc = nullptr;    // owned
};
