// libFuzzer entry: load any bytes as an image, walk all six sections and read the text of every tag. The engine
// may refuse the input with one of its own exceptions; anything else (a crash, a sanitizer report, a foreign
// exception escaping) is a finding.

#include <cstddef>
#include <cstdint>

#include "exif/Exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    TUserMemoryStream stream(AData, static_cast<std::int64_t>(ASize));
    TExifData data;
    try {
        if (!data.LoadFromGraphic(stream)) return 0;
        for (TExifSection& section : data)
            for (TExifTag& tag : section) (void)tag.AsString();
    } catch (const EOrvikExifException&) {
    } catch (const EReadError&) {
    } catch (const EStreamError&) {
    } catch (const EListError&) {
    } catch (const EInvalidOperation&) {
    }
    return 0;
}
