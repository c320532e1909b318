#include "QtGraphicsContext.h"

#include <cmath>
#include <map>

#include <QPainter>
#include <QPen>

#include "Image.h"
#include "QtConversions.h"
#include "QtTextLineCache.h"

namespace kit::qt {
namespace {

// Decoded pictures by file; a file that does not decode is kept as a null image, so it is
// tried once and then drawn as a placeholder.
const QImage& decodedImage(const std::string& path) {
    static std::map<std::string, QImage> cache;
    auto found = cache.find(path);
    if (found == cache.end()) {
        found = cache.emplace(path, QImage(toQString(path))).first;
    }
    return found->second;
}

// The sweep of an arc in degrees, counter-clockwise positive: within one turn in the asked
// direction, a whole turn when the angles are a turn apart.
double arcSweep(double start, double end, bool clockwise) {
    double sweep = end - start;
    if (clockwise) {
        while (sweep > 0) sweep -= 360;
        while (sweep < -360) sweep += 360;
    } else {
        while (sweep < 0) sweep += 360;
        while (sweep > 360) sweep -= 360;
    }
    return sweep;
}

Qt::Alignment toQtAlignment(TextAlignment alignment) {
    switch (alignment) {
        case TextAlignment::right: return Qt::AlignRight;
        case TextAlignment::center: return Qt::AlignHCenter;
        case TextAlignment::justified:
        case TextAlignment::left:
        case TextAlignment::natural: break;
    }
    return Qt::AlignLeft;
}

}  // namespace

QtGraphicsContext::QtGraphicsContext(QPainter& painter, double contentHeight)
    : painter_(painter), contentHeight_(contentHeight) {}

QTransform QtGraphicsContext::viewToBox(const Rect& bounds, bool flipped) {
    if (flipped) {
        return QTransform::fromTranslate(-bounds.minX(), -bounds.minY());
    }
    return QTransform(1, 0, 0, -1, -bounds.minX(), bounds.height() + bounds.minY());
}

void QtGraphicsContext::enterView(const Rect& bounds, bool flipped) {
    map_ = viewToBox(bounds, flipped);
    state_ = State{};
    saved_.clear();
    clipSaved_ = false;
}

void QtGraphicsContext::leaveView() {
    while (!saved_.empty()) {
        restoreState();
    }
    if (clipSaved_) {
        painter_.restore();
        clipSaved_ = false;
    }
}

void QtGraphicsContext::beginView(const View&, const Rect& frameInWindow, bool flipped) {
    painter_.save();
    painter_.resetTransform();
    painter_.translate(frameInWindow.minX(), contentHeight_ - frameInWindow.maxY());
    enterView(Rect{0, 0, frameInWindow.width(), frameInWindow.height()}, flipped);
}

void QtGraphicsContext::endView(const View&) {
    leaveView();
    painter_.restore();
}

void QtGraphicsContext::saveState() {
    saved_.push_back(state_);
    painter_.save();
}

void QtGraphicsContext::restoreState() {
    if (saved_.empty()) {
        return;  // unbalanced: the view's own state stays
    }
    state_ = saved_.back();
    saved_.pop_back();
    painter_.restore();
}

void QtGraphicsContext::clipToRect(const Rect& rect) {
    if (saved_.empty() && !clipSaved_) {
        painter_.save();  // for leaveView, so the clip ends with the view
        clipSaved_ = true;
    }
    painter_.setClipRect(boxRect(rect), Qt::IntersectClip);
}

QPainterPath QtGraphicsContext::toQPainterPath(const Path& path) {
    QPainterPath result;
    for (const PathCommand& command : path.commands()) {
        switch (command.kind) {
            case PathCommand::Kind::moveTo: result.moveTo(command.point.x, command.point.y); break;
            case PathCommand::Kind::lineTo: result.lineTo(command.point.x, command.point.y); break;
            case PathCommand::Kind::closePath: result.closeSubpath(); break;
            case PathCommand::Kind::arc: {
                const double radius = command.radius;
                const QRectF box(command.center.x - radius, command.center.y - radius, 2 * radius, 2 * radius);
                const double sweep = arcSweep(command.startDegrees, command.endDegrees, command.clockwise);
                // Qt's angles turn the other way in these (y-up) coordinates, so both go negated.
                if (result.elementCount() == 0) {
                    result.arcMoveTo(box, -command.startDegrees);
                }
                result.arcTo(box, -command.startDegrees, -sweep);
                break;
            }
        }
    }
    return result;
}

void QtGraphicsContext::stroke(const Path& path) {
    // A width set on the path wins over the context's, as a path that carries its own width
    // expects.
    const double width = path.lineWidth() != 1 ? path.lineWidth() : state_.lineWidth;
    QPen pen(toQColor(state_.strokeColor), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter_.strokePath(map_.map(toQPainterPath(path)), pen);
}

void QtGraphicsContext::fill(const Path& path) {
    painter_.fillPath(map_.map(toQPainterPath(path)), toQColor(state_.fillColor));
}

void QtGraphicsContext::fillRect(const Rect& rect) {
    painter_.fillRect(boxRect(rect), toQColor(state_.fillColor));
}

void QtGraphicsContext::drawText(const AttributedString& text, const Rect& rect) {
    if (text.string.empty()) {
        return;
    }
    // Every other call sets its own pen or brush, so the font and pen may stay behind.
    auto& font = fonts_[{text.font.pointSize, text.font.bold}];
    if (!font) {
        font = toQFont(text.font, painter_.device() != nullptr ? painter_.device()->logicalDpiY() : 96);
    }
    painter_.setFont(*font);
    painter_.setPen(toQColor(text.color));
    // Drawn as QPainter::drawText(rect, alignment | Qt::AlignTop | Qt::TextSingleLine) draws it,
    // from a layout kept since the text was first drawn in this font.
    QtTextLineCache::shared().draw(painter_, boxRect(rect), toQtAlignment(text.alignment), text.string);
}

void QtGraphicsContext::drawImage(const Image& image, const Rect& rect, double alpha) {
    const QRectF target = boxRect(rect);
    const QImage* picture = image.isPlaceholder() ? nullptr : &decodedImage(image.path());
    painter_.save();
    painter_.setOpacity(painter_.opacity() * alpha);
    if (picture != nullptr && !picture->isNull()) {
        painter_.setRenderHint(QPainter::SmoothPixmapTransform);
        painter_.drawImage(target, *picture);
    } else {
        painter_.setPen(QPen(QColor(128, 128, 128), 1));
        painter_.drawRect(target.adjusted(0.5, 0.5, -0.5, -0.5));
        painter_.setFont(toQFont(Font::system(9)));
        painter_.drawText(target, Qt::AlignCenter | Qt::TextWordWrap, toQString(image.name()));
    }
    painter_.restore();
}

}  // namespace kit::qt
