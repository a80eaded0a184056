// Placeholders for the maker-note kinds until the maker-note unit defines them: nothing is detected or parsed.
#include "exif/Exif.h"

namespace {

// A maker-note kind whose name and format answer are fixed when it is built; Create always returns
// null, so no view is ever made from it.
class TPlaceholderMakerNoteClass : public TExifMakerNoteClass {
public:
    TPlaceholderMakerNoteClass(const char* AName, bool AAccepts) : FName(AName), FAccepts(AAccepts) {}
    const char* ClassName() const override { return FName; }
    bool FormatIsOK(TExifTag&) const override { return FAccepts; }
    std::shared_ptr<TExifMakerNote> Create(TExifSection&) const override { return nullptr; }

private:
    const char* FName;
    bool FAccepts;
};

} // namespace

const TExifMakerNoteClass& UnrecognizedMakerNoteClass() {
    // Built once on first call; it reports every tag's format as not OK.
    static const TPlaceholderMakerNoteClass instance("TUnrecognizedMakerNote", false);
    return instance;
}

const TExifMakerNoteClass& HeaderlessMakerNoteClass() {
    // Accepts every tag, but Create still gives null.
    static const TPlaceholderMakerNoteClass instance("THeaderlessMakerNote", true);
    return instance;
}

// An empty list, so no registered kind is tried.
std::vector<const TExifMakerNoteClass*> StandardMakerNoteClasses() { return {}; }
