/*
 * Estimates what drawing an SVG at a given pixel size would cost, in roughly microseconds, by
 * letting QSvgRenderer paint onto a device whose engine only counts. Painter state updates keep
 * the transform, pen and brush current. Each draw call is reduced to a path and charged for its
 * segments, for the edge pixels the rasterizer would walk and for its covered area, and stroking
 * costs more than filling. Counting stops once the total passes the cap, and the result is clamped
 * to cap + 1, so callers can test whether the result exceeds the cap.
 */
#include "wincards/SvgDrawingCost.h"

#include <algorithm>
#include <cmath>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace {

// Weights, in about a microsecond each (measured with the rasterizer here).
constexpr double fillSegment = 1;
constexpr double fillEdgePixel = 1;
constexpr double strokeSegment = 5;
constexpr double strokeEdgePixel = 4;
constexpr double dash = 5;
constexpr double areaPixels = 500; // covered pixels a unit
// A curve is charged as this many line segments, whatever its size.
constexpr double curveSegments = 8; // lines a curve is flattened into, at least

class CountingEngine final : public QPaintEngine {
public:
    // Declaring every feature stops QPainter from emulating any of them, so primitives arrive in
    // logical coordinates and are mapped here with transform_.
    CountingEngine(QSize size, qint64 cap) : QPaintEngine(QPaintEngine::AllFeatures), size_(size), cap_(cap) {}

    // Clamping before the conversion keeps a huge double total from overflowing qint64.
    qint64 cost() const { return qint64(std::min(cost_, double(cap_) + 1)); }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Only the transform, pen and brush affect the charge; clipping, opacity and other state
    // changes are ignored.
    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyTransform) transform_ = state.transform();
        if (dirty & DirtyPen) pen_ = state.pen();
        if (dirty & DirtyBrush) brush_ = state.brush();
    }

    // A path counts as filled only when the brush is not NoBrush.
    void drawPath(const QPainterPath& path) override { charge(path, brush_.style() != Qt::NoBrush); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        if (count <= 0) return;
        QPainterPath path(points[0]);
        for (int i = 1; i < count; ++i) path.lineTo(points[i]);
        // A polyline stays open and is never filled, only stroked.
        if (mode != PolylineMode) path.closeSubpath();
        charge(path, mode != PolylineMode && brush_.style() != Qt::NoBrush);
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i) polygon << QPointF(points[i]);
        drawPolygon(polygon.constData(), count, mode);
    }
    // Each rectangle becomes a path, so its fill and stroke are charged like any other path.
    void drawRects(const QRectF* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            QPainterPath path;
            path.addRect(rects[i]);
            drawPath(path);
        }
    }
    void drawRects(const QRect* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            const QRectF rect(rects[i]);
            drawRects(&rect, 1);
        }
    }
    void drawEllipse(const QRectF& rect) override {
        QPainterPath path;
        path.addEllipse(rect);
        drawPath(path);
    }
    void drawEllipse(const QRect& rect) override { drawEllipse(QRectF(rect)); }
    void drawLines(const QLineF* lines, int count) override {
        for (int i = 0; i < count; ++i) {
            QPainterPath path(lines[i].p1());
            path.lineTo(lines[i].p2());
            // Lines are never filled, so only the pen can make them cost anything.
            charge(path, false);
        }
    }
    void drawLines(const QLine* lines, int count) override {
        for (int i = 0; i < count; ++i) {
            const QLineF line(lines[i]);
            drawLines(&line, 1);
        }
    }
    // Each point is charged as one stroked segment, with no edge pixels.
    void drawPoints(const QPointF*, int count) override { cost_ += count * strokeSegment; }
    void drawPoints(const QPoint*, int count) override { cost_ += count * strokeSegment; }
    // Nothing an accepted document holds draws pictures or text; were one
    // drawn, it would cost what it covers.
    void drawPixmap(const QRectF& rect, const QPixmap&, const QRectF&) override { chargeArea(rect); }
    void drawImage(const QRectF& rect, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        chargeArea(rect);
    }
    void drawTiledPixmap(const QRectF& rect, const QPixmap&, const QPointF&) override { chargeArea(rect); }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        // Text is charged for the box from p that is the item's width wide and its ascent plus
        // descent tall.
        chargeArea(QRectF(p, QSizeF(item.width(), item.ascent() + item.descent())));
    }

private:
    // The pixels of edges a segment from `a` to `b` (device pixels) makes the
    // rasterizer walk: the part between the picture's top and bottom, held
    // inside its left and right edges.
    double edgePixels(QPointF a, QPointF b) const {
        const double h = size_.height();
        // A segment lying wholly above or wholly below the picture costs nothing.
        if ((a.y() < 0 && b.y() < 0) || (a.y() > h && b.y() > h)) return 0;
        const auto atY = [&](double y) {
            const double t = (y - a.y()) / (b.y() - a.y());
            return QPointF(a.x() + t * (b.x() - a.x()), y);
        };
        // Horizontal segments are not cut, which also keeps atY from dividing by zero.
        if (a.y() != b.y()) {
            if (a.y() < 0) a = atY(0);
            else if (a.y() > h) a = atY(h);
            // Example: with h = 100, a = (0,-10) and b = (10,10) give t = 0.5, so a becomes (5,0);
            // the cost is |10-5| + |10-0| = 15.
            if (b.y() < 0) b = atY(0);
            else if (b.y() > h) b = atY(h);
        }
        const double w = size_.width();
        const double ax = std::clamp(a.x(), 0.0, w), bx = std::clamp(b.x(), 0.0, w);
        // The length is taken as the sum of the horizontal and vertical runs, with x clamped to
        // the picture's width.
        return std::abs(bx - ax) + std::abs(b.y() - a.y());
    }

    double coveredPixels(QRectF deviceBounds) const {
        const QRectF seen = deviceBounds.intersected(QRectF(QPointF(0, 0), QSizeF(size_)));
        // Bounds that lie entirely outside the picture cover nothing.
        return seen.isValid() ? seen.width() * seen.height() : 0;
    }

    void chargeArea(const QRectF& rect) {
        // A picture or a text item costs what a four-segment fill would, plus its visible area.
        cost_ += fillSegment * 4 + coveredPixels(transform_.mapRect(rect)) / areaPixels;
    }

    void charge(const QPainterPath& path, bool filled) {
        // Once the total is past the cap, later paths are skipped, so a refused drawing stops
        // costing time to measure.
        if (cost_ > cap_) return; // already refused: nothing more is looked at
        const bool stroked = pen_.style() != Qt::NoPen;
        // A path that is neither filled nor stroked draws nothing and costs nothing.
        if (!filled && !stroked) return;
        double segments = 0, edges = 0;
        QPointF last, bounds0, bounds1;
        bool first = true;
        const auto extend = [&](QPointF p) {
            // The first point seeds both corners of the bounds.
            if (first) bounds0 = bounds1 = p, first = false;
            bounds0 = QPointF(std::min(bounds0.x(), p.x()), std::min(bounds0.y(), p.y()));
            bounds1 = QPointF(std::max(bounds1.x(), p.x()), std::max(bounds1.y(), p.y()));
        };
        // Points are mapped one at a time: a copy of a long path would cost
        // what it holds.
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF p = transform_.map(QPointF(e.x, e.y));
            extend(p);
            switch (e.type) {
            case QPainterPath::MoveToElement: break;
            case QPainterPath::LineToElement:
                segments += 1;
                edges += edgePixels(last, p);
                break;
            // The CurveToElement adds the flattened segments, and each of its three points adds
            // the edge pixels of its leg of the control polygon.
            case QPainterPath::CurveToElement: segments += curveSegments; [[fallthrough]];
            case QPainterPath::CurveToDataElement: edges += edgePixels(last, p); break; // the control polygon: never shorter than the curve
            }
            last = p;
        }
        // The square root of the absolute determinant is the mean scale of the two axes: scaling
        // by 2 and by 8 gives 4.
        const double scale = std::sqrt(std::abs(transform_.determinant()));
        // Cosmetic and zero-width pens are one device pixel wide.
        const double width = pen_.isCosmetic() || pen_.widthF() == 0 ? 1 : pen_.widthF() * scale;
        // The bounds grow by the pen width on every side, so a stroke's overhang is counted as
        // covered.
        const QRectF deviceBounds = QRectF(bounds0, bounds1).adjusted(-width, -width, width, width);
        if (filled) cost_ += segments * fillSegment + edges * fillEdgePixel + coveredPixels(deviceBounds) / areaPixels;
        if (stroked) {
            cost_ += segments * strokeSegment + edges * strokeEdgePixel + coveredPixels(deviceBounds) / areaPixels;
            if (pen_.style() != Qt::SolidLine) {
                double pattern = 0;
                for (const qreal d : pen_.dashPattern()) pattern += d;
                pattern *= pen_.isCosmetic() || pen_.widthF() == 0 ? 1 : width;
                // Dashes are about the edge length divided by the pattern length: a {4,2} pattern
                // at width 2 gives 12, so 120 edge pixels cost 5 × 11 = 55. The floor avoids
                // dividing by zero for an empty pattern.
                cost_ += dash * (edges / std::max(pattern, 1e-3) + 1);
            }
        }
    }

    QSize size_;
    qint64 cap_;
    // A double, so that very large totals can keep growing while they are being counted.
    double cost_ = 0;
    QTransform transform_;
    QPen pen_;
    QBrush brush_;
};

// A device of `size` pixels whose painting only counts.
class CountingDevice final : public QPaintDevice {
public:
    CountingDevice(QSize size, qint64 cap) : size_(size), engine_(size, cap) {}
    // The engine is mutable because paintEngine is const yet hands out a writable engine.
    QPaintEngine* paintEngine() const override { return &engine_; }
    qint64 cost() const { return engine_.cost(); }

protected:
    // The device reports 96 dpi and a pixel ratio of 1, so the renderer's pixels are device
    // pixels.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // At 96 dpi, 960 pixels give 254 mm.
        case PdmWidthMM: return qRound(size_.width() * 25.4 / 96);
        case PdmHeightMM: return qRound(size_.height() * 25.4 / 96);
        case PdmNumColors: return 0;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    mutable CountingEngine engine_;
};

} // namespace

namespace SvgDrawingCost {

qint64 of(QSvgRenderer& renderer, QSize size, qint64 cap) {
    CountingDevice device(size, cap);
    {
        // The painter lives in its own scope so that it finishes painting before the cost is read.
        QPainter painter(&device);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    return device.cost();
}

} // namespace SvgDrawingCost
