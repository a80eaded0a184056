// GPS properties in XMP text: found by three readers (libxml2 strict, libxml2 in recovery mode, a tolerant scan
// of the text) and removed as a textual edit, so that everything else in the packet keeps its bytes.

#include "clean/carriers/Xmp.h"

#include "clean/Places.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "exif/XMLDocument.h"

namespace {

// Every schema's GPS properties are position data: drones and other writers keep theirs in their own namespace
// ("drone-dji:GpsLatitude"), and a mangled namespace still names one.
bool IsLocationSchema(std::string_view, std::string_view, bool) {
    return true;
}

bool ContainsFolded(std::string_view AText, std::string_view AWord) {
    for (std::size_t i = 0; i + AWord.size() <= AText.size(); ++i) {
        std::size_t k = 0;
        while (k < AWord.size() && std::tolower(static_cast<unsigned char>(AText[i + k])) == AWord[k])
            ++k;
        if (k == AWord.size())
            return true;
    }
    return false;
}

// A property whose local name holds "GPS", "Latitude" or "Longitude" in any case (readers that list tags match
// "GPS*" to "GpsStatus"; one drone firmware writes "GpsLongtitude"), and a drone's altitudes.
bool IsGPSName(std::string_view ALocalName) {
    return ContainsFolded(ALocalName, "gps") || ContainsFolded(ALocalName, "latitude") ||
           ContainsFolded(ALocalName, "longitude") || ContainsFolded(ALocalName, "longtitude") ||
           ALocalName == "AbsoluteAltitude" || ALocalName == "RelativeAltitude";
}

bool EqualsFolded(std::string_view AText, std::string_view AWord) {
    return AText.size() == AWord.size() && ContainsFolded(AText, AWord);
}

bool IsSpace(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

std::pair<std::string_view, std::string_view> SplitName(std::string_view AName) {
    const std::size_t colon = AName.find(':');
    if (colon == std::string_view::npos)
        return {std::string_view(), AName};
    return {AName.substr(0, colon), AName.substr(colon + 1)};
}

struct TRange {
    std::size_t Begin, End;
};

struct TScan {
    std::vector<TRange> Ranges;
    bool Unremovable = false; // a GPS property whose extent cannot be told
    bool TooDeep = false;     // the walk gave up on elements nested too deep
    std::string Latitude, Longitude;
    bool HaveLatitude = false, HaveLongitude = false;

    void Value(std::string_view ALocalName, std::string_view AValue) {
        if (EqualsFolded(ALocalName, "gpslatitude") && !HaveLatitude) {
            Latitude = AValue;
            HaveLatitude = true;
        } else if ((EqualsFolded(ALocalName, "gpslongitude") || EqualsFolded(ALocalName, "gpslongtitude")) &&
                   !HaveLongitude) {
            Longitude = AValue;
            HaveLongitude = true;
        }
    }
};

// A forgiving walk over XML text: tags, attributes, comments, CDATA, processing instructions and a DOCTYPE,
// with namespace scopes. Unclosed elements are closed by an ancestor's end tag; undefined entities and bad
// UTF-8 are plain bytes here. It records where each GPS property of the exif and exifEX schemas starts and ends.
class TTolerantScanner {
public:
    explicit TTolerantScanner(std::string_view AText) : T(AText) {}

    TScan Run() {
        while (P < T.size()) {
            const std::size_t lt = T.find('<', P);
            if (lt == std::string_view::npos)
                break;
            P = lt;
            if (Starts("<!--")) {
                SkipPast("-->", 4);
            } else if (Starts("<![CDATA[")) {
                SkipPast("]]>", 9);
            } else if (Starts("<?")) {
                // An unclosed "<?xpacket" ends where the next tag begins, so it hides no markup.
                const std::size_t close = T.find("?>", P + 2);
                const std::size_t next = T.find('<', P + 2);
                if (next < close)
                    P = next;
                else
                    SkipPast("?>", 2);
            } else if (Starts("<!")) {
                SkipDeclaration();
            } else if (Starts("</")) {
                if (!EndTag())
                    break;
            } else if (!StartTag()) {
                break;
            }
        }
        // What is still open at the end: a GPS element runs to the end of its text (or of the text).
        for (const TFrame& frame : Stack)
            if (frame.GPS) {
                const std::size_t next = frame.HasChildElement ? T.size() : T.find('<', frame.ContentBegin);
                Add(frame.Begin, next == std::string_view::npos ? T.size() : next);
                break;
            }
        return std::move(Result);
    }

private:
    struct TFrame {
        std::string_view QName;
        std::vector<std::pair<std::string_view, std::string_view>> Declarations; // prefix, namespace
        bool GPS = false;
        bool HasChildElement = false;
        std::size_t Begin = 0, ContentBegin = 0;
        std::string_view LocalName;
    };
    struct TAttribute {
        std::string_view Name, Value;
        std::size_t Begin, End; // from the blank before the name to the end of the value
    };

    bool Starts(std::string_view AText) const { return T.substr(P, AText.size()) == AText; }

    void SkipPast(std::string_view AEnd, std::size_t AFrom) {
        const std::size_t at = T.find(AEnd, P + AFrom);
        P = at == std::string_view::npos ? T.size() : at + AEnd.size();
    }

    // <!DOCTYPE ...> with an internal subset in brackets, or any other <! declaration.
    void SkipDeclaration() {
        int brackets = 0;
        char quote = 0;
        for (std::size_t i = P + 2; i < T.size(); ++i) {
            const char c = T[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                brackets = std::max(0, brackets - 1);
            } else if (c == '>' && brackets == 0) {
                P = i + 1;
                return;
            }
        }
        P = T.size();
    }

    // The namespace a prefix is bound to, searching the open elements and then ASelf's own declarations.
    bool Resolve(std::string_view APrefix, const TFrame* ASelf, std::string_view& ANamespace) const {
        if (APrefix == "xml") {
            ANamespace = "http://www.w3.org/XML/1998/namespace";
            return true;
        }
        if (ASelf)
            for (const auto& [prefix, uri] : ASelf->Declarations)
                if (prefix == APrefix) {
                    ANamespace = uri;
                    return true;
                }
        for (auto it = Stack.rbegin(); it != Stack.rend(); ++it)
            for (const auto& [prefix, uri] : it->Declarations)
                if (prefix == APrefix) {
                    ANamespace = uri;
                    return true;
                }
        return false;
    }

    bool IsLocationName(std::string_view AName, const TFrame* ASelf, bool AIsAttribute) const {
        const auto [prefix, local] = SplitName(AName);
        if (!IsGPSName(local) || (AIsAttribute && prefix.empty()))
            return false;
        std::string_view uri;
        const bool bound = Resolve(prefix, ASelf, uri);
        return IsLocationSchema(uri, prefix, bound);
    }

    bool InsideGPS() const { return GPSDepth > 0; }

    void Add(std::size_t ABegin, std::size_t AEnd) { Result.Ranges.push_back({ABegin, AEnd}); }

    // Where the removal of an element starts: the blanks before it go with it when only blanks separate it
    // from the markup before, so no empty line is left behind.
    std::size_t LineStart(std::size_t ALt) const {
        std::size_t i = ALt;
        while (i > 0 && IsSpace(T[i - 1]))
            --i;
        return (i > 0 && T[i - 1] == '>') ? i : ALt;
    }

    // False when the text ends inside the tag.
    bool StartTag() {
        const std::size_t lt = P;
        std::size_t i = P + 1;
        const std::size_t nameBegin = i;
        while (i < T.size() && !IsSpace(T[i]) && T[i] != '>' && T[i] != '/')
            ++i;
        TFrame frame;
        frame.QName = T.substr(nameBegin, i - nameBegin);
        std::vector<TAttribute> attributes;
        bool selfClosing = false;
        for (;;) {
            const std::size_t blank = i;
            while (i < T.size() && IsSpace(T[i]))
                ++i;
            if (i >= T.size())
                return Truncated(frame, attributes, nullptr);
            if (T[i] == '>') {
                ++i;
                break;
            }
            if (T[i] == '/' && i + 1 < T.size() && T[i + 1] == '>') {
                selfClosing = true;
                i += 2;
                break;
            }
            const std::size_t attrBegin = i;
            while (i < T.size() && !IsSpace(T[i]) && T[i] != '=' && T[i] != '>' && T[i] != '/')
                ++i;
            if (i == attrBegin) { // a stray '/' or the like
                ++i;
                continue;
            }
            TAttribute attr{T.substr(attrBegin, i - attrBegin), {}, blank, i};
            std::size_t j = i;
            while (j < T.size() && IsSpace(T[j]))
                ++j;
            if (j < T.size() && T[j] == '=') {
                ++j;
                while (j < T.size() && IsSpace(T[j]))
                    ++j;
                if (j < T.size() && (T[j] == '"' || T[j] == '\'')) {
                    const std::size_t close = T.find(T[j], j + 1);
                    if (close == std::string_view::npos)
                        return Truncated(frame, attributes, &attr);
                    attr.Value = T.substr(j + 1, close - j - 1);
                    i = close + 1;
                } else {
                    const std::size_t valueBegin = j;
                    while (j < T.size() && !IsSpace(T[j]) && T[j] != '>')
                        ++j;
                    attr.Value = T.substr(valueBegin, j - valueBegin);
                    i = j;
                }
                attr.End = i;
            }
            attributes.push_back(attr);
        }
        for (const TAttribute& a : attributes) {
            if (a.Name == "xmlns")
                frame.Declarations.emplace_back(std::string_view(), a.Value);
            else if (a.Name.substr(0, 6) == "xmlns:")
                frame.Declarations.emplace_back(a.Name.substr(6), a.Value);
        }
        if (!Stack.empty())
            Stack.back().HasChildElement = true;
        const bool inside = InsideGPS();
        if (!inside && IsLocationName(frame.QName, &frame, false)) {
            frame.GPS = !selfClosing;
            frame.Begin = LineStart(lt);
            frame.ContentBegin = i;
            frame.LocalName = SplitName(frame.QName).second;
            if (selfClosing)
                Add(frame.Begin, i);
        } else if (!inside) {
            for (const TAttribute& a : attributes)
                if (IsLocationName(a.Name, &frame, true)) {
                    Add(a.Begin, a.End);
                    Result.Value(SplitName(a.Name).second, a.Value);
                }
        }
        P = i;
        if (!selfClosing) {
            // Real packets nest a handful of levels; a walk through thousands of open elements would cost time
            // for every tag after them. Such a packet is not taken apart.
            if (Stack.size() >= MaxOpenElements) {
                Result.TooDeep = true;
                return false;
            }
            GPSDepth += frame.GPS ? 1 : 0;
            Stack.push_back(std::move(frame));
        }
        return true;
    }

    // The text ends inside a start tag: a reader that recovers drops the tag, but a GPS name in it is reported.
    bool Truncated(const TFrame& AFrame, const std::vector<TAttribute>& AAttributes, const TAttribute* AOpen) {
        if (InsideGPS())
            return false;
        bool gps = IsLocationName(AFrame.QName, &AFrame, false);
        for (const TAttribute& a : AAttributes)
            gps = gps || IsLocationName(a.Name, &AFrame, true);
        if (AOpen)
            gps = gps || IsLocationName(AOpen->Name, &AFrame, true);
        if (gps)
            Result.Unremovable = true;
        return false;
    }

    bool EndTag() {
        const std::size_t lt = P;
        const std::size_t gt = T.find('>', P);
        if (gt == std::string_view::npos)
            return false;
        std::size_t nameEnd = P + 2;
        while (nameEnd < gt && !IsSpace(T[nameEnd]))
            ++nameEnd;
        const std::string_view name = T.substr(P + 2, nameEnd - P - 2);
        P = gt + 1;
        auto match = std::find_if(Stack.rbegin(), Stack.rend(), [&](const TFrame& F) { return F.QName == name; });
        if (match == Stack.rend())
            return true; // an end tag without its start: nothing to close
        const std::size_t index = static_cast<std::size_t>(Stack.rend() - match) - 1;
        for (std::size_t k = Stack.size(); k-- > index + 1;)
            if (Stack[k].GPS)
                Add(Stack[k].Begin, lt); // left open: everything up to the ancestor's end was its content
        const TFrame& frame = Stack[index];
        if (frame.GPS) {
            Add(frame.Begin, P);
            if (!frame.HasChildElement)
                Result.Value(frame.LocalName, T.substr(frame.ContentBegin, lt - frame.ContentBegin));
        }
        for (std::size_t k = index; k < Stack.size(); ++k)
            GPSDepth -= Stack[k].GPS ? 1 : 0;
        Stack.resize(index);
        return true;
    }

    static constexpr std::size_t MaxOpenElements = 512;

    std::string_view T;
    std::size_t P = 0;
    std::vector<TFrame> Stack;
    int GPSDepth = 0;
    TScan Result;
};

// --- libxml2 ---

std::string_view Str(const xmlChar* AText) {
    return AText ? std::string_view(reinterpret_cast<const char*>(AText)) : std::string_view();
}

// An element or attribute name: with a namespace, its prefix and URI; without (an undeclared prefix that
// recovery kept in the name), the prefix from the name.
bool IsLocationNode(xmlNsPtr ANs, std::string_view AName) {
    if (ANs)
        return IsGPSName(AName) && IsLocationSchema(Str(ANs->href), Str(ANs->prefix), true);
    const auto [prefix, local] = SplitName(AName);
    return !prefix.empty() && IsGPSName(local) && IsLocationSchema({}, prefix, false);
}

bool LibXmlFindsLocation(xmlNodePtr ARoot, TScan& AScan) {
    bool found = false;
    std::vector<xmlNodePtr> pending{ARoot};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            const std::string_view name = Str(node->name);
            if (IsLocationNode(node->ns, name)) {
                found = true;
                xmlChar* value = xmlNodeGetContent(node);
                AScan.Value(SplitName(name).second, Str(value));
                xmlFree(value);
            }
            for (xmlAttrPtr a = node->properties; a; a = a->next)
                if (IsLocationNode(a->ns, Str(a->name))) {
                    found = true;
                    xmlChar* value = xmlNodeListGetString(a->doc, a->children, 1);
                    AScan.Value(SplitName(Str(a->name)).second, Str(value));
                    xmlFree(value);
                }
            if (node->children)
                pending.push_back(node->children);
        }
    }
    return found;
}


// Without the letters "gps", "titude" or "ongitude" in any case no reader finds a GPS property.
bool MentionsGPS(std::string_view AText) {
    // ASCII case folded by hand: std::tolower asks the locale for every byte of the packet.
    for (std::size_t i = 0; i + 3 <= AText.size(); ++i) {
        const char c = static_cast<char>(AText[i] | 0x20);
        if (c == 'g' && (AText[i + 1] | 0x20) == 'p' && (AText[i + 2] | 0x20) == 's')
            return true;
        if ((c == 't' || c == 'o') && AText.substr(i, 6) == "titude")
            return true;
        if (c == 'o' && AText.substr(i, 8) == "ongitude")
            return true;
    }
    return false;
}

} // namespace

bool XMPHasLocation(std::string_view AText, std::string* ALatitude, std::string* ALongitude) {
    if (!MentionsGPS(AText))
        return false;
    TScan scan = TTolerantScanner(AText).Run();
    bool found = !scan.Ranges.empty() || scan.Unremovable || scan.TooDeep;
    // libxml2 can only add a finding or a value the scan lacks: once the scan has both, its answer stands.
    const bool settled = found && (!ALatitude || scan.HaveLatitude) && (!ALongitude || scan.HaveLongitude);
    if (!settled) {
        // Some writers end a packet with zero bytes, which XML does not allow.
        std::string buffer(AText);
        std::replace(buffer.begin(), buffer.end(), '\0', ' ');
        if (const TXMLDocPtr doc = ParseXMLDocument(buffer.data(), buffer.size(), true))
            found = LibXmlFindsLocation(doc->children, scan) || found;
    }
    if (ALatitude && scan.HaveLatitude)
        *ALatitude = scan.Latitude;
    if (ALongitude && scan.HaveLongitude)
        *ALongitude = scan.Longitude;
    return found;
}

namespace {

// A packet whose GPS properties cannot be taken out is usually broken XML: the message says where it breaks.
[[noreturn]] void RaiseUnremovable(const std::string& AWhy, std::string_view AText) {
    const std::string fault = XMPFaultText(AText);
    throw ELocationNotRemovable(fault.empty() ? AWhy : AWhy + " (" + fault + ")");
}

} // namespace

bool RemoveXMPLocation(std::string& AText, bool AKeepSize) {
    TScan scan = TTolerantScanner(AText).Run();
    if (scan.Unremovable)
        RaiseUnremovable("The XMP packet holds GPS properties in a tag that never ends", AText);
    if (scan.TooDeep && MentionsGPS(AText))
        RaiseUnremovable("The XMP packet is nested too deep to take its GPS properties out", AText);
    if (scan.Ranges.empty()) {
        if (XMPHasLocation(AText))
            RaiseUnremovable("The GPS properties of the XMP packet cannot be told apart from the rest", AText);
        return false;
    }
    std::sort(scan.Ranges.begin(), scan.Ranges.end(),
              [](const TRange& A, const TRange& B) { return A.Begin < B.Begin; });
    std::string result;
    result.reserve(AText.size());
    std::size_t at = 0;
    for (const TRange& range : scan.Ranges) {
        const std::size_t begin = std::max(range.Begin, at);
        if (range.End <= begin)
            continue;
        result.append(AText, at, begin - at);
        if (AKeepSize)
            result.append(range.End - begin, ' ');
        at = range.End;
    }
    result.append(AText, at, std::string::npos);
    if (XMPHasLocation(result))
        RaiseUnremovable("The GPS properties of the XMP packet cannot be removed", AText);
    AText = std::move(result);
    return true;
}
