#include "clean/containers/Tiff.h"

#include <sys/mman.h>

#include "clean/Places.h"
#include "clean/carriers/ExifGpsDirectory.h"
#include "exif/Exceptions.h"

namespace {

// A file mapped twice: as it is, and privately writable for the cleaner's edits.
class TMappedFile {
public:
    TMappedFile(int AHandle, std::size_t ASize) : FSize(ASize) {
        FOriginal = ::mmap(nullptr, ASize, PROT_READ, MAP_PRIVATE, AHandle, 0);
        FWork = ::mmap(nullptr, ASize, PROT_READ | PROT_WRITE, MAP_PRIVATE, AHandle, 0);
    }
    ~TMappedFile() {
        if (FOriginal != MAP_FAILED)
            ::munmap(FOriginal, FSize);
        if (FWork != MAP_FAILED)
            ::munmap(FWork, FSize);
    }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    bool Valid() const { return FOriginal != MAP_FAILED && FWork != MAP_FAILED; }
    const std::uint8_t* Original() const { return static_cast<const std::uint8_t*>(FOriginal); }
    std::uint8_t* Work() const { return static_cast<std::uint8_t*>(FWork); }

private:
    std::size_t FSize;
    void* FOriginal = MAP_FAILED;
    void* FWork = MAP_FAILED;
};

std::vector<TByteEdit> Clean(const std::uint8_t* AOriginal, std::uint8_t* AWork, std::size_t ASize) {
    if (CleanTiffInPlace(AWork, ASize) != TInPlaceResult::Cleaned)
        throw ELocationNotRemovable(
            "The position could not be removed: the TIFF structure cannot be cleaned without moving its data");
    return DiffAsEdits(AOriginal, AWork, ASize, 0);
}

} // namespace

std::vector<TByteEdit> PlanTiffInPlace(const IFileReader& AFile, const std::vector<std::uint8_t>* AHeld) {
    if (AHeld) {
        std::vector<std::uint8_t> work = *AHeld;
        return Clean(AHeld->data(), work.data(), work.size());
    }
    const auto size = static_cast<std::size_t>(AFile.Size());
    if (const auto* file = dynamic_cast<const TDescriptorFileReader*>(&AFile)) {
        const TMappedFile mapped(file->Handle(), size);
        if (!mapped.Valid())
            throw EReadError();
        return Clean(mapped.Original(), mapped.Work(), size);
    }
    std::vector<std::uint8_t> original(size);
    if (!AFile.ReadAt(0, original.data(), size))
        throw EReadError();
    std::vector<std::uint8_t> work = original;
    return Clean(original.data(), work.data(), size);
}
