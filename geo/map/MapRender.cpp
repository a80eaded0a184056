/*
 * Draws a Web Mercator map into a QImage in a fixed order: sea fill, then land rings and border
 * lines from the outline band chosen for the zoom, then place labels, scale bar and credit, and
 * the marker last so nothing covers it. TView converts world units to pixels and gives the view's
 * extent, which ForEachVisibleTile uses to visit only the tiles under the image, including
 * repeated copies of the world at low zoom. Outlines are clipped to a small margin around the
 * image before they reach the painter. Labels are placed greedily, best place first, against a
 * growing list of occupied rectangles that starts with the credit, the scale bar and the marker.
 */
#include "geo/map/MapRender.h"

#include "geo/GeoData.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLineF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace geo {

using namespace format;

namespace {

constexpr double World = double(WorldSize);

// A map view: the centre in world units, Scale in pixels per world unit, and the image's extent in
// world units. Y grows downward, so Y0 is the top edge and Y1 the bottom edge.
struct TView {
    double Cx, Cy, Scale;
    int W, H;
    double X0, X1, Y0, Y1; // the image's extent in world units

    // At zoom z the whole world is 2^(z+8) pixels wide. For example, at zoom 1 a 512-pixel-wide
    // image spans exactly one world width, so X1 - X0 equals World.
    TView(double ALat, double ALon, int AZoom, int AW, int AH)
        : Cx(ProjectX(ALon)), Cy(ProjectY(ALat)), Scale(std::ldexp(1.0, AZoom + 8) / World), W(AW), H(AH),
          X0(Cx - AW / 2.0 / Scale), X1(Cx + AW / 2.0 / Scale), Y0(Cy - AH / 2.0 / Scale), Y1(Cy + AH / 2.0 / Scale) {}

    QPointF ToPixel(double AX, double AY) const { return {(AX - Cx) * Scale + W / 2.0, (AY - Cy) * Scale + H / 2.0}; }
    // AOffset moves the point into another copy of the world, for example by -World for the copy
    // to the left.
    QPointF ToPixel(const TPoint& P, double AOffset) const { return ToPixel(P.X + AOffset, P.Y); }
};

// Calls AVisit(tile index, x offset of the world copy) for every tile of the band that the view touches; at low
// zoom the view spans more than one copy of the world.
template <typename F> void ForEachVisibleTile(const TView& AView, const TOutlineBand& ABand, F AVisit) {
    const int tiles = ABand.Tiles;
    const double tile = World / tiles;
    // Latitude does not wrap. A view lying wholly above or below the world touches no tile.
    if (AView.Y1 < 0 || AView.Y0 > World) return;
    const int ty0 = std::clamp(int(std::floor(AView.Y0 / tile)), 0, tiles - 1);
    const int ty1 = std::clamp(int(std::floor(AView.Y1 / tile)), 0, tiles - 1);
    // Each k is one copy of the world. For example, X0 = -0.3W and X1 = 1.2W give k = -1, 0 and 1.
    // For k = -1 the local range is 0.7W to W.
    for (double k = std::floor(AView.X0 / World); k <= std::floor(AView.X1 / World); ++k) {
        const double offset = k * World;
        const double lx0 = std::max(0.0, AView.X0 - offset), lx1 = std::min(World, AView.X1 - offset);
        if (lx0 > lx1) continue;
        // A local edge at exactly World gives floor(World / tile) == tiles, so the clamp folds it
        // into the last tile.
        const int tx0 = std::clamp(int(std::floor(lx0 / tile)), 0, tiles - 1);
        const int tx1 = std::clamp(int(std::floor(lx1 / tile)), 0, tiles - 1);
        for (int ty = ty0; ty <= ty1; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx) AVisit(std::size_t(ty) * std::size_t(tiles) + std::size_t(tx), offset);
    }
}

// Sutherland-Hodgman against the image rectangle grown by a margin: keeps the painter's coordinates small at
// high zoom, where a ring may reach millions of pixels beyond the image.
void ClipRing(std::vector<QPointF>& ARing, std::vector<QPointF>& AScratch, const QRectF& ARect) {
    // Each pass keeps the part of the ring on the inner side of one edge. Once a pass leaves
    // nothing, the remaining passes are skipped.
    for (int edge = 0; edge < 4 && !ARing.empty(); ++edge) {
        const auto inside = [&](const QPointF& P) {
            switch (edge) {
            case 0: return P.x() >= ARect.left();
            case 1: return P.x() <= ARect.right();
            case 2: return P.y() >= ARect.top();
            default: return P.y() <= ARect.bottom();
            }
        };
        // cut is only called when prev and cur lie on different sides of the edge, so the divisor
        // is never zero.
        const auto cut = [&](const QPointF& A, const QPointF& B) {
            if (edge < 2) {
                const double v = edge == 0 ? ARect.left() : ARect.right();
                return QPointF(v, A.y() + (v - A.x()) / (B.x() - A.x()) * (B.y() - A.y()));
            }
            const double v = edge == 2 ? ARect.top() : ARect.bottom();
            return QPointF(A.x() + (v - A.y()) / (B.y() - A.y()) * (B.x() - A.x()), v);
        };
        // AScratch is reused from call to call, so the vectors keep their capacity instead of
        // allocating for every ring.
        AScratch.clear();
        // Starting with the last point treats the ring as closed, so the segment from the last
        // point back to the first is also clipped.
        QPointF prev = ARing.back();
        bool prevIn = inside(prev);
        for (const QPointF& cur : ARing) {
            const bool curIn = inside(cur);
            if (curIn != prevIn) AScratch.push_back(cut(prev, cur));
            if (curIn) AScratch.push_back(cur);
            prev = cur;
            prevIn = curIn;
        }
        ARing.swap(AScratch);
    }
}

// Liang-Barsky: the part of segment A-B inside ARect, or false.
bool ClipSegment(QPointF& A, QPointF& B, const QRectF& ARect) {
    const double dx = B.x() - A.x(), dy = B.y() - A.y();
    // p[k] and q[k] describe the left, right, top and bottom edges in turn. t0 is the latest
    // entering parameter and t1 the earliest leaving one.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {A.x() - ARect.left(), ARect.right() - A.x(), A.y() - ARect.top(), ARect.bottom() - A.y()};
    double t0 = 0, t1 = 1;
    for (int k = 0; k < 4; ++k) {
        // A segment parallel to an edge is either wholly outside that edge (q < 0) or that edge
        // cannot cut it.
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    // A is overwritten before B is computed, so the original start is kept in a.
    const QPointF a = A;
    A = {a.x() + t0 * dx, a.y() + t0 * dy};
    B = {a.x() + t1 * dx, a.y() + t1 * dy};
    return true;
}

void DrawOutlines(QPainter& APainter, const TView& AView, const TOutlineBand& ABand, int AZoom) {
    // The 4-pixel margin keeps cut edges and line ends outside the visible area, so antialiasing
    // and round caps do not show where they were clipped.
    const QRectF clip(-4, -4, AView.W + 8, AView.H + 8);
    QPainterPath land;
    land.setFillRule(Qt::OddEvenFill);
    QPainterPath borders;
    std::vector<QPointF> ring, scratch;
    ForEachVisibleTile(AView, ABand, [&](std::size_t ATile, double AOffset) {
        // FillTileStart[t] to FillTileStart[t + 1] is the range of ring indices of tile t.
        // FillRingStart[r] to FillRingStart[r + 1] is the range of point indices of ring r.
        for (std::uint32_t r = ABand.FillTileStart[ATile]; r < ABand.FillTileStart[ATile + 1]; ++r) {
            ring.clear();
            for (std::uint32_t i = ABand.FillRingStart[r]; i < ABand.FillRingStart[r + 1]; ++i)
                ring.push_back(AView.ToPixel(ABand.FillPoints[i], AOffset));
            ClipRing(ring, scratch, clip);
            // A ring clipped down to fewer than three points has no area left to fill.
            if (ring.size() < 3) continue;
            land.moveTo(ring.front());
            for (std::size_t i = 1; i < ring.size(); ++i) land.lineTo(ring[i]);
            land.closeSubpath();
        }
        for (std::uint32_t l = ABand.LineTileStart[ATile]; l < ABand.LineTileStart[ATile + 1]; ++l) {
            // open says whether the path's current point is the end of the previous drawn segment,
            // so the next segment can continue it without a moveTo.
            bool open = false;
            for (std::uint32_t i = ABand.LineStart[l] + 1; i < ABand.LineStart[l + 1]; ++i) {
                QPointF a = AView.ToPixel(ABand.LinePoints[i - 1], AOffset), b = AView.ToPixel(ABand.LinePoints[i], AOffset);
                const QPointF b0 = b;
                if (!ClipSegment(a, b, clip)) {
                    open = false;
                    continue;
                }
                if (!open) borders.moveTo(a);
                borders.lineTo(b);
                // When clipping shortened b, the next segment starts outside the clip area, so it
                // must begin a new subpath.
                open = b == b0;
            }
        }
    });
    APainter.fillPath(land, QColor::fromRgba(LandColor));
    // The border pen widens from 1.0 to 1.6 pixels from zoom 9 onward.
    QPen pen(QColor(0x9E, 0x8F, 0xB8), AZoom >= 9 ? 1.6 : 1.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    APainter.strokePath(borders, pen);
}

struct TCandidate {
    QPointF At;
    const TPlaceRecord* Place;
};

// Collects the places that pass the zoom and score filters and fall inside the image, each with
// its pixel position, best score first.
std::vector<TCandidate> LabelCandidates(const TGeoData& AData, const TView& AView, int AZoom) {
    std::vector<TCandidate> out;
    const QRectF image(0, 0, AView.W, AView.H);
    // Far out, only places with many neighbours (cities) are named; the best of an empty region is a village.
    const int minScore = AZoom <= 3 ? 30 : AZoom <= 6 ? 10 : 0;
    const auto consider = [&](const TPlaceRecord& P) {
        if (P.MinZoom > AZoom || P.Score < minScore) return;
        const double x = ProjectX(P.Lon * PlaceUnit), y = ProjectY(P.Lat * PlaceUnit);
        // This picks the world copy nearest the centre. For example, with Cx = 0.1W and a place at
        // x = 0.95W, round(-0.85) = -1, so the place is drawn at -0.05W.
        const double offset = std::round((AView.Cx - x) / World) * World; // the world copy nearest the centre
        const QPointF at = AView.ToPixel(x + offset, y);
        if (image.contains(at)) out.push_back({at, &P});
    };
    // The low-zoom list comes from the data in descending Score order, so no sort is needed here.
    if (AZoom <= LowZoomMax) {
        for (std::uint32_t i : AData.LowZoomPlaces()) consider(AData.Places()[i]);
        return out; // already best first
    }
    // Y0 is the top of the view, so it gives the northern latitude, and rows run from the southern
    // edge up. Both edges are clamped to the world first.
    const double latTop = UnprojectY(std::max(0.0, AView.Y0)), latBottom = UnprojectY(std::min(World, AView.Y1));
    const int row0 = std::clamp(int(std::floor(latBottom)) + 90, 0, GridRows - 1);
    const int row1 = std::clamp(int(std::floor(latTop)) + 90, 0, GridRows - 1);
    // Columns are whole degrees of longitude derived from the view's x range. They may lie outside
    // the grid and are wrapped when cells are read.
    int col0 = int(std::floor(AView.X0 / World * 360.0 - 180.0)) + 180;
    int col1 = int(std::floor(AView.X1 / World * 360.0 - 180.0)) + 180;
    // A view wider than the grid would visit the same cells twice, so it reads each column once
    // instead.
    if (col1 - col0 >= GridColumns) col0 = 0, col1 = GridColumns - 1;
    // (col % GridColumns + GridColumns) % GridColumns wraps negative columns too. For example, col
    // -1 becomes GridColumns - 1.
    for (int row = row0; row <= row1; ++row)
        for (int col = col0; col <= col1; ++col)
            for (const TPlaceRecord& p : AData.PlacesInCell(row * GridColumns + (col % GridColumns + GridColumns) % GridColumns))
                consider(p);
    // A stable sort keeps cell order among places with equal scores.
    std::stable_sort(out.begin(), out.end(),
                     [](const TCandidate& A, const TCandidate& B) { return A.Place->Score > B.Place->Score; });
    return out;
}

// "20 km", "500 m": the longest round length that fits in AMaxPixels.
std::pair<double, QString> ScaleBar(double ALat, int AZoom, double AMaxPixels) {
    // Equator length times cos(latitude), divided by the world's width in pixels. At latitude 0
    // and zoom 10 this is 40075016.686 / 262144, about 152.9 metres per pixel.
    const double metresPerPixel = 40075016.686 * std::cos(ALat * std::numbers::pi / 180.0) / std::ldexp(1.0, AZoom + 8);
    const double maxMetres = metresPerPixel * AMaxPixels;
    double length = 1;
    // This keeps the largest of 1, 2 and 5 times a power of ten that fits. With 100 pixels at
    // 152.9 m each (15287 m) that is 10000 m, giving "10 km" and a bar of about 65.4 pixels. Below
    // 1 m it stays 1 m.
    for (double decade = 1; decade <= 1e7; decade *= 10)
        for (double step : {1.0, 2.0, 5.0})
            if (step * decade <= maxMetres) length = step * decade;
    const QString text = length >= 1000 ? QStringLiteral("%1 km").arg(length / 1000) : QStringLiteral("%1 m").arg(length);
    return {length / metresPerPixel, text};
}

struct TText {
    QPointF Baseline;
    QString Text;
};

// A white rim keeps names readable over borders; drawn as shifted copies of the text, which reuse the glyph
// cache (stroking text outlines costs several times more).
void DrawHaloText(QPainter& APainter, const QFont& AFont, const std::vector<TText>& ATexts, const QColor& AColor) {
    APainter.setFont(AFont);
    APainter.setPen(QColor(255, 255, 255, 200));
    // All eight halo copies of every text are drawn before any dark text, so no halo covers a
    // neighbouring label.
    for (const TText& t : ATexts)
        for (const QPointF d : {QPointF(-1, -1), QPointF(0, -1), QPointF(1, -1), QPointF(-1, 0), QPointF(1, 0),
                                QPointF(-1, 1), QPointF(0, 1), QPointF(1, 1)})
            APainter.drawText(t.Baseline + d, t.Text);
    APainter.setPen(AColor);
    for (const TText& t : ATexts) APainter.drawText(t.Baseline, t.Text);
}

} // namespace

QImage RenderMap(const TGeoData& AData, double ALat, double ALon, int AZoom, int AWidth, int AHeight) {
    // These checks repeat the request parser's so direct callers also get a null image for bad
    // input. Longitudes up to 360 are accepted and fall into a world copy.
    if (AWidth < 1 || AHeight < 1 || AWidth > MaxMapSide || AHeight > MaxMapSide || AZoom < MinZoom ||
        AZoom > MaxZoom || !std::isfinite(ALat) || !std::isfinite(ALon) || std::abs(ALat) > 90 || std::abs(ALon) > 360)
        return {};
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    image.fill(QColor::fromRgba(SeaColor));
    const TView view(ALat, ALon, AZoom, AWidth, AHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // BandFor may find no band for the zoom, in which case the map shows sea only.
    if (const TOutlineBand* band = AData.BandFor(AZoom)) DrawOutlines(painter, view, *band, AZoom);

    const QPointF centre(AWidth / 2.0, AHeight / 2.0);
    // Fonts need a QGuiApplication; without one the map is drawn without its texts.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(11);
        QFont small = font;
        small.setPixelSize(9);
        const QFontMetricsF fm(font), fmSmall(small);

        const QString credit = QStringLiteral("GeoNames, Natural Earth");
        const QRectF creditBox(AWidth - fmSmall.horizontalAdvance(credit) - 6, AHeight - fmSmall.height() - 2,
                               fmSmall.horizontalAdvance(credit) + 6, fmSmall.height() + 2);
        // The scale bar may take at most 100 pixels or a third of the width, whichever is smaller.
        const auto [barPixels, barText] = ScaleBar(ALat, AZoom, std::min(100.0, AWidth / 3.0));
        const QRectF barBox(4, AHeight - 8 - fmSmall.height() - 6, std::max(barPixels, fmSmall.horizontalAdvance(barText)) + 8,
                            fmSmall.height() + 12);

        // Labels may not cover the credit, the scale bar box or the 20-pixel square around the
        // marker.
        std::vector<QRectF> taken{creditBox, barBox, QRectF(centre - QPointF(10, 10), QSizeF(20, 20))};
        std::vector<TText> labels;
        QPainterPath dots;
        int placed = 0;
        // Tries the label right of the anchor, then left of it. The padded box, together with the
        // dot when there is one, must lie wholly inside the image and touch no taken box. Returns
        // whether the label was placed.
        const auto place = [&](const QString& AName, QPointF AAnchor, double AGap, bool ADot) {
            const double w = fm.horizontalAdvance(AName), h = fm.ascent() + fm.descent();
            for (const double side : {1.0, -1.0}) {
                const QRectF box(side > 0 ? AAnchor.x() + AGap : AAnchor.x() - AGap - w, AAnchor.y() - h / 2, w, h);
                QRectF padded = box.adjusted(-3, -2, 3, 2);
                if (ADot) padded = padded.united(QRectF(AAnchor - QPointF(3, 3), QSizeF(6, 6)));
                if (!QRectF(image.rect()).contains(padded) ||
                    std::any_of(taken.begin(), taken.end(), [&](const QRectF& T) { return T.intersects(padded); }))
                    continue;
                taken.push_back(padded);
                labels.push_back({QPointF(box.left(), box.top() + fm.ascent()), AName});
                if (ADot) dots.addEllipse(AAnchor, 2.5, 2.5);
                ++placed;
                return true;
            }
            return false;
        };
        // The place the photo lies in, when its dot would touch the marker, is named beside the marker first,
        // whatever its size: otherwise the one place the user most wants named would give way to the marker.
        constexpr double AtMarker = 24;
        // The 24-pixel reach around the marker is turned into kilometres for NearestPlace. For
        // example, at zoom 10 on the equator that is 24 × 152.9 / 1000, about 3.7 km.
        const double metresPerPixel = 40075016.686 * std::cos(ALat * std::numbers::pi / 180.0) / std::ldexp(1.0, AZoom + 8);
        QString atMarker;
        if (const auto near = AData.NearestPlace(ALat, ALon, AtMarker * metresPerPixel / 1000.0))
            if (place(near->Name, centre, 13, false)) atMarker = near->Name;
        for (const TCandidate& c : LabelCandidates(AData, view, AZoom)) {
            // At most 30 labels are drawn, counting the one beside the marker.
            if (placed >= 30) break;
            const QString name = AData.PlaceName(*c.Place);
            // This skips the dotted copy of the place already named beside the marker, but only
            // when it lies within the marker's reach.
            if (name == atMarker && QLineF(c.At, centre).length() < AtMarker) continue;
            place(name, c.At, 5, true);
        }
        painter.fillPath(dots, QColor(0x40, 0x40, 0x40));
        DrawHaloText(painter, font, labels, QColor(0x22, 0x22, 0x22));

        // Scale bar: a bracket of the length, its text above.
        const double barY = AHeight - 8.0;
        QPainterPath bar;
        bar.moveTo(8, barY - 4);
        bar.lineTo(8, barY);
        bar.lineTo(8 + barPixels, barY);
        bar.lineTo(8 + barPixels, barY - 4);
        // A wide light stroke under a narrow dark one gives the bracket the same white rim the
        // texts have.
        painter.strokePath(bar, QPen(QColor(255, 255, 255, 220), 3.5));
        painter.strokePath(bar, QPen(QColor(0x33, 0x33, 0x33), 1.5));
        DrawHaloText(painter, small, {{QPointF(10, barY - 5 - fmSmall.descent()), barText}}, QColor(0x33, 0x33, 0x33));

        painter.fillRect(creditBox, QColor(255, 255, 255, 180));
        painter.setFont(small);
        painter.setPen(QColor(0x44, 0x44, 0x44));
        painter.drawText(creditBox, Qt::AlignCenter, credit);
    }

    // The white disc with a dark rim, covered by a smaller red disc, leaves a white ring around
    // the marker on any background.
    painter.setPen(QPen(QColor(0x7A, 0x10, 0x0C), 1.0));
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, 8.5, 8.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(MarkerColor));
    painter.drawEllipse(centre, 6.5, 6.5);
    // end() finishes painting before the image is returned while the painter is still in scope.
    painter.end();
    return image;
}

} // namespace geo
