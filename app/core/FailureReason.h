#pragma once

#include "exif/PositionScan.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <vector>

// Why cleaning a photo failed, kept as what happened rather than as words, so that a row listed before the user
// switches languages says it in the new one. The engine's own (English) words stay in Detail for whatever has no
// words of its own.
enum class TFailureKind : std::uint8_t {
    None,
    Open,          // the photo could not be opened
    NewFile,       // no copy could be made in the output folder
    Write,         // the copy could not be written
    Damaged,       // the photo's structure is broken or cut short
    NotRemovable,  // position data that cannot be taken out
    PositionDoubt, // the copy still shows signs of a position (Signs)
    NotSupported,  // a type that is never cleaned
    NotPhoto,      // no photo or video at all
    Other,
};

struct TFailureReason {
    TFailureKind Kind = TFailureKind::None;
    int SystemError = 0; // errno behind Open, NewFile and Write; 0 when unknown
    QString Detail;      // what and where, in the engine's words (byte positions, box names)
    std::vector<TPositionSign> Signs;
};

// What AError says happened.
TFailureReason FailureReasonOf(const std::exception& AError);
// AReason in the current language; empty for None.
QString FailureText(const TFailureReason& AReason);
// The system's error AError (errno) in the current language; empty for one without words of its own.
QString SystemReasonText(int AError);
// The signs of a position the second look left unexplained, in the current language, one of each kind.
QString PositionSignsDisplayText(const std::vector<TPositionSign>& ASigns);
