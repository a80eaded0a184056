#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The one way the engine has libxml2 parse XML: never the network, no entity expanded, no DTD read. Internal to
// the engine; libxml2's own types stay out of its headers.

struct _xmlDoc;

struct TXMLDocDeleter {
    void operator()(_xmlDoc* ADoc) const;
};
using TXMLDocPtr = std::unique_ptr<_xmlDoc, TXMLDocDeleter>;

// Strict: the document, or nullptr for anything not well-formed (namespaces included), with a DOCTYPE, or nested
// deeper than the parser's limit. ARecover: what libxml2's recovery mode makes of it (declared entities are not
// even recorded), nullptr only when nothing could be made.
// AFault, when given, learns why a strict parse failed.
struct TXMLFault {
    int Line = 0;        // 1-based; 0 when unknown
    std::string Message; // libxml2's text, one line
};
TXMLDocPtr ParseXMLDocument(const char* AData, std::size_t ASize, bool ARecover, TXMLFault* AFault = nullptr);

// "the XMP packet is not well-formed at line 7: <why>" for a packet text a strict parse refuses (zero bytes read as
// blanks, as the packet reader does); empty for a well-formed one.
std::string XMPFaultText(std::string_view AText);
