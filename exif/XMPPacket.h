#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exif/Exceptions.h"
#include "exif/StreamHelper.h"

// The XMP packet of an image: held unparsed as found in the file, parsed on first demand, updated by the Exif
// property setters under a write policy, and written back as it was or regenerated.

class IMetadataBlock;
class TCustomExifData;

class EInvalidXMPPacket : public EOrvikExifException, public TDamageDetail {
public:
    EInvalidXMPPacket() : EOrvikExifException("XMP packet is not valid") {}
    explicit EInvalidXMPPacket(std::string ADetail)
        : EOrvikExifException("XMP packet is not valid"), TDamageDetail(std::move(ADetail)) {}
};

class EInvalidXMPOperation : public EOrvikExifException {
public:
    explicit EInvalidXMPOperation(const std::string& AMessage) : EOrvikExifException(AMessage) {}
};

enum class TXMPWritePolicy : std::uint8_t { xwAlwaysUpdate, xwUpdateIfExists, xwRemove };

enum class TXMPPropertyKind : std::uint8_t { xpSimple, xpStructure, xpAltArray, xpBagArray, xpSeqArray };

enum class TXMPNamespace : std::uint8_t {
    xsUnknown,
    xsRDF,
    xsCameraRaw,
    xsColorant,
    xsDimensions,
    xsDublinCore,
    xsFont,
    xsExif,
    xsExifAux,
    xsIPTC,
    xsJob,
    xsMicrosoftPhoto,
    xsPDF,
    xsPhotoshop,
    xsResourceEvent,
    xsResourceRef,
    xsThumbnail,
    xsTIFF,
    xsVersion,
    xsXMPBasic,
    xsXMPBasicJobTicket,
    xsXMPDynamicMedia,
    xsXMPMediaManagement,
    xsXMPPagedText,
    xsXMPRights
};

// Standard prefix and namespace name of a known schema; both empty for xsUnknown.
std::string_view XMPNamespacePrefix(TXMPNamespace AKind);
std::string_view XMPNamespaceName(TXMPNamespace AKind);
// The known schema whose namespace name is exactly ANamespaceName, or xsUnknown.
TXMPNamespace XMPNamespaceKindOf(std::string_view ANamespaceName);

// The Exif-schema property that mirrors GPS tag ATagID ("GPSLatitude" for tag 2), or empty for a tag without one.
std::string_view XMPGPSPropertyName(int ATagID);

// The 29 bytes that open an XMP block in a JPEG segment: the XMP basic namespace name and a zero byte.
std::string_view XMPSegmentIdentifier();

class TXMPNamespaceInfo {
public:
    explicit TXMPNamespaceInfo(TXMPNamespace AKind = TXMPNamespace::xsUnknown) : FKind(AKind) {}
    TXMPNamespaceInfo(std::string_view APrefix, std::string_view ANamespaceName);

    TXMPNamespace Kind() const { return FKind; }
    // The custom prefix when set, else the known prefix of Kind.
    std::string Prefix() const;
    // The known name of Kind, or the custom name for xsUnknown.
    std::string NamespaceName() const;
    const std::string& CustomPrefix() const { return FCustomPrefix; }
    void SetCustomPrefix(std::string_view APrefix) { FCustomPrefix = APrefix; }
    // Takes a parsed node's prefix and namespace name; returns false when both equal the current ones.
    bool UpdateFromNode(std::string_view APrefix, std::string_view ANamespaceName);

    bool operator==(const TXMPNamespaceInfo&) const = default;

private:
    TXMPNamespace FKind;
    std::string FCustomPrefix;
    std::string FCustomName;
};

class TXMPPacket;
class TXMPSchema;

class TXMPProperty {
public:
    TXMPProperty(TXMPSchema& ASchema, TXMPProperty* AParentProperty, std::string_view AName = {});
    TXMPProperty(const TXMPProperty&) = delete;
    TXMPProperty& operator=(const TXMPProperty&) = delete;

    TXMPSchema& Schema() const { return *FSchema; }
    TXMPProperty* ParentProperty() const { return FParentProperty; }
    const std::string& Name() const { return FName; }
    void SetName(std::string_view AName);
    TXMPPropertyKind Kind() const { return FKind; }
    // To bag/sequence: items lose their names; to structure/alternative: unnamed ones become "SubProp<index>";
    // to simple: sub-properties are dropped. Notifies a change when the kind differs.
    void SetKind(TXMPPropertyKind AKind);
    const TXMPNamespaceInfo& NamespaceInfo() const { return FNamespaceInfo; }
    // True while the property's namespace is that of its parent property or schema.
    bool ParentNamespace() const { return FParentNamespace; }
    // True for a member of an alternative, bag or sequence array.
    bool IsArrayItem() const;
    // Prefix + ":" + name.
    std::string QualifiedName() const;

    // Simple: the value; alternative: the "x-default" item; bag/sequence: the items joined by ","; structure:
    // ADefault. An empty result is replaced by ADefault.
    std::string ReadValue(std::string_view ADefault = {}) const;
    // Throws EInvalidXMPOperation for a structure.
    void WriteValue(std::string_view AValue);

    int SubPropertyCount() const { return static_cast<int>(FSubProperties.size()); }
    // Throws EListError when AIndex is out of range.
    TXMPProperty& SubProperties(int AIndex) const;
    // The first sub-property named exactly AName, or nullptr.
    TXMPProperty* FindSubProperty(std::string_view AName) const;
    TXMPProperty& AddSubProperty(std::string_view AName);
    void RemoveSubProperty(int AIndex);

private:
    friend class TXMPSchema;
    friend class TXMPPacket;
    friend struct TXMPParser;
    void Changed();
    void SetSubPropertyCount(int ACount);
    TXMPProperty* FindLastSubProperty(std::string_view AName) const;

    TXMPSchema* FSchema;
    TXMPProperty* FParentProperty;
    std::string FName;
    TXMPPropertyKind FKind = TXMPPropertyKind::xpSimple;
    std::string FValue;
    std::vector<std::unique_ptr<TXMPProperty>> FSubProperties;
    TXMPNamespaceInfo FNamespaceInfo;
    bool FParentNamespace = false;
};

class TXMPSchema {
public:
    TXMPSchema(TXMPPacket& AOwner, std::string_view ANamespaceName);
    TXMPSchema(const TXMPSchema&) = delete;
    TXMPSchema& operator=(const TXMPSchema&) = delete;

    TXMPPacket& Owner() const { return *FOwner; }
    const TXMPNamespaceInfo& NamespaceInfo() const { return FNamespaceInfo; }
    TXMPNamespace Kind() const { return FNamespaceInfo.Kind(); }
    std::string NamespaceName() const { return FNamespaceInfo.NamespaceName(); }
    std::string PreferredPrefix() const { return FNamespaceInfo.Prefix(); }
    void SetPreferredPrefix(std::string_view APrefix);

    int PropertyCount() const { return static_cast<int>(FProperties.size()); }
    // Throws EListError when AIndex is out of range.
    TXMPProperty& Properties(int AIndex) const;
    // The first top-level property named exactly AName, or nullptr.
    TXMPProperty* FindProperty(std::string_view AName) const;
    // Appends a simple property; throws EInvalidXMPOperation while the schema has no prefix.
    TXMPProperty& AddProperty(std::string_view AName);
    // Deletes every top-level property named AName; returns whether any was deleted.
    bool RemoveProperty(std::string_view AName);

private:
    friend class TXMPProperty;
    friend class TXMPPacket;
    friend struct TXMPParser;
    void Changed();

    TXMPPacket* FOwner;
    TXMPNamespaceInfo FNamespaceInfo;
    std::vector<std::unique_ptr<TXMPProperty>> FProperties;
    bool FLoadingProperty = false;
};

class TXMPPacket : public IStreamPersistEx {
public:
    // Called when LoadFromStream cannot parse its input; without one, EInvalidXMPPacket is thrown.
    using TLoadErrorEvent = std::function<void(TXMPPacket& ASender, TStream& ASource)>;

    TXMPPacket();
    ~TXMPPacket() override;
    TXMPPacket(const TXMPPacket&) = delete;
    TXMPPacket& operator=(const TXMPPacket&) = delete;

    // Drops schemas, about text, cache and held block; notifies a change when there was something to drop.
    void Clear();

    // False while a block is held (not parsed here) or when there is at least one schema.
    bool Empty() const override;
    // Parses AStream from its position; on failure calls OnLoadError or throws EInvalidXMPPacket.
    void LoadFromStream(TStream& AStream) override;
    // Writes the cached source text, else the held block, else a generated packet.
    void SaveToStream(TStream& AStream) const override;
    // Never throws for bad XML: returns false and leaves the packet as it was.
    bool TryLoadFromStream(TStream& AStream);
    // The same parse on bytes; returns false for bytes that are not an XMP packet.
    bool TryLoadFromBytes(const std::uint8_t* AData, std::size_t ASize);
    // What SaveToStream writes.
    std::vector<std::uint8_t> SaveToBytes() const;

    const std::shared_ptr<IMetadataBlock>& DataToLazyLoad() const { return FDataToLazyLoad; }
    // Holds ABlock (whole segment data, identifier included) for parsing on demand; a different block first
    // clears the packet.
    void SetDataToLazyLoad(std::shared_ptr<IMetadataBlock> ABlock);

    // The following parse a held block first (so they may throw EInvalidXMPPacket).
    int GetSchemaCount();
    int SchemaCount() { return GetSchemaCount(); }
    TXMPSchema& Schemas(int AIndex);
    // Lookups by namespace name compare without regard to case, as the list is kept.
    TXMPSchema* FindSchema(std::string_view ANamespaceName);
    TXMPSchema* FindSchema(TXMPNamespace AKind);
    TXMPSchema& FindOrAddSchema(std::string_view ANamespaceName);
    TXMPSchema& FindOrAddSchema(TXMPNamespace AKind);

    // Sends an Exif value here under the write policy; an empty value removes the property.
    void UpdateProperty(TXMPNamespace ASchemaKind, std::string_view APropName, std::string_view ANewValue,
                        TXMPPropertyKind APropKind = TXMPPropertyKind::xpSimple);
    void UpdateProperty(TXMPNamespace ASchemaKind, std::string_view APropName, std::int64_t ANewValue);
    void RemoveProperty(TXMPNamespace ASchemaKind, std::string_view APropName);

    const std::string& AboutAttributeValue();
    void SetAboutAttributeValue(std::string_view AValue);
    TXMPWritePolicy UpdatePolicy() const { return FUpdatePolicy; }
    void SetUpdatePolicy(TXMPWritePolicy APolicy) { FUpdatePolicy = APolicy; }
    // The source text kept for writing back unchanged; empty once anything changed.
    const std::vector<std::uint8_t>& RawXMLCache() const { return FRawXMLCache; }

    std::function<void(TXMPPacket& ASender)> OnChange;
    TLoadErrorEvent OnLoadError;

protected:
    virtual void Changed(bool AResetRawXMLCache = true);

private:
    friend class TXMPSchema;
    friend struct TXMPParser;
    // Why the packet text from AStream's position does not parse, for EInvalidXMPPacket; empty when unknown.
    static std::string LoadFaultText(TStream& AStream);
    void NeedData();
    void ClearSchemas();
    void UpdateOne(TXMPNamespace ASchemaKind, const std::string& APropName, std::string_view ANewValue,
                   TXMPPropertyKind APropKind, TXMPWritePolicy APolicy);
    void Generate(std::string& AOut) const;
    // The schema list is kept sorted by namespace name without regard to case.
    static TXMPSchema& FindOrAddSchemaIn(TXMPPacket& AOwner, std::vector<std::unique_ptr<TXMPSchema>>& ASchemas,
                                         std::string_view ANamespaceName);

    std::vector<std::unique_ptr<TXMPSchema>> FSchemas;
    std::string FAboutAttributeValue;
    std::shared_ptr<IMetadataBlock> FDataToLazyLoad;
    std::vector<std::uint8_t> FRawXMLCache;
    TXMPWritePolicy FUpdatePolicy = TXMPWritePolicy::xwAlwaysUpdate;
    int FLoading = 0; // while > 0, changes neither notify nor drop the cache
};

// The packet owned by an Exif container.
class TContainedXMPPacket : public TXMPPacket {
public:
    explicit TContainedXMPPacket(TCustomExifData* AOwner = nullptr) : FOwner(AOwner) {
        SetUpdatePolicy(TXMPWritePolicy::xwUpdateIfExists);
    }
    TCustomExifData* Owner() const { return FOwner; }

private:
    TCustomExifData* FOwner;
};
