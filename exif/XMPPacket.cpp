/*
 * Holds an XMP packet as a tree that callers edit. The packet keeps its schemas sorted by
 * namespace name, ignoring case; each schema owns its top-level properties, and each property owns
 * the sub-properties of a structure or array. Raw bytes handed to SetDataToLazyLoad are parsed
 * only when the tree, the about value or a lookup is first asked for, and until then saving
 * returns those bytes as they are. Edits report upward through property, schema and packet
 * Changed, which does nothing while a load is running. Generate writes the tree back as RDF/XML.
 */
#include "exif/XMPPacket.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

#include "exif/BaseUtils.h"
#include "exif/XMLDocument.h"

namespace {

// A prefix and namespace-name pair. The table below is indexed by TXMPNamespace value, and entry 0
// is the empty pair that name lookups skip.
struct TKnownNamespace {
    std::string_view Prefix;
    std::string_view Name;
};

// Indexed by TXMPNamespace.
constexpr TKnownNamespace KnownNamespaces[] = {
    {"", ""},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"xmpG", "http://ns.adobe.com/xap/1.0/g/"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"stFnt", "http://ns.adobe.com/xap/1.0/sType/Font#"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"stJob", "http://ns.adobe.com/xap/1.0/sType/Job#"},
    {"MicrosoftPhoto", "http://ns.microsoft.com/photo/1.0"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"xmpGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"stVer", "http://ns.adobe.com/xap/1.0/sType/Version#"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
};
// The table must have exactly xsXMPRights + 1 rows, so indexing by any kind up to xsXMPRights
// stays in bounds; adding or dropping a row without changing the enum breaks the build.
static_assert(std::size(KnownNamespaces) == static_cast<std::size_t>(TXMPNamespace::xsXMPRights) + 1);

// sizeof counts the terminator. It is stripped from the front of stored data by SaveToBytes and
// LoadFaultText.
constexpr char SegmentIdentifier[] = "http://ns.adobe.com/xap/1.0/"; // plus its terminating zero: 29 bytes

// Case-insensitive order of namespace names, as the schema list is kept.
int CompareTextIgnoringCase(std::string_view A, std::string_view B) {
    // Compares lowered bytes up to the shorter length. On a shared prefix the shorter text sorts
    // first: "abc" against "ABCD" gives -1, and "abc" against "ABC" gives 0.
    const std::size_t n = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(A[i]));
        const int y = std::tolower(static_cast<unsigned char>(B[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// Drops every trailing byte at or below the space character, control characters and zero bytes
// included: "Value \t" becomes "Value". An all-blank input becomes empty.
std::string TrimRight(std::string_view AText) {
    std::size_t n = AText.size();
    while (n > 0 && static_cast<unsigned char>(AText[n - 1]) <= ' ')
        --n;
    return std::string(AText.substr(0, n));
}

// One pass, so an ampersand is escaped exactly once whatever else the text holds.
void AppendEscaped(std::string& AOut, std::string_view AText) {
    // Each of the five XML special characters becomes its entity, and every other byte is copied
    // unchanged, so multi-byte UTF-8 passes through. "a<b&c" becomes "a&lt;b&amp;c".
    for (const char c : AText) {
        switch (c) {
        case '"':
            AOut += "&quot;";
            break;
        case '&':
            AOut += "&amp;";
            break;
        case '\'':
            AOut += "&apos;";
            break;
        case '<':
            AOut += "&lt;";
            break;
        case '>':
            AOut += "&gt;";
            break;
        default:
            AOut += c;
        }
    }
}

// A namespace bound as the default namespace has no prefix, and "xmlns:" or ":Name" would not be XML; such a
// namespace is written under a prefix of its own (every element re-declares what it uses, so one name serves).
std::string WritablePrefix(const TXMPNamespaceInfo& AInfo) {
    // For example, a property Title in a namespace with no prefix is written as ns:Title with its
    // own xmlns:ns declaration.
    std::string prefix = AInfo.Prefix();
    return prefix.empty() ? std::string("ns") : prefix;
}

} // namespace

// Both lookups index the table without a bounds check, so AKind must lie within the table that the
// static_assert sizes.
std::string_view XMPNamespacePrefix(TXMPNamespace AKind) {
    return KnownNamespaces[static_cast<std::size_t>(AKind)].Prefix;
}

std::string_view XMPNamespaceName(TXMPNamespace AKind) {
    return KnownNamespaces[static_cast<std::size_t>(AKind)].Name;
}

// Matches the name exactly, case included, unlike the case-blind schema lookup. An empty or
// unlisted name gives xsUnknown.
TXMPNamespace XMPNamespaceKindOf(std::string_view ANamespaceName) {
    if (ANamespaceName.empty())
        return TXMPNamespace::xsUnknown;
    for (std::size_t i = 1; i < std::size(KnownNamespaces); ++i)
        if (KnownNamespaces[i].Name == ANamespaceName)
            return static_cast<TXMPNamespace>(i);
    return TXMPNamespace::xsUnknown;
}

// Maps a GPS tag number to its XMP property name. Numbers not listed, such as 1, 3, 19 or 21, give
// an empty view, which callers test with empty().
std::string_view XMPGPSPropertyName(int ATagID) {
    switch (ATagID) {
    case 0:
        return "GPSVersionID";
    case 2:
        return "GPSLatitude";
    case 4:
        return "GPSLongitude";
    case 5:
        return "GPSAltitudeRef";
    case 6:
        return "GPSAltitude";
    case 7:
        return "GPSTimeStamp";
    case 8:
        return "GPSSatellites";
    case 9:
        return "GPSStatus";
    case 10:
        return "GPSMeasureMode";
    case 11:
        return "GPSDOP";
    case 12:
        return "GPSSpeedRef";
    case 13:
        return "GPSSpeed";
    case 14:
        return "GPSTrackRef";
    case 15:
        return "GPSTrack";
    case 16:
        return "GPSImgDirectionRef";
    case 17:
        return "GPSImgDirection";
    case 18:
        return "GPSMapDatum";
    case 20:
        return "GPSDestLatitude";
    case 22:
        return "GPSDestLongitude";
    case 23:
        return "GPSDestBearingRef";
    case 24:
        return "GPSDestBearing";
    case 26:
        return "GPSDestDistance";
    case 30:
        return "GPSDifferential";
    default:
        return {};
    }
}

// The view holds all 29 bytes, zero byte included, so any comparison against it also needs that
// zero in the data.
std::string_view XMPSegmentIdentifier() {
    return std::string_view(SegmentIdentifier, sizeof(SegmentIdentifier)); // includes the zero byte
}

// ---------------------------------------------------------------------------------------------------------------
// TXMPNamespaceInfo

TXMPNamespaceInfo::TXMPNamespaceInfo(std::string_view APrefix, std::string_view ANamespaceName)
    : FKind(XMPNamespaceKindOf(ANamespaceName)) {
    // For a known namespace only the kind is kept and the name comes from the table; an unknown
    // namespace keeps its own text.
    if (FKind == TXMPNamespace::xsUnknown)
        FCustomName = ANamespaceName;
    // A prefix equal to the table's prefix leaves FCustomPrefix empty, so Prefix() falls back to
    // the table.
    if (APrefix != XMPNamespacePrefix(FKind))
        FCustomPrefix = APrefix;
}

// Gives the custom prefix if one is set, else the table's. An unknown namespace with no custom
// prefix yields an empty text.
std::string TXMPNamespaceInfo::Prefix() const {
    return FCustomPrefix.empty() ? std::string(XMPNamespacePrefix(FKind)) : FCustomPrefix;
}

std::string TXMPNamespaceInfo::NamespaceName() const {
    return FKind != TXMPNamespace::xsUnknown ? std::string(XMPNamespaceName(FKind)) : FCustomName;
}

// Returns false when both parts already read the same, however they are stored. Otherwise it
// re-derives the kind and stores both texts as custom; for a known kind, NamespaceName still
// returns the table's name.
bool TXMPNamespaceInfo::UpdateFromNode(std::string_view APrefix, std::string_view ANamespaceName) {
    if (APrefix == Prefix() && ANamespaceName == NamespaceName())
        return false;
    FKind = XMPNamespaceKindOf(ANamespaceName);
    FCustomPrefix = APrefix;
    FCustomName = ANamespaceName;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// TXMPProperty

TXMPProperty::TXMPProperty(TXMPSchema& ASchema, TXMPProperty* AParentProperty, std::string_view AName)
    : FSchema(&ASchema), FParentProperty(AParentProperty), FName(AName),
      FNamespaceInfo(AParentProperty ? AParentProperty->FNamespaceInfo : ASchema.FNamespaceInfo),
      FParentNamespace(true) {}

// A change is passed on to the schema, and from there to the packet.
void TXMPProperty::Changed() {
    FSchema->Changed();
}

// A change is reported only when the name really differs.
void TXMPProperty::SetName(std::string_view AName) {
    if (FName == AName)
        return;
    FName = AName;
    Changed();
}

// An item is a child of any array kind, meaning any kind except simple or structure. Top-level
// properties have no parent, so they are never items.
bool TXMPProperty::IsArrayItem() const {
    return FParentProperty && FParentProperty->FKind != TXMPPropertyKind::xpSimple &&
           FParentProperty->FKind != TXMPPropertyKind::xpStructure;
}

// Uses the raw prefix, so an empty prefix yields ":Name". The writer uses WritablePrefix instead.
std::string TXMPProperty::QualifiedName() const {
    return FNamespaceInfo.Prefix() + ":" + FName;
}

// Switching to Bag or Seq clears the item names. Switching to Structure or Alt names each unnamed
// child "SubProp" plus its index, so the third child becomes "SubProp2". Switching to Simple
// destroys all children, and FValue is left as it was.
void TXMPProperty::SetKind(TXMPPropertyKind AKind) {
    if (AKind == FKind)
        return;
    FKind = AKind;
    switch (AKind) {
    case TXMPPropertyKind::xpBagArray:
    case TXMPPropertyKind::xpSeqArray:
        for (auto& sub : FSubProperties)
            sub->FName.clear();
        break;
    case TXMPPropertyKind::xpStructure:
    case TXMPPropertyKind::xpAltArray:
        for (std::size_t i = 0; i < FSubProperties.size(); ++i)
            if (FSubProperties[i]->FName.empty())
                FSubProperties[i]->FName = "SubProp" + std::to_string(i);
        break;
    case TXMPPropertyKind::xpSimple:
        FSubProperties.clear();
        break;
    }
    Changed();
}

// Returns the first match, while FindLastSubProperty returns the last. ReadValue and WriteValue
// both use the last "x-default", so they agree even when there are duplicates.
TXMPProperty* TXMPProperty::FindSubProperty(std::string_view AName) const {
    for (const auto& sub : FSubProperties)
        if (sub->FName == AName)
            return sub.get();
    return nullptr;
}

TXMPProperty* TXMPProperty::FindLastSubProperty(std::string_view AName) const {
    for (auto it = FSubProperties.rbegin(); it != FSubProperties.rend(); ++it)
        if ((*it)->FName == AName)
            return it->get();
    return nullptr;
}

// An index outside 0 to count - 1 throws EListError carrying that index.
TXMPProperty& TXMPProperty::SubProperties(int AIndex) const {
    if (AIndex < 0 || AIndex >= SubPropertyCount())
        throw EListError(AIndex);
    return *FSubProperties[static_cast<std::size_t>(AIndex)];
}

// The child takes its parent's namespace info through the constructor. It is held by unique_ptr,
// so the returned reference survives later growth of the list and lasts until the child is
// removed.
TXMPProperty& TXMPProperty::AddSubProperty(std::string_view AName) {
    FSubProperties.push_back(std::make_unique<TXMPProperty>(*FSchema, this, AName));
    Changed();
    return *FSubProperties.back();
}

// Erasing destroys the child and its whole subtree, and any reference to them dangles afterwards.
void TXMPProperty::RemoveSubProperty(int AIndex) {
    if (AIndex < 0 || AIndex >= SubPropertyCount())
        throw EListError(AIndex);
    FSubProperties.erase(FSubProperties.begin() + AIndex);
    Changed();
}

// A negative count is treated as zero. Shrinking destroys trailing children, and growing appends
// children made without a name argument. One Changed fires, and only when the size differs.
void TXMPProperty::SetSubPropertyCount(int ACount) {
    const auto count = static_cast<std::size_t>(std::max(ACount, 0));
    if (count == FSubProperties.size())
        return;
    if (count < FSubProperties.size()) {
        FSubProperties.resize(count);
    } else {
        while (FSubProperties.size() < count)
            FSubProperties.push_back(std::make_unique<TXMPProperty>(*FSchema, this));
    }
    Changed();
}

// Bag and Seq join their items with commas, so items "a" and "b" read as "a,b", and a structure
// reads as nothing. Any empty result gives ADefault, so an empty value cannot be told apart from a
// missing one.
std::string TXMPProperty::ReadValue(std::string_view ADefault) const {
    std::string result;
    switch (FKind) {
    case TXMPPropertyKind::xpSimple:
        result = FValue;
        break;
    case TXMPPropertyKind::xpAltArray:
        // The same item WriteValue writes, so a written value reads back even with duplicate defaults.
        if (const TXMPProperty* item = FindLastSubProperty("x-default"))
            result = item->ReadValue();
        break;
    case TXMPPropertyKind::xpBagArray:
    case TXMPPropertyKind::xpSeqArray:
        for (std::size_t i = 0; i < FSubProperties.size(); ++i) {
            if (i > 0)
                result += ',';
            result += FSubProperties[i]->ReadValue();
        }
        break;
    case TXMPPropertyKind::xpStructure:
        break;
    }
    return result.empty() ? std::string(ADefault) : result;
}

// Only Simple stores text directly. Alt writes into its last "x-default" item, adding one when
// there is none, and Bag and Seq rebuild their items from the text.
void TXMPProperty::WriteValue(std::string_view AValue) {
    switch (FKind) {
    case TXMPPropertyKind::xpSimple:
        if (FValue == AValue)
            return;
        FValue = AValue;
        Changed();
        break;
    case TXMPPropertyKind::xpAltArray: {
        TXMPProperty* item = FindLastSubProperty("x-default");
        if (!item)
            item = &AddSubProperty("x-default");
        item->WriteValue(AValue);
        break;
    }
    case TXMPPropertyKind::xpBagArray:
    case TXMPPropertyKind::xpSeqArray: {
        // Splits on both comma and semicolon without trimming: "a;b, c" gives "a", "b" and " c".
        // An inner empty piece is kept, so "a,,b" gives three items.
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= AValue.size(); ++i) {
            if (i == AValue.size() || AValue[i] == ',' || AValue[i] == ';') {
                pieces.push_back(AValue.substr(start, i - start));
                start = i + 1;
            }
        }
        // Only a trailing empty piece is dropped, so "a,b," gives two items and an empty value
        // gives none, which removes every item.
        if (!pieces.empty() && pieces.back().empty())
            pieces.pop_back();
        SetSubPropertyCount(static_cast<int>(pieces.size()));
        for (std::size_t i = 0; i < pieces.size(); ++i)
            FSubProperties[i]->WriteValue(pieces[i]);
        break;
    }
    case TXMPPropertyKind::xpStructure:
        // A structure has no single value, so assigning one throws instead of guessing which child
        // to fill.
        throw EInvalidXMPOperation("Cannot assign a single value to a structure property");
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TXMPSchema

TXMPSchema::TXMPSchema(TXMPPacket& AOwner, std::string_view ANamespaceName)
    : FOwner(&AOwner), FNamespaceInfo(XMPNamespaceKindOf(ANamespaceName)) {
    // An unknown namespace is rebuilt with its own name and an empty prefix, so it has no prefix
    // until SetPreferredPrefix gives it one.
    if (FNamespaceInfo.Kind() == TXMPNamespace::xsUnknown)
        FNamespaceInfo = TXMPNamespaceInfo("", ANamespaceName);
}

// Forwards to the packet with Changed's default argument.
void TXMPSchema::Changed() {
    FOwner->Changed();
}

// Sets the custom prefix, then copies the schema's namespace info into each property that inherits
// its parent's namespace. The walk stops at any property with a namespace of its own, because its
// children inherit from it, not from the schema. The lambda takes itself as a parameter in order
// to recurse.
void TXMPSchema::SetPreferredPrefix(std::string_view APrefix) {
    if (APrefix == FNamespaceInfo.Prefix())
        return;
    FNamespaceInfo.SetCustomPrefix(APrefix);
    // Properties written in the schema's namespace follow its prefix, down through their sub-properties.
    auto pass = [this](auto& ASelf, std::vector<std::unique_ptr<TXMPProperty>>& AProps) -> void {
        for (auto& prop : AProps) {
            if (!prop->FParentNamespace)
                continue;
            prop->FNamespaceInfo = FNamespaceInfo;
            ASelf(ASelf, prop->FSubProperties);
        }
    };
    pass(pass, FProperties);
    // While a property is being loaded, the prefix change is not reported.
    if (!FLoadingProperty)
        Changed();
}

TXMPProperty& TXMPSchema::Properties(int AIndex) const {
    if (AIndex < 0 || AIndex >= PropertyCount())
        throw EListError(AIndex);
    return *FProperties[static_cast<std::size_t>(AIndex)];
}

// AddProperty does not check for duplicate names, so the first property with the name wins.
TXMPProperty* TXMPSchema::FindProperty(std::string_view AName) const {
    for (const auto& prop : FProperties)
        if (prop->FName == AName)
            return prop.get();
    return nullptr;
}

// Refuses while the schema has no preferred prefix. An existing name is not checked, so adding it
// creates a second property.
TXMPProperty& TXMPSchema::AddProperty(std::string_view AName) {
    if (PreferredPrefix().empty())
        throw EInvalidXMPOperation("The schema's PreferredPrefix property must be set before a new item can be added");
    FProperties.push_back(std::make_unique<TXMPProperty>(*this, nullptr, AName));
    Changed();
    return *FProperties.back();
}

// Removes every property with the name and reports once. The return value tells whether any was
// removed.
bool TXMPSchema::RemoveProperty(std::string_view AName) {
    const auto removed = std::erase_if(FProperties, [&](const auto& AProp) { return AProp->FName == AName; });
    if (removed > 0)
        Changed();
    return removed > 0;
}

// ---------------------------------------------------------------------------------------------------------------
// TXMPPacket

TXMPPacket::TXMPPacket() = default;
TXMPPacket::~TXMPPacket() = default;

// While FLoading is above zero nothing happens, so building the tree during a load neither clears
// the cache nor fires OnChange. Clearing the cache makes SaveToBytes regenerate the text instead
// of returning stale bytes.
void TXMPPacket::Changed(bool AResetRawXMLCache) {
    if (FLoading > 0)
        return;
    if (AResetRawXMLCache)
        FRawXMLCache.clear();
    if (OnChange)
        OnChange(*this);
}

// Reports nothing; Clear does the reporting.
void TXMPPacket::ClearSchemas() {
    FSchemas.clear();
    FAboutAttributeValue.clear();
}

// Reports only when something was held, so clearing an empty packet fires no OnChange.
void TXMPPacket::Clear() {
    const bool hadSomething =
        !FSchemas.empty() || !FAboutAttributeValue.empty() || FDataToLazyLoad || !FRawXMLCache.empty();
    ClearSchemas();
    FDataToLazyLoad.reset();
    FRawXMLCache.clear();
    if (hadSomething)
        Changed();
}

// Counts unparsed data as content without parsing it. A packet holding only an about value counts
// as empty.
bool TXMPPacket::Empty() const {
    return !FDataToLazyLoad && FSchemas.empty();
}

// Handing in the same block again does nothing. A new block first clears the old contents, which
// may fire Changed, and storing the block itself fires nothing.
void TXMPPacket::SetDataToLazyLoad(std::shared_ptr<IMetadataBlock> ABlock) {
    if (ABlock == FDataToLazyLoad)
        return;
    Clear();
    FDataToLazyLoad = std::move(ABlock);
}

void TXMPPacket::NeedData() {
    if (!FDataToLazyLoad)
        return;
    // Taken out first: a packet that fails to parse stays empty instead of failing again on every request.
    const std::shared_ptr<IMetadataBlock> block = std::move(FDataToLazyLoad);
    FDataToLazyLoad.reset();
    // Rewinds the block before loading. Loading through LoadFromStream sends a failure to
    // OnLoadError or throws EInvalidXMPPacket.
    TCustomMemoryStream& data = block->Data();
    data.SetPosition(0);
    LoadFromStream(data);
}

// Reads everything from the current position to the end. More than INT_MAX bytes fails before
// reading, and a short read rewinds and fails. A failed parse is left for the caller to rewind.
bool TXMPPacket::TryLoadFromStream(TStream& AStream) {
    const std::int64_t position = AStream.Position();
    const std::int64_t size = AStream.Size();
    const std::int64_t count = std::max<std::int64_t>(size - position, 0);
    if (count > INT_MAX)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    if (count > 0 && AStream.Read(bytes.data(), count) != count) {
        AStream.SetPosition(position);
        return false;
    }
    return TryLoadFromBytes(bytes.data(), bytes.size());
}

// Rewinds to the starting position so that OnLoadError or LoadFaultText sees the same bytes. A
// handler, when set, takes the place of the exception.
void TXMPPacket::LoadFromStream(TStream& AStream) {
    const std::int64_t position = AStream.Position();
    if (TryLoadFromStream(AStream))
        return;
    AStream.SetPosition(position);
    if (OnLoadError) {
        OnLoadError(*this, AStream);
        return;
    }
    throw EInvalidXMPPacket(LoadFaultText(AStream));
}

// Reads the rest of the stream and drops a leading segment identifier, zero byte included, before
// asking for the strict-parse message. The result is empty for an empty, oversized or short-read
// stream, and also when the text parses. The stream is left at its end.
std::string TXMPPacket::LoadFaultText(TStream& AStream) {
    const std::int64_t count = AStream.Size() - AStream.Position();
    if (count <= 0 || count > INT_MAX)
        return {};
    std::string text(static_cast<std::size_t>(count), '\0');
    if (AStream.Read(text.data(), count) != count)
        return {};
    const std::string_view id = XMPSegmentIdentifier();
    std::string_view packet(text);
    if (packet.substr(0, id.size()) == id)
        packet.remove_prefix(id.size());
    return XMPFaultText(packet);
}

// Counting and indexing first trigger any pending parse.
int TXMPPacket::GetSchemaCount() {
    NeedData();
    return static_cast<int>(FSchemas.size());
}

TXMPSchema& TXMPPacket::Schemas(int AIndex) {
    NeedData();
    if (AIndex < 0 || AIndex >= static_cast<int>(FSchemas.size()))
        throw EListError(AIndex);
    return *FSchemas[static_cast<std::size_t>(AIndex)];
}

// A binary search using the same case-blind order the list is kept in, so names that differ only
// in case find the same schema.
TXMPSchema* TXMPPacket::FindSchema(std::string_view ANamespaceName) {
    NeedData();
    auto it = std::lower_bound(FSchemas.begin(), FSchemas.end(), ANamespaceName, [](const auto& ASchema, auto AKey) {
        return CompareTextIgnoringCase(ASchema->NamespaceName(), AKey) < 0;
    });
    if (it != FSchemas.end() && CompareTextIgnoringCase((*it)->NamespaceName(), ANamespaceName) == 0)
        return it->get();
    return nullptr;
}

TXMPSchema* TXMPPacket::FindSchema(TXMPNamespace AKind) {
    return FindSchema(XMPNamespaceName(AKind));
}

// Returns the schema whose name matches ignoring case. Otherwise it inserts a new one at its
// lower_bound position, which keeps the list sorted. An insertion is not reported through Changed.
TXMPSchema& TXMPPacket::FindOrAddSchemaIn(TXMPPacket& AOwner, std::vector<std::unique_ptr<TXMPSchema>>& ASchemas,
                                          std::string_view AURI) {
    auto it = std::lower_bound(ASchemas.begin(), ASchemas.end(), AURI, [](const auto& ASchema, auto AKey) {
        return CompareTextIgnoringCase(ASchema->NamespaceName(), AKey) < 0;
    });
    if (it != ASchemas.end() && CompareTextIgnoringCase((*it)->NamespaceName(), AURI) == 0)
        return **it;
    return **ASchemas.insert(it, std::make_unique<TXMPSchema>(AOwner, AURI));
}

// Parses first, so a later lazy load cannot replace the schema returned here.
TXMPSchema& TXMPPacket::FindOrAddSchema(std::string_view ANamespaceName) {
    NeedData();
    return FindOrAddSchemaIn(*this, FSchemas, ANamespaceName);
}

TXMPSchema& TXMPPacket::FindOrAddSchema(TXMPNamespace AKind) {
    return FindOrAddSchema(XMPNamespaceName(AKind));
}

const std::string& TXMPPacket::AboutAttributeValue() {
    NeedData();
    return FAboutAttributeValue;
}

// Parses first, so a pending load cannot later overwrite the value set here.
void TXMPPacket::SetAboutAttributeValue(std::string_view AValue) {
    NeedData();
    if (FAboutAttributeValue == AValue)
        return;
    FAboutAttributeValue = AValue;
    Changed();
}

// The emptiness test comes before trimming, so an all-blank value is written as empty instead of
// removed. xwUpdateIfExists changes only an existing schema and property, while other policies
// create both. The kind is forced, so the property is reshaped as SetKind describes.
void TXMPPacket::UpdateOne(TXMPNamespace ASchemaKind, const std::string& APropName, std::string_view ANewValue,
                           TXMPPropertyKind APropKind, TXMPWritePolicy APolicy) {
    if (APolicy == TXMPWritePolicy::xwRemove || ANewValue.empty()) {
        RemoveProperty(ASchemaKind, APropName);
        return;
    }
    TXMPSchema* schema =
        APolicy == TXMPWritePolicy::xwUpdateIfExists ? FindSchema(ASchemaKind) : &FindOrAddSchema(ASchemaKind);
    if (!schema)
        return;
    TXMPProperty* prop = schema->FindProperty(APropName);
    if (!prop) {
        if (APolicy == TXMPWritePolicy::xwUpdateIfExists)
            return;
        prop = &schema->AddProperty(APropName);
    }
    prop->SetKind(APropKind);
    prop->WriteValue(TrimRight(ANewValue));
}

void TXMPPacket::UpdateProperty(TXMPNamespace ASchemaKind, std::string_view APropName, std::string_view ANewValue,
                                TXMPPropertyKind APropKind) {
    const std::string name(APropName);
    UpdateOne(ASchemaKind, name, ANewValue, APropKind, FUpdatePolicy);
    // Some writers spell TIFF properties with a lower-case initial; such a copy is kept in step, never created.
    if (ASchemaKind == TXMPNamespace::xsTIFF && APropKind == TXMPPropertyKind::xpSimple && !name.empty() &&
        !std::islower(static_cast<unsigned char>(name[0]))) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const TXMPWritePolicy policy =
            FUpdatePolicy == TXMPWritePolicy::xwAlwaysUpdate ? TXMPWritePolicy::xwUpdateIfExists : FUpdatePolicy;
        UpdateOne(ASchemaKind, lower, ANewValue, APropKind, policy);
    }
}

// Written as decimal text: -5 becomes "-5", and 0 writes "0" instead of removing the property.
void TXMPPacket::UpdateProperty(TXMPNamespace ASchemaKind, std::string_view APropName, std::int64_t ANewValue) {
    UpdateProperty(ASchemaKind, APropName, std::to_string(ANewValue), TXMPPropertyKind::xpSimple);
}

// Only an existing schema is touched; no schema is created just to remove from it.
void TXMPPacket::RemoveProperty(TXMPNamespace ASchemaKind, std::string_view APropName) {
    if (TXMPSchema* schema = FindSchema(ASchemaKind))
        schema->RemoveProperty(APropName);
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

namespace {

// The RDF element that wraps a property's children. Simple kinds get an empty text, which the
// writer never uses.
const char* ContainerName(TXMPPropertyKind AKind) {
    switch (AKind) {
    case TXMPPropertyKind::xpStructure:
        return "rdf:Description";
    case TXMPPropertyKind::xpAltArray:
        return "rdf:Alt";
    case TXMPPropertyKind::xpBagArray:
        return "rdf:Bag";
    case TXMPPropertyKind::xpSeqArray:
        return "rdf:Seq";
    case TXMPPropertyKind::xpSimple:
        break;
    }
    return "";
}

} // namespace

// Writes one property and, recursively, its sub-properties (depth is bounded by the loader's limit).
struct TXMPWriter {
    // Items become rdf:li, and in an Alt the item's name becomes its xml:lang. A non-item property
    // that does not inherit its parent's namespace declares its prefix on its own element. A Bag
    // "subject" with items "a" and "b" at level 3 gives three tabs "<dc:subject>", then four tabs
    // "<rdf:Bag>", then five tabs "<rdf:li>a</rdf:li>" and so on, before the closing tags.
    static void Write(std::string& AOut, const TXMPProperty& AProp, int ALevel) {
        const std::string indent(static_cast<std::size_t>(ALevel), '\t');
        const bool item = AProp.IsArrayItem();
        const std::string prefix = WritablePrefix(AProp.NamespaceInfo());
        const std::string qualified = prefix + ":" + AProp.Name();
        std::string declaration;
        if (!item && !AProp.ParentNamespace()) {
            declaration = " xmlns:" + prefix + "=\"";
            AppendEscaped(declaration, AProp.NamespaceInfo().NamespaceName());
            declaration += '"';
        }
        if (item) {
            AOut += indent + "<rdf:li";
            if (AProp.ParentProperty()->Kind() == TXMPPropertyKind::xpAltArray) {
                AOut += " xml:lang=\"";
                AppendEscaped(AOut, AProp.Name());
                AOut += '"';
            }
            AOut += '>';
        }
        if (AProp.Kind() != TXMPPropertyKind::xpSimple) {
            if (item)
                AOut += '\n';
            else
                AOut += indent + "<" + qualified + declaration + ">\n";
            const char* container = ContainerName(AProp.Kind());
            AOut += indent + "\t<" + container + ">\n";
            for (int i = 0; i < AProp.SubPropertyCount(); ++i)
                Write(AOut, AProp.SubProperties(i), ALevel + 2);
            AOut += indent + "\t</" + container + ">\n";
            AOut += indent + "</" + (item ? std::string("rdf:li") : qualified) + ">\n";
        } else if (item) {
            AppendEscaped(AOut, AProp.ReadValue());
            AOut += "</rdf:li>\n";
        } else {
            AOut += indent + "<" + qualified + declaration + ">";
            AppendEscaped(AOut, AProp.ReadValue());
            AOut += "</" + qualified + ">\n";
        }
    }
};

// Reads FSchemas as they stand without parsing, so unparsed data is not included. It writes one
// rdf:Description per schema in sorted order, each carrying the same about value and the schema's
// prefix declaration, with properties at level 3. The trailer ends with a space after the end
// marker.
void TXMPPacket::Generate(std::string& AOut) const {
    AOut += "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    AOut += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" OrvikExifVersion=\"1.5.3\">\n";
    AOut += "\t<rdf:RDF xmlns:rdf=\"";
    AOut += XMPNamespaceName(TXMPNamespace::xsRDF);
    AOut += "\">\n";
    for (const auto& schema : FSchemas) {
        AOut += "\t\t<rdf:Description rdf:about=\"";
        AppendEscaped(AOut, FAboutAttributeValue);
        AOut += "\" xmlns:" + WritablePrefix(schema->NamespaceInfo()) + "=\"";
        AppendEscaped(AOut, schema->NamespaceName());
        AOut += "\">\n";
        for (int i = 0; i < schema->PropertyCount(); ++i)
            TXMPWriter::Write(AOut, schema->Properties(i), 3);
        AOut += "\t\t</rdf:Description>\n";
    }
    AOut += "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ";
}

std::vector<std::uint8_t> TXMPPacket::SaveToBytes() const {
    // The order is cached raw XML first, then unparsed bytes, then freshly generated text.
    if (!FRawXMLCache.empty()) {
        std::vector<std::uint8_t> result = FRawXMLCache;
        // Ends the cached text with the single space that Generate puts after its end marker.
        if (result.back() != ' ')
            result.push_back(' ');
        return result;
    }
    if (FDataToLazyLoad) {
        TCustomMemoryStream& data = FDataToLazyLoad->Data();
        const std::uint8_t* bytes = data.Memory();
        auto size = static_cast<std::size_t>(std::max<std::int64_t>(data.Size(), 0));
        const std::string_view id = XMPSegmentIdentifier();
        // Unparsed bytes are returned without a leading segment identifier, and data holding only
        // the identifier yields an empty vector.
        if (size >= id.size() && std::memcmp(bytes, id.data(), id.size()) == 0) {
            bytes += id.size();
            size -= id.size();
        }
        return size ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>();
    }
    std::string text;
    Generate(text);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void TXMPPacket::SaveToStream(TStream& AStream) const {
    const std::vector<std::uint8_t> bytes = SaveToBytes();
    // Only the unparsed-data path can give an empty result, and then nothing is written.
    if (!bytes.empty())
        AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}
