/*
 * Decodes the primary image of a HEIF file through libheif into packed 8-bit RGB. Each libheif
 * object is held by a unique_ptr with its own release function, and each call's status goes
 * through Check. A failure at any step therefore throws with libheif's message, while everything
 * allocated so far is freed.
 */
#include "util/preview/HeifPicture.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// A null message falls back to a fixed text.
void Check(const heif_error& AError) {
    if (AError.code != heif_error_Ok)
        throw std::runtime_error(std::string("HEIF: ") + (AError.message ? AError.message : "cannot be decoded"));
}

struct TContextFree {
    void operator()(heif_context* A) const { heif_context_free(A); }
};
struct THandleFree {
    void operator()(heif_image_handle* A) const { heif_image_handle_release(A); }
};
struct TImageFree {
    void operator()(heif_image* A) const { heif_image_release(A); }
};

} // namespace

void DecodeHeifPicture(const std::string& AFileName, int& AWidth, int& AHeight, std::vector<std::uint8_t>& ARGB) {
    const std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
    if (!context)
        throw std::runtime_error("HEIF: out of memory");
    Check(heif_context_read_from_file(context.get(), AFileName.c_str(), nullptr));
    heif_image_handle* handleRaw = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &handleRaw));
    // The handle is wrapped only after the call has succeeded, so it is released when a later step
    // throws.
    const std::unique_ptr<heif_image_handle, THandleFree> handle(handleRaw);
    heif_image* imageRaw = nullptr;
    // The default options apply the transformations (irot, imir, clap).
    Check(heif_decode_image(handle.get(), &imageRaw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr));
    const std::unique_ptr<heif_image, TImageFree> image(imageRaw);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // Each row must hold at least width * 3 bytes, so the row copies below stay inside the plane.
    if (!plane || width <= 0 || height <= 0 || stride < width * 3)
        throw std::runtime_error("HEIF: the picture has no pixels");
    // Rows are copied one at a time because the plane's stride can exceed width * 3; the output
    // has no padding between rows.
    ARGB.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        std::memcpy(ARGB.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3,
                    plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                    static_cast<std::size_t>(width) * 3);
    // The outputs are set only after decoding has fully succeeded.
    AWidth = width;
    AHeight = height;
}
