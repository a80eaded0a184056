/*
 * Converts tag values to text and back, and converts between the character encodings Exif uses.
 * The decoders read UTF-8 leniently, so any byte that does not start valid UTF-8 is taken as
 * Latin-1. The helpers convert Latin-1 and UTF-16LE, and join or split comma lists with quoting.
 * TExifTag::AsString builds its text type by type through ElementAsString and caches the result.
 * SetAsString parses the other way: it converts every item into one buffer, makes a single
 * UpdateData call, and then keeps the input text as the cache. Text that is malformed or out of
 * range makes the numeric parsers throw EInvalidOperation.
 */
#include "exif/Exif.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

// The text of a tag's value. The GPS reader of the photo workflow takes tags 1 to 4 apart from this text, so the
// shapes (ASCII without its terminator, RATIONAL arrays as "40,26,4523/100") are an interface.

namespace {

// These constants are compared directly against FDataType in the switches below, so each one must
// equal its TTiffDataType value.
constexpr std::uint16_t tdByte = 1, tdAscii = 2, tdShort = 3, tdLong = 4, tdRational = 5, tdSByte = 6,
                        tdUndefined = 7, tdSShort = 8, tdSLong = 9, tdSRational = 10, tdFloat = 11, tdDouble = 12,
                        tdIFD = 13;

// memcpy reads the value without any alignment requirement and in host byte order, so a value
// written with memcpy by SetAsString reads back unchanged.
template <class T> T Load(const std::uint8_t* AP) {
    T v;
    std::memcpy(&v, AP, sizeof(T));
    return v;
}

// Picks a 1 to 4 byte form by the size of the code point. For example, 0xE9 gives 0xC3 0xA9:
// 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
void AppendUTF8(std::string& AOut, std::uint32_t ACode) {
    if (ACode < 0x80) {
        AOut.push_back(static_cast<char>(ACode));
    } else if (ACode < 0x800) {
        AOut.push_back(static_cast<char>(0xC0 | (ACode >> 6)));
        AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    } else if (ACode < 0x10000) {
        AOut.push_back(static_cast<char>(0xE0 | (ACode >> 12)));
        AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
        AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    } else {
        AOut.push_back(static_cast<char>(0xF0 | (ACode >> 18)));
        AOut.push_back(static_cast<char>(0x80 | ((ACode >> 12) & 0x3F)));
        AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
        AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    }
}

// Decodes the code point at AText[AI] and advances AI; a byte that does not start valid UTF-8 is taken as an
// ISO-8859-1 character, so any byte string decodes.
std::uint32_t NextCodePoint(const std::string& AText, std::size_t& AI) {
    const auto b0 = static_cast<std::uint8_t>(AText[AI]);
    int len = 0;
    std::uint32_t code = 0;
    if (b0 < 0x80) {
        ++AI;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        code = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        code = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        code = b0 & 0x07;
    } else {
        ++AI;
        return b0;
    }
    // A sequence cut off by the end of the text falls back to the lead byte alone, which is taken
    // as Latin-1.
    if (AI + static_cast<std::size_t>(len) > AText.size()) {
        ++AI;
        return b0;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(AText[AI + static_cast<std::size_t>(k)]);
        // Each continuation byte must have the form 10xxxxxx. If one does not, only the lead byte
        // is consumed, and the following byte is decoded afresh on the next call.
        if ((b & 0xC0) != 0x80) {
            ++AI;
            return b0;
        }
        code = (code << 6) | (b & 0x3F);
    }
    AI += static_cast<std::size_t>(len);
    return code;
}

[[noreturn]] void ThrowNotInteger(const std::string& AText) {
    throw EInvalidOperation("'" + AText + "' is not a valid integer value");
}

// Decimal with an optional sign, or hexadecimal after "$" or "0x".
std::int64_t TextToInt64(const std::string& AText) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is read before the hex prefix. So "-$10" gives -16, while "$-10" throws because
    // from_chars takes no sign on an unsigned value.
    if (i < AText.size() && (AText[i] == '-' || AText[i] == '+')) negative = AText[i++] == '-';
    int base = 10;
    if (i < AText.size() && AText[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < AText.size() && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A lone sign or prefix with no digits after it throws rather than returning 0.
    if (i >= AText.size()) ThrowNotInteger(AText);
    std::uint64_t magnitude = 0;
    const char* first = AText.data() + i;
    const char* last = AText.data() + AText.size();
    // from_chars accepts no leading '+' or whitespace, and the whole rest of the text must be
    // used, so "12 " and "1.5" both throw.
    const auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
    if (ec != std::errc() || ptr != last) ThrowNotInteger(AText);
    // Hex values are not range-checked as signed numbers. The unsigned magnitude wraps, so
    // "$FFFFFFFFFFFFFFFF" gives -1 and "-$1" gives -1.
    if (base == 16) return static_cast<std::int64_t>(negative ? (0 - magnitude) : magnitude);
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) ThrowNotInteger(AText);
    // A negative magnitude may be one larger than INT64_MAX, so that INT64_MIN itself parses.
    if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) ThrowNotInteger(AText);
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::int32_t TextToInt(const std::string& AText) {
    const std::int64_t v = TextToInt64(AText);
    // Narrowing to 32 bits rejects "$FFFFFFFF", which is 4294967295 here, while "-$1" passes as
    // -1.
    if (v < INT32_MIN || v > INT32_MAX) ThrowNotInteger(AText);
    return static_cast<std::int32_t>(v);
}

double TextToFloat(const std::string& AText) {
    double v = 0;
    const char* first = AText.data();
    const char* last = AText.data() + AText.size();
    // from_chars rejects a leading '+', so it is skipped first; a text of "+" alone still fails
    // because no digits remain.
    if (first != last && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // from_chars also accepts "inf" and "nan" in any case, so the "INF" and "NAN" text from
    // FloatToText parses back.
    if (AText.empty() || ec != std::errc() || ptr != last)
        throw EInvalidOperation("'" + AText + "' is not a valid floating point value");
    return v;
}

[[noreturn]] void ThrowRange() { throw EInvalidOperation("Range check error"); }

} // namespace

namespace ExifText {

// Each byte becomes one code point, so bytes 0x80 to 0xFF become two UTF-8 bytes; the reserve
// covers only the one-byte case.
std::string Latin1ToUTF8(const std::uint8_t* ABytes, std::size_t ACount) {
    std::string out;
    out.reserve(ACount);
    for (std::size_t i = 0; i < ACount; ++i) AppendUTF8(out, ABytes[i]);
    return out;
}

std::string UTF8ToLatin1(const std::string& AText) {
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size();) {
        const std::uint32_t code = NextCodePoint(AText, i);
        // Code points that have no Latin-1 form are replaced by '?'. For example, U+20AC becomes
        // '?'.
        out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    }
    return out;
}

// Decodes with the same lenient rules as UTF8ToLatin1, so a stray byte 0xE9 counts as U+00E9 and
// makes the result true.
bool HasCharAbove128(const std::string& AText) {
    for (std::size_t i = 0; i < AText.size();)
        if (NextCodePoint(AText, i) > 128) return true;
    return false;
}

// ACount counts 16-bit units, not bytes, so 2*ACount bytes are read.
std::string UTF16LEToUTF8(const std::uint8_t* ABytes, std::size_t ACount) {
    std::string out;
    for (std::size_t i = 0; i < ACount; ++i) {
        std::uint32_t unit = ABytes[2 * i] | (std::uint32_t{ABytes[2 * i + 1]} << 8);
        // A high surrogate followed by a low one is combined. For example, D83D DE00 gives 0x10000
        // + (0x3D<<10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < ACount) {
            const std::uint32_t low = ABytes[2 * i + 2] | (std::uint32_t{ABytes[2 * i + 3]} << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Unpaired surrogates, whether high or low, become U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        AppendUTF8(out, unit);
    }
    return out;
}

std::vector<std::uint8_t> UTF8ToUTF16LE(const std::string& AText) {
    std::vector<std::uint8_t> out;
    // Each unit is written low byte first, which gives UTF-16LE.
    auto put = [&out](std::uint32_t AUnit) {
        out.push_back(static_cast<std::uint8_t>(AUnit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(AUnit >> 8));
    };
    for (std::size_t i = 0; i < AText.size();) {
        const std::uint32_t code = NextCodePoint(AText, i);
        // Code points above the BMP are split into a surrogate pair. For example, 0x1F600 gives
        // D83D then DE00.
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

std::string JoinCommaText(const std::vector<std::string>& AItems) {
    std::string out;
    for (std::size_t i = 0; i < AItems.size(); ++i) {
        if (i > 0) out.push_back(',');
        const std::string& item = AItems[i];
        // An item is quoted if it contains a byte up to 32, a quote or a comma. Inside quotes,
        // each quote is doubled, so a"b becomes "a""b". An empty item stays unquoted, which leaves
        // nothing between its commas.
        bool quote = false;
        for (const char c : item)
            if (static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',') {
                quote = true;
                break;
            }
        if (!quote) {
            out += item;
            continue;
        }
        out.push_back('"');
        for (const char c : item) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out;
}

std::vector<std::string> SplitCommaText(const std::string& AText) {
    std::vector<std::string> items;
    const std::size_t n = AText.size();
    std::size_t p = 0;
    // Blanks are bytes 1 to 32; a NUL byte is not a blank, so it ends an unquoted item only by
    // being kept inside it.
    auto blank = [&](std::size_t AAt) {
        return AAt < n && static_cast<unsigned char>(AText[AAt]) >= 1 && static_cast<unsigned char>(AText[AAt]) <= 32;
    };
    while (blank(p)) ++p;
    while (p < n) {
        std::string item;
        // In a quoted item, "" stands for one quote. An unclosed quote takes everything up to the
        // end of the text.
        if (AText[p] == '"') {
            ++p;
            while (p < n) {
                if (AText[p] == '"') {
                    if (p + 1 < n && AText[p + 1] == '"') {
                        item.push_back('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item.push_back(AText[p++]);
            }
        } else {
            const std::size_t start = p;
            while (p < n && static_cast<unsigned char>(AText[p]) > 32 && AText[p] != ',') ++p;
            item.assign(AText, start, p - start);
        }
        items.push_back(std::move(item));
        while (blank(p)) ++p;
        if (p < n && AText[p] == ',') {
            // A comma at the very end adds an empty item, so "1,2," gives three items. Two commas
            // in a row give an empty item through the unquoted branch, so "1,,2" gives 1, an empty
            // item and 2. Empty text gives no items.
            if (p + 1 == n) items.emplace_back();
            do {
                ++p;
            } while (blank(p));
        }
    }
    return items;
}

std::string FloatToText(double AValue) {
    if (std::isnan(AValue)) return "NAN";
    if (std::isinf(AValue)) return AValue < 0 ? "-INF" : "INF";
    char buf[64];
    // %.15G keeps at most 15 significant digits and writes the exponent in upper case, which the
    // code below relies on when it searches for 'E'.
    std::snprintf(buf, sizeof buf, "%.15G", AValue);
    std::string text = buf;
    // "1.5E-07" -> "1.5E-7", "1E+20" -> "1E20"
    const std::size_t e = text.find('E');
    if (e != std::string::npos) {
        std::string mantissa = text.substr(0, e);
        std::string exponent = text.substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        text = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    return text;
}

} // namespace ExifText

// ---------------------------------------------------------------------------------------------------------------

std::string TExifTag::ElementAsString(int AIndex) const {
    // Bounds are checked before the pointer arithmetic, so a bad index throws EListError rather
    // than reading past FData.
    if (AIndex < 0 || AIndex >= FElementCount) throw EListError(AIndex);
    const std::uint8_t* p = FData.data() + std::size_t(AIndex) * TiffElementSize(FDataType);
    switch (FDataType) {
    case tdByte: return std::to_string(*p);
    // An ASCII element is a single Latin-1 character, converted to UTF-8.
    case tdAscii: return ExifText::Latin1ToUTF8(p, 1);
    case tdShort: return std::to_string(Load<std::uint16_t>(p));
    case tdLong: return std::to_string(Load<std::uint32_t>(p));
    case tdRational: return Load<TTiffLongWordFraction>(p).AsString();
    case tdSByte: return std::to_string(static_cast<std::int8_t>(*p));
    // UNDEFINED elements have no text of their own; ComputeAsString shows the whole value as hex
    // instead.
    case tdUndefined: return {};
    case tdSShort: return std::to_string(Load<std::int16_t>(p));
    case tdSLong: return std::to_string(Load<std::int32_t>(p));
    case tdSRational: return Load<TTiffLongIntFraction>(p).AsString();
    case tdFloat: return ExifText::FloatToText(Load<float>(p));
    case tdDouble: return ExifText::FloatToText(Load<double>(p));
    // IFD values are shown as signed 32-bit, the same as SLONG, which matches how SetAsString
    // parses them.
    case tdIFD: return std::to_string(Load<std::int32_t>(p));
    default: return {};
    }
}

std::string TExifTag::ComputeAsString() const {
    if (FElementCount == 0) return {};
    // The last ASCII element is taken to be the terminator and is dropped unseen. For example, a
    // count of 4 holding "ABC\0" gives "ABC".
    if (FDataType == tdAscii) return ExifText::Latin1ToUTF8(FData.data(), static_cast<std::size_t>(FElementCount - 1));
    if (FDataType == tdUndefined) return BytesToHexText(FData.data(), static_cast<std::int64_t>(FData.size()));
    if (HasWindowsStringData()) {
        // The count is in bytes and includes a two-byte terminator, so a count of 8 gives 3
        // characters, and a count of 2 or 3 gives an empty string.
        const int units = FElementCount / 2 - 1;
        return units > 0 ? ExifText::UTF16LEToUTF8(FData.data(), static_cast<std::size_t>(units)) : std::string();
    }
    // A single element is returned without list quoting. Several elements are joined through
    // JoinCommaText, so a RATIONAL array shows as "40,26,4523/100".
    if (FElementCount == 1) return ElementAsString(0);
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(FElementCount));
    for (int i = 0; i < FElementCount; ++i) items.push_back(ElementAsString(i));
    return ExifText::JoinCommaText(items);
}

const std::string& TExifTag::AsString() const {
    // An empty string also stands for "not cached", so a value whose text is empty is recomputed
    // on every call.
    if (FAsStringCache.empty()) FAsStringCache = ComputeAsString();
    return FAsStringCache;
}

void TExifTag::SetAsString(const std::string& AValue) {
    // Empty text keeps the tag's type but leaves it with zero elements.
    if (AValue.empty()) {
        UpdateData(DataType(), 0);
        FAsStringCache.clear();
        return;
    }
    if (FDataType == tdAscii) {
        // A tag without a section or owner skips the ASCII check. Otherwise the check happens
        // before UpdateData, so the tag stays unchanged when the text is rejected.
        if (FSection && FSection->Owner() && FSection->Owner()->EnforceASCII() && ExifText::HasCharAbove128(AValue))
            throw ENotOnlyASCIIError();
        std::string bytes = ExifText::UTF8ToLatin1(AValue);
        bytes.push_back('\0');
        UpdateData(TTiffDataType::tdAscii, static_cast<std::int32_t>(bytes.size()), bytes.data());
    } else if (FDataType == tdUndefined) {
        const std::vector<std::uint8_t> bytes = HexTextToBytes(AValue);
        UpdateData(TTiffDataType::tdUndefined, static_cast<std::int32_t>(bytes.size()), bytes.data());
    } else if (HasWindowsStringData()) {
        std::vector<std::uint8_t> bytes = ExifText::UTF8ToUTF16LE(AValue);
        bytes.push_back(0);
        bytes.push_back(0);
        // The string is stored as BYTE with its two zero terminator bytes counted. For example,
        // "Hi" stores 6 elements.
        UpdateData(TTiffDataType::tdByte, static_cast<std::int32_t>(bytes.size()), bytes.data());
    } else {
        // Convert every item first, so that a bad item leaves the tag as it was.
        const std::vector<std::string> items = ExifText::SplitCommaText(AValue);
        const int size = TiffElementSize(FDataType);
        std::vector<std::uint8_t> bytes(items.size() * static_cast<std::size_t>(size), 0);
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::uint8_t* p = bytes.data() + i * static_cast<std::size_t>(size);
            const std::string& item = items[i];
            switch (FDataType) {
            case tdByte: {
                const std::int64_t v = TextToInt(item);
                // Values outside 0 to 255 throw "Range check error" before anything is written to
                // the tag.
                if (v < 0 || v > 0xFF) ThrowRange();
                *p = static_cast<std::uint8_t>(v);
                break;
            }
            case tdShort: {
                const std::int64_t v = TextToInt(item);
                if (v < 0 || v > 0xFFFF) ThrowRange();
                const auto w = static_cast<std::uint16_t>(v);
                std::memcpy(p, &w, 2);
                break;
            }
            case tdLong: {
                // LONG accepts any 64-bit text and keeps only the low 32 bits. For example, "-1"
                // stores 0xFFFFFFFF and "4294967296" stores 0.
                const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(TextToInt64(item)));
                std::memcpy(p, &v, 4);
                break;
            }
            case tdRational: {
                const TTiffLongWordFraction f = TTiffLongWordFraction::CreateFromString(item);
                std::memcpy(p, &f, 8);
                break;
            }
            case tdSRational: {
                const TTiffLongIntFraction f = TTiffLongIntFraction::CreateFromString(item);
                std::memcpy(p, &f, 8);
                break;
            }
            case tdSByte: {
                // SBYTE and SSHORT keep only the low bits of any 32-bit value. For example, "200"
                // as SBYTE stores 0xC8, which reads back as -56.
                const auto v = static_cast<std::uint8_t>(TextToInt(item));
                *p = v;
                break;
            }
            case tdSShort: {
                const auto v = static_cast<std::uint16_t>(TextToInt(item));
                std::memcpy(p, &v, 2);
                break;
            }
            case tdSLong: case tdIFD: {
                // IFD values are parsed like SLONG, so they must fit in the signed 32-bit range.
                const std::int32_t v = TextToInt(item);
                std::memcpy(p, &v, 4);
                break;
            }
            case tdFloat: {
                const auto v = static_cast<float>(TextToFloat(item));
                std::memcpy(p, &v, 4);
                break;
            }
            case tdDouble: {
                const double v = TextToFloat(item);
                std::memcpy(p, &v, 8);
                break;
            }
            default:
                // Any other type code leaves its elements as the zero bytes the buffer was filled
                // with.
                break;
            }
        }
        // Text that splits into no items, such as a lone blank, leaves zero elements, and a null
        // buffer is passed for it.
        UpdateData(DataType(), static_cast<std::int32_t>(items.size()), bytes.empty() ? nullptr : bytes.data());
    }
    // The cache holds the input exactly as given, not the form ComputeAsString would produce, so "
    // 1, 2" reads back with its spaces.
    FAsStringCache = AValue;
}
