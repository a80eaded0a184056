#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

// The engine's exception family. Every engine error derives from std::exception; the messages are part of what
// callers show to users, so they are fixed here and nowhere else.

// What is wrong with damaged data and where ("Exif data ends at byte 1200 of 5000"), carried beside an
// exception's fixed message, which callers match on. Empty when the thrower cannot tell.
class TDamageDetail {
public:
    const std::string& Detail() const noexcept { return FDetail; }

protected:
    TDamageDetail() = default;
    explicit TDamageDetail(std::string ADetail) : FDetail(std::move(ADetail)) {}

private:
    std::string FDetail;
};

// The text to show a user for AError: its damage detail when it has one, else its message.
inline std::string ErrorText(const std::exception& AError) {
    if (const auto* damage = dynamic_cast<const TDamageDetail*>(&AError); damage && !damage->Detail().empty())
        return damage->Detail();
    return AError.what();
}

// Root of the engine's own exceptions.
class EOrvikExifException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EUnsupportedGraphicFormat : public EOrvikExifException {
public:
    EUnsupportedGraphicFormat() : EOrvikExifException("Unsupported graphic format") {}
    explicit EUnsupportedGraphicFormat(const std::string& AMessage) : EOrvikExifException(AMessage) {}
};

class EInvalidJPEGHeader : public EOrvikExifException {
public:
    EInvalidJPEGHeader() : EOrvikExifException("JPEG header is not valid") {}
};

class EInvalidPSDHeader : public EOrvikExifException {
public:
    EInvalidPSDHeader() : EOrvikExifException("Photoshop (PSD) file header is not valid") {}
};

class EInvalidTiffData : public EOrvikExifException {
public:
    EInvalidTiffData() : EOrvikExifException("Invalid TIFF data") {}

protected:
    explicit EInvalidTiffData(const std::string& AMessage) : EOrvikExifException(AMessage) {}
};

class ETagAlreadyExists : public EInvalidTiffData {
public:
    explicit ETagAlreadyExists(int AID)
        : EInvalidTiffData("Tag with ID of \"" + std::to_string(AID) + "\" already exists in section") {}
};

// A TIFF file whose structure cannot be rewritten within bounds (values that overlap, offsets past 4 GiB).
class ETiffRewriteError : public EInvalidTiffData {
public:
    explicit ETiffRewriteError(const std::string& AMessage) : EInvalidTiffData(AMessage) {}
};

class ENotOnlyASCIIError : public EInvalidTiffData {
public:
    ENotOnlyASCIIError() : EInvalidTiffData("Tag may contain only ASCII string data") {}
};

class EInvalidMakerNoteFormat : public EInvalidTiffData {
public:
    EInvalidMakerNoteFormat() : EInvalidTiffData("Invalid MakerNote format") {}
};

class EExifDataPatcherError : public EOrvikExifException {
public:
    using EOrvikExifException::EOrvikExifException;
};

class EIllegalEditOfExifData : public EExifDataPatcherError {
public:
    EIllegalEditOfExifData()
        : EExifDataPatcherError("Illegal attempt to edit the Exif data in such a way that it would change the file "
                                "structure") {}
};

// Stand-ins for the platform errors the engine raises. They are not engine exceptions (callers that catch
// EOrvikExifException alone do not catch them), but all derive from std::exception.

class EReadError : public std::runtime_error, public TDamageDetail {
public:
    EReadError() : std::runtime_error("Stream read error") {}
    explicit EReadError(std::string ADetail)
        : std::runtime_error("Stream read error"), TDamageDetail(std::move(ADetail)) {}
};

class EStreamError : public std::runtime_error {
public:
    EStreamError() : std::runtime_error("Stream is read-only") {}
    explicit EStreamError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

class EListError : public std::runtime_error {
public:
    explicit EListError(std::int64_t AIndex)
        : std::runtime_error("List index out of bounds (" + std::to_string(AIndex) + ")") {}
};

class EInvalidOperation : public std::runtime_error {
public:
    explicit EInvalidOperation(const std::string& AMessage) : std::runtime_error(AMessage) {}
    static EInvalidOperation InvalidHex(const std::string& AText) {
        return EInvalidOperation("Invalid hex string (" + AText + ")");
    }
};

// The system's error number (errno) behind a failed file operation, beside the message, so that callers can
// say what went wrong in their own words; 0 when the failure had no such number.
class TSystemErrorCode {
public:
    int SystemError() const noexcept { return FSystemError; }

protected:
    explicit TSystemErrorCode(int AError) : FSystemError(AError) {}

private:
    int FSystemError = 0;
};

// A file could not be opened (missing, no permission, ...). The message names the file and the reason.
class EFOpenError : public std::runtime_error, public TSystemErrorCode {
public:
    explicit EFOpenError(const std::string& AMessage, int ASystemError = 0)
        : std::runtime_error(AMessage), TSystemErrorCode(ASystemError) {}
};

// The new file a save writes could not be made in its folder (full, read-only, no permission, ...).
class ENewFileError : public EFOpenError {
public:
    using EFOpenError::EFOpenError;
};

// Writing a file failed after it was opened (disk full, rename refused, ...). The original file is unchanged.
class EWriteError : public std::runtime_error, public TSystemErrorCode {
public:
    explicit EWriteError(const std::string& AMessage, int ASystemError = 0)
        : std::runtime_error(AMessage), TSystemErrorCode(ASystemError) {}
};

// The name a new file was to take holds another file with different content, which is kept; the new file is gone.
// NewSize is the new file's size: a name whose file differs in size cannot hold the same bytes.
class ETargetTaken : public EWriteError {
public:
    ETargetTaken(const std::string& AFileName, std::int64_t ANewSize)
        : EWriteError("\"" + AFileName + "\" already exists and holds another file"), NewSize(ANewSize) {}
    std::int64_t NewSize;
};
