/*
 * Parses XMP bytes with libxml2 in a strict mode that refuses document type declarations, network
 * access and entity expansion, then walks the tree into schemas and property trees. Load finds
 * rdf:RDF at the top or directly under xmpmeta/xapmeta and visits each rdf:Description, turning
 * both qualified attributes and child elements into top-level properties of the schema matching
 * their namespace. Build decides each property's kind from rdf:parseType or its first child
 * element and recurses through AddSub, with depth capped by ETooDeep. Everything is built into a
 * separate list and swapped in only on success, together with the raw text kept for writing back.
 * TryLoadFromBytes raises FLoading around the load so the swap neither notifies nor drops that
 * cache, then reports a single change.
 */
#include "exif/XMPPacket.h"

// Reading a packet: libxml2 parses, the tree is walked into schemas and properties.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/parserInternals.h> // xmlCreateMemoryParserCtxt
#include <libxml/tree.h>

#include "exif/XMLDocument.h"

namespace {

// Compared exactly with decoded namespace names: RDF picks out descriptions and parse types, XML
// finds xml:lang, and XMLNS marks namespace-declaration attributes.
constexpr char RDFNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char XMLNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr char XMLNSNamespace[] = "http://www.w3.org/2000/xmlns/";

// Real packets nest a handful of levels; anything deeper is hostile and would only cost stack.
constexpr int MaxPropertyDepth = 64;

// Lengths must match, then each byte is compared after ASCII lowering; used only to accept
// rdf:Description spelled in any case.
bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A null libxml2 string maps to an empty view, so callers need no null checks; the view lives only
// as long as the node owning the text.
std::string_view Str(const xmlChar* AText) {
    return AText ? std::string_view(reinterpret_cast<const char*>(AText)) : std::string_view();
}

// The namespace name as declared. Without entity substitution libxml2 keeps each '&' of a namespace
// declaration as the reference "&#38;" (and only that), so turn those back into the character.
std::string NamespaceOf(xmlNsPtr ANs) {
    // The search resumes one past each inserted '&', so "x&#38;#38;" becomes "x&#38;" and is not
    // decoded a second time.
    std::string result(ANs ? Str(ANs->href) : std::string_view());
    for (std::size_t pos = 0; (pos = result.find("&#38;", pos)) != std::string::npos; ++pos)
        result.replace(pos, 5, "&");
    return result;
}

// An element or an attribute of the parsed document: both carry a name, a namespace and children.
struct TNode {
    // Exactly one of the two pointers is meant to be set: Ns() reads Attribute whenever Element is
    // null, so a node with both null must never be asked for its name or namespace.
    xmlNodePtr Element = nullptr;
    xmlAttrPtr Attribute = nullptr;

    xmlNsPtr Ns() const { return Element ? Element->ns : Attribute->ns; }
    std::string_view LocalName() const { return Str(Element ? Element->name : Attribute->name); }
    std::string_view Prefix() const { return Ns() ? Str(Ns()->prefix) : std::string_view(); }
    std::string NamespaceURI() const { return NamespaceOf(Ns()); }
    // The prefix comes from the namespace binding, not the source text, so an element in a default
    // namespace yields only its bare local name and will not match names such as "rdf:li".
    std::string NodeName() const {
        const std::string_view prefix = Prefix();
        return prefix.empty() ? std::string(LocalName()) : std::string(prefix) + ":" + std::string(LocalName());
    }
};

std::string NodeName(xmlNodePtr ANode) {
    return TNode{ANode, nullptr}.NodeName();
}

std::string AttributeValue(xmlAttrPtr AAttr) {
    // Concatenates the attribute's child text nodes into a new string, which is copied and then
    // freed with xmlFree.
    xmlChar* value = xmlNodeListGetString(AAttr->doc, AAttr->children, 1);
    std::string result(Str(value));
    xmlFree(value);
    return result;
}

bool IsNamespaceDeclaration(xmlAttrPtr AAttr) {
    // libxml2 keeps xmlns attributes apart (nsDef); this catches only oddities bound to the xmlns namespace.
    return Str(AAttr->name) == "xmlns" || (AAttr->ns && Str(AAttr->ns->href) == XMLNSNamespace);
}

bool IsTextNode(xmlNodePtr ANode) {
    return ANode->type == XML_TEXT_NODE || ANode->type == XML_CDATA_SECTION_NODE;
}

// Prefers xml:lang bound to the XML namespace; otherwise takes the last attribute whose prefixed
// name reads "xml:lang"; with neither, the result is empty.
std::string LangOf(xmlNodePtr AElement) {
    if (xmlChar* lang = xmlGetNsProp(AElement, BAD_CAST "lang", BAD_CAST XMLNamespace)) {
        std::string result(Str(lang));
        xmlFree(lang);
        return result;
    }
    xmlAttrPtr last = nullptr;
    for (xmlAttrPtr a = AElement->properties; a; a = a->next)
        if (TNode{nullptr, a}.NodeName() == "xml:lang")
            last = a;
    return last ? AttributeValue(last) : std::string();
}

// Matches by prefixed name only; Build uses it to admit an rdf:li into an alternative array.
bool HasLang(xmlNodePtr AElement) {
    for (xmlAttrPtr a = AElement->properties; a; a = a->next)
        if (TNode{nullptr, a}.NodeName() == "xml:lang")
            return true;
    return false;
}

} // namespace

// Builds schemas and properties from a parsed document; a friend of the model classes.
struct TXMPParser {
    // Thrown from Build and caught only in Load, so a packet nested too deeply makes the load
    // return false with the packet untouched.
    class ETooDeep {};

    static void LoadProperty(TXMPSchema& ASchema, TNode ANode) {
        // The flag stays set for the whole build and is cleared on every exit, including when
        // Build throws.
        ASchema.FLoadingProperty = true;
        try {
            // The schema's preferred prefix is taken from the node of its first loaded property.
            if (ASchema.FProperties.empty())
                ASchema.SetPreferredPrefix(ANode.Prefix());
            // The property joins the schema only after a complete build; if Build throws, the
            // unique_ptr frees it.
            auto prop = std::make_unique<TXMPProperty>(ASchema, nullptr);
            Build(*prop, ANode, 0);
            ASchema.FProperties.push_back(std::move(prop));
        } catch (...) {
            ASchema.FLoadingProperty = false;
            throw;
        }
        ASchema.FLoadingProperty = false;
    }

    static void Build(TXMPProperty& AProp, TNode ANode, int ADepth) {
        // Top-level properties start at depth 0 and each sub-property adds one, so levels 0 to 64
        // load and the 65th throws.
        if (ADepth > MaxPropertyDepth)
            throw ETooDeep();
        TXMPProperty* parent = AProp.FParentProperty;

        // Kind and content node.
        bool parseTypeForm = false;
        TNode content;
        if (ANode.Element) {
            // Only rdf:parseType="Resource", exact in case, makes the node itself the content of a
            // structure.
            xmlChar* parseType = xmlGetNsProp(ANode.Element, BAD_CAST "parseType", BAD_CAST RDFNamespace);
            parseTypeForm = parseType && Str(parseType) == "Resource";
            xmlFree(parseType);
        }
        if (parseTypeForm) {
            AProp.FKind = TXMPPropertyKind::xpStructure;
            content = ANode;
        } else {
            // Scans up to the first child element, remembering the last text node before it; in
            // "<x:a> hi <rdf:Bag/></x:a>" the Bag decides the kind and " hi " is ignored.
            xmlNodePtr lastText = nullptr;
            xmlNodePtr firstElement = nullptr;
            for (xmlNodePtr child = ANode.Element ? ANode.Element->children : ANode.Attribute->children; child;
                 child = child->next) {
                if (child->type == XML_ELEMENT_NODE) {
                    firstElement = child;
                    break;
                }
                if (IsTextNode(child))
                    lastText = child;
            }
            if (firstElement) {
                const std::string name = NodeName(firstElement);
                if (name == "rdf:Alt")
                    AProp.FKind = TXMPPropertyKind::xpAltArray;
                else if (name == "rdf:Bag")
                    AProp.FKind = TXMPPropertyKind::xpBagArray;
                else if (name == "rdf:Seq")
                    AProp.FKind = TXMPPropertyKind::xpSeqArray;
                else if (name == "rdf:Description")
                    AProp.FKind = TXMPPropertyKind::xpStructure;
                else
                    AProp.FKind = TXMPPropertyKind::xpSimple;
                // For a simple kind NodeValue gets an element and returns empty, so a property
                // wrapping an unrecognised element has an empty value.
                content.Element = firstElement;
                if (AProp.FKind == TXMPPropertyKind::xpSimple)
                    AProp.FValue = NodeValue(firstElement);
            } else if (ANode.Attribute) {
                AProp.FKind = TXMPPropertyKind::xpSimple;
                AProp.FValue = AttributeValue(ANode.Attribute);
            } else if (lastText) {
                AProp.FKind = TXMPPropertyKind::xpSimple;
                AProp.FValue = NodeValue(lastText);
            } else if (HasPlainAttributes(ANode.Element)) {
                // For example <x:p y:f="1"/>: no child elements and no text, but field attributes,
                // which are read below as sub-properties.
                AProp.FKind = TXMPPropertyKind::xpStructure; // attribute form of a structure
                content = ANode;
            } else {
                AProp.FKind = TXMPPropertyKind::xpSimple;
            }
        }

        // Name.
        if (parent && parent->FKind == TXMPPropertyKind::xpAltArray) {
            // Alternative items are named by their language, such as "x-default"; an attribute has
            // no xml:lang, so it gets an empty name.
            AProp.FName = ANode.Element ? LangOf(ANode.Element) : std::string();
        } else if (parent &&
                   (parent->FKind == TXMPPropertyKind::xpBagArray || parent->FKind == TXMPPropertyKind::xpSeqArray)) {
            AProp.FName.clear();
        } else {
            AProp.FName = ANode.LocalName();
            // FParentNamespace is cleared only when the node's prefix or namespace differs from
            // the stored one.
            if (AProp.FNamespaceInfo.UpdateFromNode(ANode.Prefix(), ANode.NamespaceURI()))
                AProp.FParentNamespace = false;
        }

        // Sub-properties.
        if (AProp.FKind == TXMPPropertyKind::xpSimple || !content.Element)
            return;
        // A parseType structure is skipped here because its content node is the property element,
        // whose attributes include rdf:parseType itself rather than fields.
        if (AProp.FKind == TXMPPropertyKind::xpStructure && !parseTypeForm) {
            for (xmlAttrPtr a = content.Element->properties; a; a = a->next)
                if (!IsNamespaceDeclaration(a))
                    AddSub(AProp, TNode{nullptr, a}, ADepth);
        }
        // A structure takes every child element, bags and sequences only rdf:li, and alternatives
        // only rdf:li carrying xml:lang; any other element is dropped silently.
        for (xmlNodePtr child = content.Element->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            switch (AProp.FKind) {
            case TXMPPropertyKind::xpStructure:
                AddSub(AProp, TNode{child, nullptr}, ADepth);
                break;
            case TXMPPropertyKind::xpBagArray:
            case TXMPPropertyKind::xpSeqArray:
                if (NodeName(child) == "rdf:li")
                    AddSub(AProp, TNode{child, nullptr}, ADepth);
                break;
            case TXMPPropertyKind::xpAltArray:
                if (NodeName(child) == "rdf:li" && HasLang(child))
                    AddSub(AProp, TNode{child, nullptr}, ADepth);
                break;
            case TXMPPropertyKind::xpSimple:
                break;
            }
        }
    }

    static void AddSub(TXMPProperty& AParent, TNode ANode, int ADepth) {
        // The sub-property is built with its parent already linked, so its kind decides naming,
        // and it is appended only after its own build succeeds.
        auto sub = std::make_unique<TXMPProperty>(*AParent.FSchema, &AParent);
        Build(*sub, ANode, ADepth + 1);
        AParent.FSubProperties.push_back(std::move(sub));
    }

    static bool HasPlainAttributes(xmlNodePtr AElement) {
        for (xmlAttrPtr a = AElement->properties; a; a = a->next)
            if (!IsNamespaceDeclaration(a))
                return true;
        return false;
    }

    // The node value of the content node: the text of a text node; an element has none.
    static std::string NodeValue(xmlNodePtr ANode) {
        if (!IsTextNode(ANode))
            return {};
        return std::string(Str(ANode->content));
    }

    // Steps 4 to 6 of a load, on a well-formed document.
    static bool Load(TXMPPacket& APacket, xmlDocPtr ADoc, const std::vector<std::uint8_t>& ABuffer) {
        xmlNodePtr rdf = nullptr;
        for (xmlNodePtr node = ADoc->children; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            const std::string_view local = Str(node->name);
            if (local == "RDF") {
                rdf = node;
                break;
            }
            if (local == "xmpmeta" || local == "xapmeta") {
                for (xmlNodePtr child = node->children; child; child = child->next)
                    if (child->type == XML_ELEMENT_NODE && NodeName(child) == "rdf:RDF") {
                        rdf = child;
                        break;
                    }
                break;
            }
        }
        if (!rdf)
            return false;

        // Built aside first, so a packet too deep to load leaves this one as it was.
        std::vector<std::unique_ptr<TXMPSchema>> schemas;
        std::string about;
        try {
            for (xmlNodePtr desc = rdf->children; desc; desc = desc->next) {
                // A description must be bound to the RDF namespace exactly; only its prefixed name
                // is matched without regard to case.
                if (desc->type != XML_ELEMENT_NODE || !desc->ns || NamespaceOf(desc->ns) != RDFNamespace ||
                    !SameTextIgnoringCase(NodeName(desc), "rdf:Description"))
                    continue;
                // The about value comes from the first description that has a non-empty one,
                // trying rdf:about before an unqualified about.
                if (about.empty()) {
                    if (xmlChar* value = xmlGetNsProp(desc, BAD_CAST "about", BAD_CAST RDFNamespace)) {
                        about = Str(value);
                        xmlFree(value);
                    }
                    if (about.empty()) {
                        if (xmlChar* value = xmlGetNoNsProp(desc, BAD_CAST "about")) {
                            about = Str(value);
                            xmlFree(value);
                        }
                    }
                }
                // Attribute-form properties: unqualified attributes and those in the RDF namespace
                // (about, parseType) are skipped.
                for (xmlAttrPtr a = desc->properties; a; a = a->next) {
                    if (IsNamespaceDeclaration(a) || !a->ns)
                        continue;
                    const std::string uri = NamespaceOf(a->ns);
                    if (uri.empty() || uri == RDFNamespace)
                        continue;
                    LoadProperty(TXMPPacket::FindOrAddSchemaIn(APacket, schemas, uri), TNode{nullptr, a});
                }
                for (xmlNodePtr child = desc->children; child; child = child->next) {
                    // Child elements need only some namespace; no namespace is excluded here, not
                    // even RDF.
                    if (child->type != XML_ELEMENT_NODE || !child->ns)
                        continue;
                    LoadProperty(TXMPPacket::FindOrAddSchemaIn(APacket, schemas, NamespaceOf(child->ns)),
                                 TNode{child, nullptr});
                }
            }
        } catch (const ETooDeep&) {
            return false;
        }

        // Step 5 and the rest of 6: take over what was built.
        APacket.ClearSchemas();
        APacket.FDataToLazyLoad.reset();
        APacket.FSchemas = std::move(schemas);
        APacket.FAboutAttributeValue = std::move(about);
        // A buffer longer than 10 bytes that opens with an xpacket instruction is kept verbatim,
        // with zero bytes already turned to spaces; otherwise libxml2's UTF-8 serialisation is
        // kept instead.
        if (ABuffer.size() > 10 && std::memcmp(ABuffer.data(), "<?xpacket ", 10) == 0) {
            APacket.FRawXMLCache = ABuffer;
        } else {
            xmlChar* text = nullptr;
            int size = 0;
            xmlDocDumpMemoryEnc(ADoc, &text, &size, "UTF-8");
            APacket.FRawXMLCache.assign(text, text + std::max(size, 0));
            xmlFree(text);
        }
        return true;
    }
};

namespace {

// Reaches RejectDocType through the parser context's _private pointer, so the strict check below
// can tell a stopped parse from other errors.
struct TParseGuard {
    bool DocType = false;
};

// A DOCTYPE makes a strict parse fail: stop before its internal subset (entity declarations) is even read.
void RejectDocType(void* ACtx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ACtx);
    static_cast<TParseGuard*>(ctxt->_private)->DocType = true;
    xmlStopParser(ctxt);
}

} // namespace

void TXMLDocDeleter::operator()(_xmlDoc* ADoc) const {
    xmlFreeDoc(ADoc);
}

TXMLDocPtr ParseXMLDocument(const char* AData, std::size_t ASize, bool ARecover, TXMLFault* AFault) {
    // libxml2 takes an int length, so sizes past INT_MAX are refused, as is empty input.
    if (ASize == 0 || ASize > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(AData, static_cast<int>(ASize));
    if (!ctxt)
        return nullptr;
    TParseGuard guard;
    ctxt->_private = &guard;
    // Recover mode drops entity declarations; strict mode stops the parse at any internal subset.
    if (ARecover)
        ctxt->sax->entityDecl = nullptr; // a reference to an entity stays a reference: nothing to expand
    else
        ctxt->sax->internalSubset = RejectDocType;
    // With no external subset handler, loadsubset 0 and XML_PARSE_NONET, no outside DTD is fetched
    // in either mode.
    ctxt->sax->externalSubset = nullptr;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
                                (ARecover ? XML_PARSE_RECOVER : 0));
    // Set after xmlCtxtUseOptions so the options cannot turn entity substitution, subset loading
    // or validation back on.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    xmlParseDocument(ctxt);
    // The document moves into the owning pointer and the context forgets it, so it is freed
    // exactly once.
    TXMLDocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    // In recover mode any document counts, even a null one; strict mode needs well-formed XML and
    // namespaces, no DOCTYPE seen and no subset attached.
    const bool ok = ARecover || (ctxt->wellFormed && ctxt->nsWellFormed && !guard.DocType && doc &&
                                 !doc->intSubset && !doc->extSubset);
    if (!ok && AFault) {
        if (guard.DocType || (doc && (doc->intSubset || doc->extSubset))) {
            AFault->Message = "a document type declaration is not allowed";
            AFault->Line = ctxt->input ? ctxt->input->line : 0;
        } else {
            // libxml2's last error message is trimmed of trailing white space and its newlines
            // become spaces, so it fits in a one-line detail.
            AFault->Line = ctxt->lastError.line;
            AFault->Message = ctxt->lastError.message ? ctxt->lastError.message : "";
            while (!AFault->Message.empty() && std::isspace(static_cast<unsigned char>(AFault->Message.back())))
                AFault->Message.pop_back();
            std::replace(AFault->Message.begin(), AFault->Message.end(), '\n', ' ');
        }
    }
    xmlFreeParserCtxt(ctxt);
    return ok ? std::move(doc) : nullptr;
}

std::string XMPFaultText(std::string_view AText) {
    std::string buffer(AText);
    std::replace(buffer.begin(), buffer.end(), '\0', ' ');
    TXMLFault fault;
    if (buffer.empty() || ParseXMLDocument(buffer.data(), buffer.size(), false, &fault))
        return {};
    std::string text = "the XMP packet is not well-formed";
    if (fault.Line > 0)
        text += " at line " + std::to_string(fault.Line);
    if (!fault.Message.empty())
        text += ": " + fault.Message;
    return text;
}

// ---------------------------------------------------------------------------------------------------------------
// TXMPPacket

bool TXMPPacket::TryLoadFromBytes(const std::uint8_t* AData, std::size_t ASize) {
    // Segment data opens with the 29-byte identifier; if present, it is skipped and parsing starts
    // at the packet text.
    const std::string_view id = XMPSegmentIdentifier();
    if (ASize >= id.size() && std::memcmp(AData, id.data(), id.size()) == 0) {
        AData += id.size();
        ASize -= id.size();
    }
    // Some writers pad or end the packet with zero bytes, which XML does not allow.
    std::vector<std::uint8_t> buffer(AData, AData + ASize);
    std::replace(buffer.begin(), buffer.end(), std::uint8_t{0}, std::uint8_t{' '});

    // A strict parse; on failure nothing in the packet has changed yet.
    const TXMLDocPtr doc = ParseXMLDocument(reinterpret_cast<const char*>(buffer.data()), buffer.size(), false);
    if (!doc)
        return false;
    // While FLoading is raised, the clearing and swapping inside Load neither notify nor reset the
    // cache; the count is restored even if Load throws.
    ++FLoading;
    bool loaded = false;
    try {
        loaded = TXMPParser::Load(*this, doc.get(), buffer);
    } catch (...) {
        --FLoading;
        throw;
    }
    --FLoading;
    // One notification after a successful load that keeps the cache Load just stored; a packet
    // with no RDF, or one nested too deeply, reports nothing.
    if (loaded)
        Changed(false);
    return loaded;
}
