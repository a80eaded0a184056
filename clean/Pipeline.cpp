#include "clean/Pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/Mpf.h"
#include "clean/carriers/Xmp.h"
#include "clean/containers/Cr3.h"
#include "clean/containers/Jpeg.h"
#include "clean/containers/JpegSegments.h"
#include "clean/containers/Png.h"
#include "clean/containers/Tiff.h"
#include "clean/containers/Video.h"
#include "clean/containers/Webp.h"
#include "exif/BaseUtils.h"
#include "exif/Exif.h"
#include "exif/ExifJpegSave.h"

void (*CleanCopyWrittenHook)(const std::string& ATemporaryFile) = nullptr;

TSurvey::TSurvey() = default;
TSurvey::~TSurvey() = default;
TSurvey::TSurvey(TSurvey&&) noexcept = default;
TSurvey& TSurvey::operator=(TSurvey&&) noexcept = default;

namespace {

// The head of a photo held in memory is at most this large; anything larger is read by the engine from the file,
// so that memory stays bounded whatever comes in.
constexpr std::uint64_t InMemoryLimit = std::uint64_t{32} * 1024 * 1024;
// One read holds the segments of most JPEG photos; the walk reads on (doubling) only when they go further. A file
// walked box by box or chunk by chunk reads only what its walk reaches: its first read tells the type alone.
constexpr std::uint64_t HeadFirstRead = 64 * 1024;

// Makes the first AWant bytes of AFile available in ABuffer, which holds the first AHave already.
void ReadMore(const IFileReader& AFile, std::vector<std::uint8_t>& ABuffer, std::uint64_t AHave, std::uint64_t AWant) {
    ABuffer.resize(static_cast<std::size_t>(AWant));
    if (AWant > AHave && !AFile.ReadAt(AHave, ABuffer.data() + AHave, static_cast<std::size_t>(AWant - AHave)))
        throw EReadError();
}

bool IsChunked(TContainerKind AKind) {
    return AKind == TContainerKind::Webp || AKind == TContainerKind::Png || AKind == TContainerKind::Cr3;
}

bool IsTiffHeader(const std::vector<std::uint8_t>& AHead) {
    return AHead.size() >= 4 && ((AHead[0] == 'I' && AHead[1] == 'I' && AHead[2] == 42 && AHead[3] == 0) ||
                                 (AHead[0] == 'M' && AHead[1] == 'M' && AHead[2] == 0 && AHead[3] == 42));
}

// The first read of AFile into ASurvey's head, which tells the file's type.
void ReadFirst(const IFileReader& AFile, TSurvey& ASurvey) {
    ReadMore(AFile, ASurvey.Head, 0, std::min<std::uint64_t>(AFile.Size(), SniffHeadSize));
    ASurvey.Type = SniffFileType(ASurvey.Head.data(), ASurvey.Head.size());
}

// Reads on from the first read: the head of AFile into ASurvey, for a JPEG up to its image data, for a file walked
// box by box or chunk by chunk nothing more, for anything else the whole file when it is small enough.
void ReadHead(const IFileReader& AFile, TSurvey& ASurvey) {
    const std::uint64_t size = AFile.Size();
    std::vector<std::uint8_t>& head = ASurvey.Head;
    const std::uint64_t have = head.size();
    if (have >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        TJpegWalk walk;
        if (!ReadJpegHead(AFile, 0, size, HeadFirstRead, InMemoryLimit, head, walk)) {
            head.clear();
            return; // not held: the engine reads it, as any other file
        }
        ASurvey.Container = TContainerKind::Jpeg;
        ASurvey.HeadHeld = true;
        ASurvey.HeadSize = walk.End == TJpegWalk::TEnd::ImageData ? walk.ImageStart : head.size();
        head.resize(static_cast<std::size_t>(ASurvey.HeadSize));
        if (ASurvey.HeadSize < size) {
            head.push_back(0xFF);
            head.push_back(0xD9);
        }
        head.shrink_to_fit();
        return;
    }
    const bool heif = ASurvey.Type && (ASurvey.Type->Name == "HEIC" || ASurvey.Type->Name == "AVIF");
    const TContainerKind walked = heif                               ? TContainerKind::Heif
                                  : IsBoxVideoType(ASurvey.Type)     ? TContainerKind::Video
                                  : IsPng(head.data(), head.size())  ? TContainerKind::Png
                                  : IsWebp(head.data(), head.size()) ? TContainerKind::Webp
                                  : IsCr3(head.data(), head.size())  ? TContainerKind::Cr3
                                                                     : TContainerKind::Engine;
    if (walked != TContainerKind::Engine) {
        // Walked box by box or chunk by chunk from the file: only the carriers (and a video's position samples)
        // are read, never the image data. The first read serves the walk where it reaches, then goes.
        ASurvey.Container = walked;
        return;
    }
    ASurvey.Container = IsTiffHeader(head) ? TContainerKind::Tiff : TContainerKind::Engine;
    // A TIFF is read where its directories point: its strips are most of it, and listing it must not read them.
    if (ASurvey.Container == TContainerKind::Tiff || size > InMemoryLimit) {
        head.clear();
        return;
    }
    ReadMore(AFile, head, have, size);
    ASurvey.HeadSize = size;
    ASurvey.HeadHeld = true;
}

// The places of a file the engine reads whole (a TIFF, a PSD): its Exif data, GPS directories that hang off any
// directory of a TIFF chain, and an XMP packet in tag 0x02BC.
void SurveyExifFile(TSurvey& ASurvey, TStream& AFile) {
    TExifData& exif = *ASurvey.Exif;
    if (exif.GetSection(TExifSectionKind::esGPS).Count() > 0) {
        ASurvey.Findings.Places.Include(TLocationPlace::lpExif);
    } else {
        AFile.SetPosition(0);
        if (TiffHoldsGPSDirectory(AFile))
            ASurvey.Findings.Places.Include(TLocationPlace::lpOtherExif);
    }
    if (const TExifTag* tag = exif.GetSection(TExifSectionKind::esGeneral).Find(ExifTag::XMP); tag && tag->DataBytes())
        if (XMPHasLocation(std::string_view(reinterpret_cast<const char*>(tag->DataBytes()),
                                            static_cast<std::size_t>(tag->DataSize())),
                           &ASurvey.Findings.XMPLatitude, &ASurvey.Findings.XMPLongitude))
            ASurvey.Findings.Places.Include(TLocationPlace::lpOtherXMP);
}

void SortEdits(std::vector<TByteEdit>& AEdits) {
    std::stable_sort(AEdits.begin(), AEdits.end(),
                     [](const TByteEdit& A, const TByteEdit& B) { return A.Offset < B.Offset; });
}

// The plan of a JPEG: its head's carriers, then what follows the image.
void PlanJpeg(const TSurvey& ASurvey, TCleanPlan& APlan) {
    const TAppendedFindings& appended = ASurvey.Appended;
    if (!appended.Damage.empty())
        throw ELocationNotRemovable("The position could not be removed: " + appended.Damage);
    TJpegHeadPlan head;
    if (!ASurvey.HeadPlaces.Empty())
        head = PlanJpegHead(ASurvey.Head.data(), static_cast<std::size_t>(ASurvey.HeadSize));
    if (head.Findings.Places.Empty() && appended.Edits.empty())
        return;
    APlan.Needed = true;
    if (!head.Rebuilt) {
        APlan.Edits = std::move(head.Edits);
        APlan.Edits.insert(APlan.Edits.end(), appended.Edits.begin(), appended.Edits.end());
        SortEdits(APlan.Edits);
        return;
    }
    // A rebuilt segment moved everything after it: the MPF index follows, and so do the appended edits.
    const std::int64_t shift = static_cast<std::int64_t>(head.Head.size()) - static_cast<std::int64_t>(ASurvey.HeadSize);
    FixMPFOffsets(appended, head.Head.data(), head.Head.size(), shift);
    APlan.Rebuilt = true;
    APlan.OldHeadSize = ASurvey.HeadSize;
    APlan.CopySize = static_cast<std::uint64_t>(static_cast<std::int64_t>(ASurvey.FileSize) + shift);
    APlan.Edits = appended.Edits;
    for (TByteEdit& edit : APlan.Edits)
        edit.Offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(edit.Offset) + shift);
    // Appended data the head reaches into (a file without image data is all head) is edited there too.
    ApplyByteEdits(APlan.Edits, 0, head.Head.data(), head.Head.size());
    APlan.Head = std::move(head.Head);
}

// A HEIF file is cleaned where its items stand, and refused when anything that may hold a position cannot be.
void PlanHeif(const TSurvey& ASurvey, TCleanPlan& APlan) {
    if (!ASurvey.Heif.Damage.empty())
        throw ELocationNotRemovable("The position could not be removed: " + ASurvey.Heif.Damage);
    if (ASurvey.Findings.Places.Empty())
        return;
    APlan.Needed = true;
    APlan.Edits = ASurvey.Heif.Edits;
}

// The engine's reading of an Exif block found by a walk, for the position's texts; the places come from the walk,
// so a block the engine cannot read only leaves the texts empty.
void LoadPositionTexts(const std::vector<std::uint8_t>& ATiff, TSurvey& ASurvey) {
    if (ATiff.empty())
        return;
    try {
        TUserMemoryStream tiff(ATiff.data(), static_cast<std::int64_t>(ATiff.size()));
        ASurvey.Exif->LoadFromGraphic(tiff);
    } catch (const std::exception&) {
        ASurvey.Exif = std::make_unique<TExifData>();
    }
}

// The places of a HEIF file, with the engine's reading of its first Exif item for the position texts (ATexts).
void SurveyHeifFile(const IFileReader& AFile, TSurvey& ASurvey, bool ATexts) {
    ASurvey.Heif = SurveyHeif(AFile);
    THeifFindings& heif = ASurvey.Heif;
    ASurvey.Findings.Places = heif.Places;
    ASurvey.Findings.XMPLatitude = heif.XMPLatitude;
    ASurvey.Findings.XMPLongitude = heif.XMPLongitude;
    ASurvey.Appended.Position = heif.VideoPosition;
    ASurvey.Appended.Videos = heif.Videos;
    for (const auto& [begin, end] : heif.ExifRanges)
        ASurvey.Findings.ExifBlocks.emplace_back(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    ASurvey.HeadPlaces = heif.Places;
    if (ATexts)
        LoadPositionTexts(heif.ExifTiff, ASurvey);
    heif.ExifTiff.clear();
    heif.ExifTiff.shrink_to_fit();
}

// A file walked box by box or chunk by chunk.
void SurveyWalked(const IFileReader& AFile, TSurvey& ASurvey, bool ATexts) {
    if (ASurvey.Container == TContainerKind::Heif)
        return SurveyHeifFile(AFile, ASurvey, ATexts);
    if (ASurvey.Container == TContainerKind::Video) {
        ASurvey.Appended = SurveyVideoFile(AFile);
        ASurvey.Findings.Places = ASurvey.HeadPlaces = ASurvey.Appended.Places;
        return;
    }
    ASurvey.Chunks = ASurvey.Container == TContainerKind::Png    ? SurveyPng(AFile)
                     : ASurvey.Container == TContainerKind::Webp ? SurveyWebp(AFile)
                                                                 : SurveyCr3(AFile);
    ASurvey.Findings = ASurvey.Chunks.Findings;
    ASurvey.HeadPlaces = ASurvey.Findings.Places;
    if (ATexts)
        LoadPositionTexts(ASurvey.Chunks.ExifTiff, ASurvey);
}

// A video is cleaned where it stands or not at all.
void PlanVideo(const TSurvey& ASurvey, TCleanPlan& APlan) {
    if (!ASurvey.Appended.Damage.empty())
        throw ELocationNotRemovable("The position could not be removed: " + ASurvey.Appended.Damage);
    APlan.Needed = !ASurvey.Appended.Edits.empty();
    APlan.Edits = ASurvey.Appended.Edits;
}

// A chunked file: carriers edited where they stand; chunks that change their length (PNG) make everything up to
// the last of them a new head.
void PlanChunked(const TSurvey& ASurvey, const IFileReader& AFile, TCleanPlan& APlan) {
    if (ASurvey.Findings.Places.Empty() && ASurvey.Chunks.Damage.empty())
        return;
    TChunkPlan chunks = PlanChunks(ASurvey.Chunks, AFile);
    APlan.Needed = true;
    if (chunks.Replacements.empty()) {
        APlan.Edits = std::move(chunks.Edits);
        SortEdits(APlan.Edits);
        return;
    }
    const TChunkReplacement& last = chunks.Replacements.back();
    const std::uint64_t end = last.At + last.Size;
    if (end > InMemoryLimit)
        throw ELocationNotRemovable("The position could not be removed: a chunk to rewrite lies too far into the file");
    std::vector<std::uint8_t> original(static_cast<std::size_t>(end));
    if (!AFile.ReadAt(0, original.data(), original.size()))
        throw EReadError();
    ApplyByteEdits(chunks.Edits, 0, original.data(), original.size());
    std::vector<std::uint8_t>& head = APlan.Head;
    std::uint64_t at = 0;
    for (const TChunkReplacement& part : chunks.Replacements) {
        head.insert(head.end(), original.begin() + static_cast<std::ptrdiff_t>(at),
                    original.begin() + static_cast<std::ptrdiff_t>(part.At));
        head.insert(head.end(), part.Bytes.begin(), part.Bytes.end());
        at = part.At + part.Size;
    }
    const std::int64_t shift = static_cast<std::int64_t>(head.size()) - static_cast<std::int64_t>(end);
    APlan.Rebuilt = true;
    APlan.OldHeadSize = end;
    APlan.CopySize = static_cast<std::uint64_t>(static_cast<std::int64_t>(ASurvey.FileSize) + shift);
    for (TByteEdit& edit : chunks.Edits)
        if (edit.Offset >= end) {
            edit.Offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(edit.Offset) + shift);
            APlan.Edits.push_back(std::move(edit));
        }
    SortEdits(APlan.Edits);
}

// A TIFF is cleaned where it stands or refused; any other file is rewritten by the engine.
void PlanExifFile(const TSurvey& ASurvey, const IFileReader& AFile, TCleanPlan& APlan) {
    if (ASurvey.Findings.Places.Empty())
        return;
    APlan.Needed = true;
    // A TIFF's strips, tiles and maker notes never move: cleaned in place or refused.
    if (ASurvey.Container == TContainerKind::Tiff) {
        APlan.Edits = PlanTiffInPlace(AFile);
        return;
    }
    if (!ASurvey.HeadHeld) {
        APlan.EngineFromFile = true;
        return;
    }
    const std::vector<std::uint8_t>& original = ASurvey.Head;
    TMemoryStream image;
    image.WriteBuffer(original.data(), static_cast<std::int64_t>(original.size()));
    image.SetPosition(0);
    TExifData exif;
    exif.LoadFromGraphic(image);
    RemoveExifLocation(exif);
    exif.SaveToGraphic(image);
    APlan.Rebuilt = true;
    APlan.OldHeadSize = AFile.Size();
    APlan.Head.assign(image.Memory(), image.Memory() + image.Size());
    APlan.CopySize = APlan.Head.size();
}

// The copy as the plan has it, into AOut (positioned at 0): the file by the kernel, then the edits. When the copy
// shares the file's blocks (a clone), AWritten gets every range written over the clone; else it stays empty.
bool WritePlan(const TCleanPlan& APlan, const TPhotoFile& ASource, TStream& AOut, TByteRanges& AWritten) {
    const auto size = static_cast<std::int64_t>(ASource.Size());
    bool shared = false;
    if (APlan.Rebuilt) {
        AOut.WriteBuffer(APlan.Head.data(), static_cast<std::int64_t>(APlan.Head.size()));
        const auto from = static_cast<std::int64_t>(APlan.OldHeadSize);
        CopyFromFile(ASource.Handle(), from, size - from, AOut);
    } else {
        shared = CopyFromFile(ASource.Handle(), 0, size, AOut);
    }
    if (!shared) {
        for (const TByteEdit& edit : APlan.Edits) {
            AOut.SetPosition(static_cast<std::int64_t>(edit.Offset));
            AOut.WriteBuffer(edit.Bytes.data(), static_cast<std::int64_t>(edit.Bytes.size()));
        }
        return false;
    }
    // A clone's pages are on the disk only: a write of part of one has the file system read the rest first, and
    // wait for it. Whole pages, made from the photo's (in memory) with the edits on them, are written instead.
    constexpr std::uint64_t Page = 4096;
    const std::uint64_t fileSize = ASource.Size();
    std::vector<std::uint8_t> pages;
    for (std::size_t i = 0; i < APlan.Edits.size();) {
        const std::uint64_t from = APlan.Edits[i].Offset / Page * Page;
        std::uint64_t to = from, editsEnd = from;
        // The edits whose pages touch or follow one another go in one write.
        for (; i < APlan.Edits.size() && APlan.Edits[i].Offset / Page * Page <= to; ++i) {
            const TByteEdit& edit = APlan.Edits[i];
            editsEnd = std::max(editsEnd, edit.Offset + edit.Bytes.size());
            to = std::max(to, std::min(std::max(fileSize, editsEnd), (editsEnd + Page - 1) / Page * Page));
        }
        if (to <= from)
            continue;
        pages.assign(static_cast<std::size_t>(to - from), 0);
        const std::uint64_t have = std::min(to, std::max(fileSize, from)) - from;
        if (!ASource.Reader().ReadAt(from, pages.data(), static_cast<std::size_t>(have)))
            throw EReadError();
        ApplyByteEdits(APlan.Edits, from, pages.data(), pages.size());
        AOut.SetPosition(static_cast<std::int64_t>(from));
        AOut.WriteBuffer(pages.data(), static_cast<std::int64_t>(pages.size()));
        AWritten.emplace_back(from, to);
    }
    return true;
}

// Whether the open file AFile still is as fstat found it when it was opened: same size, and neither its data nor
// its inode touched since (a write moves both times).
bool Unchanged(const TPhotoFile& AFile) {
    struct stat now {};
    const struct stat& then = AFile.Info();
    return ::fstat(AFile.Handle(), &now) == 0 && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

} // namespace

TSurvey SurveyPhoto(const IFileReader& AFile, bool ACleanableOnly, bool ATexts) {
    TSurvey survey;
    survey.FileSize = AFile.Size();
    survey.Exif = std::make_unique<TExifData>();
    ReadFirst(AFile, survey);
    // Nothing more is read of a file of another type.
    if (ACleanableOnly && (!survey.Type || !survey.Type->Cleanable)) {
        survey.Head.clear();
        return survey;
    }
    ReadHead(AFile, survey);
    if (survey.Container == TContainerKind::Heif || survey.Container == TContainerKind::Video ||
        IsChunked(survey.Container)) {
        SurveyWalked(THeadFileReader(AFile, survey.Head), survey, ATexts);
        survey.Head.clear();
        survey.Head.shrink_to_fit();
        return survey;
    }
    if (survey.Container == TContainerKind::Jpeg) {
        const std::uint8_t* head = survey.Head.data();
        const auto headSize = static_cast<std::size_t>(survey.HeadSize);
        TUserMemoryStream image(head, static_cast<std::int64_t>(survey.Head.size()));
        survey.Exif->LoadFromGraphic(image);
        survey.Findings = FindLocationData(head, headSize);
        survey.HeadPlaces = survey.Findings.Places;
        survey.Appended = SurveyAppendedData(head, headSize, AFile);
        survey.Findings.Places.Include(survey.Appended.Places);
        return survey;
    }
    if (survey.HeadHeld) {
        TUserMemoryStream image(survey.Head.data(), static_cast<std::int64_t>(survey.Head.size()));
        survey.Exif->LoadFromGraphic(image);
        SurveyExifFile(survey, image);
    } else {
        TReaderStream file(AFile);
        survey.Exif->LoadFromGraphic(file);
        SurveyExifFile(survey, file);
    }
    if (survey.Container == TContainerKind::Tiff) {
        // The XMP of tag 0x02BC as the in-place cleaner reads it, whatever type the engine gives it.
        if (TiffXmpHoldsPosition(AFile))
            survey.Findings.Places.Include(TLocationPlace::lpOtherXMP);
        // The readers walked the whole structure: the second look need not read all of it again.
        survey.Findings.ExifBlocks.emplace_back(0, static_cast<std::size_t>(survey.FileSize));
    }
    survey.HeadPlaces = survey.Findings.Places;
    return survey;
}

TCleanPlan PlanClean(TSurvey& ASurvey, const IFileReader& AFile) {
    TCleanPlan plan;
    plan.CopySize = ASurvey.FileSize;
    if (ASurvey.Container == TContainerKind::Jpeg)
        PlanJpeg(ASurvey, plan);
    else if (ASurvey.Container == TContainerKind::Heif)
        PlanHeif(ASurvey, plan);
    else if (ASurvey.Container == TContainerKind::Video)
        PlanVideo(ASurvey, plan);
    else if (IsChunked(ASurvey.Container))
        PlanChunked(ASurvey, AFile, plan);
    else
        PlanExifFile(ASurvey, AFile, plan);
    return plan;
}

std::vector<std::uint8_t> ApplyPlan(const TCleanPlan& APlan, const IFileReader& AFile) {
    if (APlan.EngineFromFile)
        throw ELocationNotRemovable("The file is too large to be cleaned in memory");
    const std::uint64_t from = APlan.Rebuilt ? APlan.OldHeadSize : 0;
    std::vector<std::uint8_t> copy = APlan.Head;
    if (!APlan.Rebuilt)
        copy.clear();
    const std::size_t at = copy.size();
    copy.resize(at + static_cast<std::size_t>(AFile.Size() - from));
    if (!AFile.ReadAt(from, copy.data() + at, copy.size() - at))
        throw EReadError();
    ApplyByteEdits(APlan.Edits, 0, copy.data(), copy.size());
    return copy;
}

std::vector<TPositionSign> UnexplainedPositionSigns(const IFileReader& AFile, const TSurvey& ASurvey,
                                                    const std::vector<std::uint64_t>& ANeutralised) {
    const std::vector<TPositionSign> signs =
        AFile.Data() ? ScanPositionSigns(AFile.Data(), static_cast<std::size_t>(AFile.Size()))
                     : ScanPositionSigns(AFile.Size(), [&AFile](std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
                           return AFile.ReadAt(AOffset, ABuffer, ACount);
                       });
    if (signs.empty())
        return signs;
    TPositionAccount account;
    for (const auto& [begin, end] : ASurvey.Findings.ExifBlocks)
        account.ReadClean.emplace_back(begin, end);
    account.Videos = ASurvey.Appended.Videos;
    account.Neutralised = ANeutralised;
    return UnexplainedSigns(signs, account);
}

void VerifyCleanCopy(const IFileReader& ACopy, std::int64_t AExpectedSize,
                     const std::vector<std::uint64_t>& ANeutralised) {
    const std::string prefix = "The position could not be removed: ";
    // The survey and the second look read the same few places: each is read from the copy once.
    const TPagedFileReader copy(ACopy);
    TSurvey survey;
    try {
        survey = SurveyPhoto(copy, false, false);
    } catch (const std::exception& e) {
        throw ELocationNotRemovable(prefix + "the copy cannot be read (" + ErrorText(e) + ")");
    }
    if (!survey.Findings.Places.Empty())
        throw ELocationNotRemovable(prefix + "the copy still holds position data in " +
                                    LocationPlacesPhrase(survey.Findings.Places));
    for (const std::string* damage : {&survey.Appended.Damage, &survey.Heif.Damage, &survey.Chunks.Damage})
        if (!damage->empty())
            throw ELocationNotRemovable(prefix + "the copy cannot be read (" + *damage + ")");
    // Every edit keeps its carrier's length: a copy of another size is not the one planned.
    if (AExpectedSize >= 0 && static_cast<std::int64_t>(ACopy.Size()) != AExpectedSize)
        throw ELocationNotRemovable(prefix + "the copy has " + std::to_string(ACopy.Size()) + " bytes, not " +
                                    std::to_string(AExpectedSize));
    std::vector<TPositionSign> left = UnexplainedPositionSigns(copy, survey, ANeutralised);
    if (!left.empty())
        throw EPositionDoubt(std::move(left));
}

void WriteCleanCopy(const std::string& ASource, const std::string& ATarget, bool AKeepOther,
                    TSurveyedPhoto* ASurveyed) {
    const bool surveyed = ASurveyed && ASurveyed->File;
    const std::unique_ptr<TPhotoFile> opened =
        surveyed ? std::move(ASurveyed->File) : std::make_unique<TPhotoFile>(ASource);
    const TPhotoFile& source = *opened;
    const struct stat& info = source.Info();
    struct stat targetInfo {};
    const bool inPlace = ::stat(ATarget.c_str(), &targetInfo) == 0 && targetInfo.st_dev == info.st_dev &&
                         targetInfo.st_ino == info.st_ino;
    TSurvey survey = surveyed ? std::move(ASurveyed->Survey) : SurveyPhoto(source.Reader(), true);
    // Only a type whose every place of position data is known may come out as a clean copy.
    if (!survey.Type || !survey.Type->Cleanable)
        throw EUnsupportedGraphicFormat(survey.Type ? "Not supported: position not checked" : "Not a photo or video");
    const TCleanPlan plan = PlanClean(survey, source.Reader());
    survey = TSurvey(); // the head is not needed any more
    if (!plan.Needed && inPlace)
        return; // a copy onto itself changes nothing

    TFileReplaceOptions options;
    // A copy of a photo that stays where it is need not wait for the disk, as a file copy does not; the photo
    // itself, cleaned in place, exists nowhere else.
    options.Durable = inPlace;
    options.KeepOther = AKeepOther && !inPlace;
    // The copy keeps the photo's modification time, as a file copy does where the program comes from.
    options.ModificationTime = info.st_mtim;
    const std::int64_t expectedSize = plan.EngineFromFile ? -1 : static_cast<std::int64_t>(plan.CopySize);
    // Where the clean wrote "free" over a location atom's type: the second look knows those atoms are gone.
    std::vector<std::uint64_t> neutralised;
    for (const TByteEdit& edit : plan.Edits)
        if (edit.Bytes.size() == 4 && std::memcmp(edit.Bytes.data(), "free", 4) == 0)
            neutralised.push_back(edit.Offset);
    // Set by the write: the copy is a clone of the photo outside these ranges.
    bool shared = false;
    TByteRanges written;
    options.Verify = [expectedSize, &neutralised, &shared, &written, &source](const std::string& AName, int AHandle) {
        if (CleanCopyWrittenHook)
            CleanCopyWrittenHook(AName);
        struct stat info {};
        if (::fstat(AHandle, &info) != 0)
            throw ELocationNotRemovable("The position could not be removed: the copy cannot be read");
        // Read through the descriptor a piece at a time: a video's frames are never read, and mapping a photo
        // whole costs a virtual machine more in page tables than the reads copy.
        const TDescriptorFileReader copy(AHandle, static_cast<std::uint64_t>(info.st_size));
        if (shared) {
            // A clone's own pages are not in memory yet, the photo's are: what was not written since is read from
            // the photo, which holds the same bytes as long as it did not change since it was opened.
            try {
                VerifyCleanCopy(TSharedCopyReader(copy, source.Reader(), written), expectedSize, neutralised);
            } catch (const std::exception&) {
                if (Unchanged(source))
                    throw;
                VerifyCleanCopy(copy, expectedSize, neutralised);
                return;
            }
            if (Unchanged(source))
                return;
        }
        VerifyCleanCopy(copy, expectedSize, neutralised);
    };
    if (plan.EngineFromFile) {
        TExifData exif;
        {
            TReaderStream file(source.Reader());
            exif.LoadFromGraphic(file);
        }
        RemoveExifLocation(exif);
        exif.SaveToGraphic(ASource, ATarget, options);
        return;
    }
    ReplaceFileAtomically(
        ATarget,
        [&](TStream& AOut) {
            written.clear();
            shared = WritePlan(plan, source, AOut, written);
        },
        options);
}

bool RemoveAllLocationData(TMemoryStream& AImage) {
    const TMemoryFileReader file(AImage.Memory(), static_cast<std::size_t>(AImage.Size()));
    TSurvey survey = SurveyPhoto(file);
    const TCleanPlan plan = PlanClean(survey, file);
    if (!plan.Needed)
        return false;
    const std::vector<std::uint8_t> copy = ApplyPlan(plan, file);
    AImage.SetSize(static_cast<std::int64_t>(copy.size()));
    std::memcpy(AImage.Memory(), copy.data(), copy.size());
    AImage.SetPosition(0);
    return true;
}
