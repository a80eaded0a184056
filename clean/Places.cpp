/*
 * Keeps the single table of places that can hold a position, and the texts built from it. Each row
 * gives a place's script name, language key and message phrase. Rows sit in the enum's order so
 * that a place's value indexes its row, and compile-time checks keep it so. Set texts walk the
 * table, so they always come out in table order, whatever order the places were added.
 */
#include "clean/Places.h"

namespace {

constexpr TLocationPlaceRow Table[] = {
    {TLocationPlace::lpExif, "exif", "Text.PlaceExif", "the Exif data"},
    {TLocationPlace::lpXMP, "xmp", "Text.PlaceXMP", "the XMP packet"},
    {TLocationPlace::lpOtherExif, "exif2", "Text.PlaceOtherExif", "a second Exif block"},
    {TLocationPlace::lpOtherXMP, "xmp2", "Text.PlaceOtherXMP", "another XMP packet"},
    {TLocationPlace::lpMakerRecord, "maker", "Text.PlaceMakerRecord", "a maker's record"},
    {TLocationPlace::lpVideo, "video", "Text.PlaceVideo", "the appended video"},
    {TLocationPlace::lpMPF, "mpf", "Text.PlaceMPF", "a secondary image"},
    {TLocationPlace::lpVideoKeys, "video-keys", "Text.PlaceVideoKeys", "the video's location keys"},
    {TLocationPlace::lpVideoXYZ, "video-xyz", "Text.PlaceVideoXYZ", "the video's \xC2\xA9xyz atom"},
    {TLocationPlace::lpVideoLoci, "video-loci", "Text.PlaceVideoLoci", "the video's loci atom"},
    {TLocationPlace::lpVideoTrack, "video-track", "Text.PlaceVideoTrack", "the video's GPS track"},
};

// Rows in enum order, so that a place finds its row by its value; and the set has a bit for each.
constexpr bool RowsInOrder() {
    for (std::size_t k = 0; k < std::size(Table); ++k)
        if (static_cast<std::size_t>(Table[k].Place) != k)
            return false;
    return true;
}
// A row out of order would make LocationPlaceName return another place's name.
static_assert(RowsInOrder(), "one row per place, in the enum's order");
// Include shifts 1u by the place's value, so a 33rd place would overflow the 32-bit set.
static_assert(std::size(Table) <= 32, "TLocationPlaces holds 32 places");

// Walks rows in table order and puts the separator only between texts: {lpExif, lpVideo} with "+"
// gives "exif+video"; an empty set gives "".
template <typename F> std::string Join(TLocationPlaces APlaces, const char* ASeparator, F AText) {
    std::string text;
    for (const TLocationPlaceRow& row : Table)
        if (APlaces.Contains(row.Place)) {
            if (!text.empty())
                text += ASeparator;
            text += AText(row);
        }
    return text;
}

} // namespace

std::span<const TLocationPlaceRow> LocationPlaceTable() {
    return Table;
}

const char* LocationPlaceName(TLocationPlace APlace) {
    const auto k = static_cast<std::size_t>(APlace);
    // A value past the table returns "" instead of reading beyond it.
    return k < std::size(Table) ? Table[k].Name : "";
}

std::string LocationPlacesText(TLocationPlaces APlaces) {
    return Join(APlaces, "+", [](const TLocationPlaceRow& ARow) { return ARow.Name; });
}

std::string LocationPlacesPhrase(TLocationPlaces APlaces) {
    return Join(APlaces, ", ", [](const TLocationPlaceRow& ARow) { return ARow.Phrase; });
}

std::string LocationPlaceNames() {
    std::string text;
    // Lists every row, not a set; ", " goes before every name but the first.
    for (const TLocationPlaceRow& row : Table)
        text += (text.empty() ? "" : ", ") + std::string(row.Name);
    return text;
}
